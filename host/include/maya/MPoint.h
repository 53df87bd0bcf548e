/*
 * Adds affine arithmetic to a stored homogeneous point. Offsets and the scalar product carry w
 * through untouched, and the difference of two points, and so distanceTo, ignores it. cartesianize
 * is the step that divides by w, so call it first when w may differ from 1.
 */
#pragma once
// A double-precision homogeneous point (x, y, z, w).

#include <maya/MFloatPoint.h>
#include <maya/MVector.h>

#include <cmath>
#include <iosfwd>

class MMatrix;

class MPoint {
public:
  double x = 0.0, y = 0.0, z = 0.0, w = 1.0;

  MPoint() = default;
  MPoint(double xx, double yy, double zz = 0.0, double ww = 1.0) : x(xx), y(yy), z(zz), w(ww) {}
  explicit MPoint(const MFloatPoint& p)  // widens
      : x(static_cast<double>(p.x)), y(static_cast<double>(p.y)), z(static_cast<double>(p.z)),
        w(static_cast<double>(p.w)) {}
  explicit MPoint(const MVector& v) : x(v.x), y(v.y), z(v.z), w(1.0) {}

  MPoint operator+(const MVector& v) const { return {x + v.x, y + v.y, z + v.z, w}; }
  MPoint operator-(const MVector& v) const { return {x - v.x, y - v.y, z - v.z, w}; }
  MVector operator-(const MPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MPoint operator*(double s) const { return {x * s, y * s, z * s, w}; }
  // Row-vector convention, as the host's: p' = p × M.
  MPoint operator*(const MMatrix& m) const;
  MPoint& operator*=(const MMatrix& m) { return *this = *this * m; }
  // Exact comparison with w included: (1, 1, 1, 1) and (2, 2, 2, 2) differ although both divide
  // down to the same place.
  bool operator==(const MPoint& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  bool operator!=(const MPoint& o) const { return !(*this == o); }

  double distanceTo(const MPoint& o) const { return (*this - o).length(); }
  // The point divided through by w.
  MPoint cartesianize() const { return w != 0.0 ? MPoint(x / w, y / w, z / w, 1.0) : *this; }

  static const MPoint origin;
};

// Defined here because both constructors need the complete MPoint. This one drops w without
// dividing.
inline MVector::MVector(const MPoint& p) : x(p.x), y(p.y), z(p.z) {}
inline MFloatPoint::MFloatPoint(const MPoint& p)
    : x(static_cast<float>(p.x)), y(static_cast<float>(p.y)), z(static_cast<float>(p.z)),
      w(static_cast<float>(p.w)) {}
std::ostream& operator<<(std::ostream& os, const MPoint& p);
