/*
 * Implements vector arithmetic as a plain value type: the operators return new vectors, and the
 * compound assignments are built on them. Between two vectors, * is the dot product and ^ the
 * cross product.
 */
#pragma once
// A double-precision 3D vector.

#include <cmath>
#include <iosfwd>

class MPoint;
class MMatrix;

class MVector {
public:
  double x = 0.0, y = 0.0, z = 0.0;

  MVector() = default;
  MVector(double xx, double yy, double zz = 0.0) : x(xx), y(yy), z(zz) {}
  explicit MVector(const MPoint& p);

  MVector operator+(const MVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  MVector operator-(const MVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MVector operator-() const { return {-x, -y, -z}; }
  MVector operator*(double s) const { return {x * s, y * s, z * s}; }
  MVector operator/(double s) const { return {x / s, y / s, z / s}; }
  double operator*(const MVector& o) const { return x * o.x + y * o.y + z * o.z; }  // dot
  // Right-handed: (1,0,0) ^ (0,1,0) gives (0,0,1). C++ ranks ^ below + and ==, so parenthesise it
  // in larger expressions.
  MVector operator^(const MVector& o) const {  // cross
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  MVector& operator+=(const MVector& o) { return *this = *this + o; }
  MVector& operator-=(const MVector& o) { return *this = *this - o; }
  MVector& operator*=(double s) { return *this = *this * s; }
  MVector operator*(const MMatrix& m) const;  // direction transform, translation ignored
  // Exact comparison without tolerance; a vector holding a NaN is not even equal to itself.
  bool operator==(const MVector& o) const { return x == o.x && y == o.y && z == o.z; }

  double length() const { return std::sqrt(x * x + y * y + z * z); }
  // A zero vector comes back unchanged, which avoids dividing by zero.
  MVector normal() const {
    const double l = length();
    return l > 0.0 ? *this / l : *this;
  }
  double operator[](unsigned i) const { return i == 0 ? x : i == 1 ? y : z; }
};

inline MVector operator*(double s, const MVector& v) { return v * s; }
std::ostream& operator<<(std::ostream& os, const MVector& v);
