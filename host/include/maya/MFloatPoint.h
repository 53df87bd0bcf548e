/*
 * Points and vectors combine as in affine geometry: point plus vector gives a point, point minus
 * point a vector. The sums leave w as it is, and distances and differences ignore it.
 */
#pragma once
// A single-precision homogeneous point (x, y, z, w). Arithmetic stays in single precision.

#include <maya/MFloatVector.h>

#include <cmath>
#include <iosfwd>

class MPoint;

class MFloatPoint {
public:
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  MFloatPoint() = default;
  MFloatPoint(float xx, float yy, float zz, float ww = 1.0f) : x(xx), y(yy), z(zz), w(ww) {}
  explicit MFloatPoint(const MPoint& p);  // narrows each coordinate

  MFloatPoint operator+(const MFloatVector& v) const { return {x + v.x, y + v.y, z + v.z, w}; }
  MFloatPoint operator-(const MFloatVector& v) const { return {x - v.x, y - v.y, z - v.z, w}; }
  MFloatVector operator-(const MFloatPoint& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MFloatPoint& operator+=(const MFloatVector& v) { return *this = *this + v; }
  bool operator==(const MFloatPoint& o) const {
    return x == o.x && y == o.y && z == o.z && w == o.w;
  }

  float distanceTo(const MFloatPoint& o) const {
    const float dx = x - o.x, dy = y - o.y, dz = z - o.z;
    // The squares are summed as floats, so a coordinate difference near 2e19 already overflows to
    // infinity.
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
};

// Defined here because it reads the members of MFloatPoint, which MFloatVector.h only forward
// declares.
inline MFloatVector::MFloatVector(const MFloatPoint& p) : x(p.x), y(p.y), z(p.z) {}
std::ostream& operator<<(std::ostream& os, const MFloatPoint& p);
