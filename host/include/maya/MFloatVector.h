/*
 * Plain value type whose operators return new vectors and leave their operands unchanged. Products
 * are told apart by operand: a float scales, another vector gives the dot product.
 */
#pragma once
// A single-precision 3D vector. Arithmetic stays in single precision.

#include <cmath>
#include <iosfwd>

class MFloatPoint;

class MFloatVector {
public:
  float x = 0.0f, y = 0.0f, z = 0.0f;

  MFloatVector() = default;
  MFloatVector(float xx, float yy, float zz = 0.0f) : x(xx), y(yy), z(zz) {}
  explicit MFloatVector(const MFloatPoint& p);  // drops w

  MFloatVector operator+(const MFloatVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  MFloatVector operator-(const MFloatVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  MFloatVector operator-() const { return {-x, -y, -z}; }
  MFloatVector operator*(float s) const { return {x * s, y * s, z * s}; }
  // No check for zero: dividing by 0 gives infinities or NaN, not an error.
  MFloatVector operator/(float s) const { return {x / s, y / s, z / s}; }
  float operator*(const MFloatVector& o) const { return x * o.x + y * o.y + z * o.z; }  // dot
  // C++ ranks ^ below +, - and ==, so a ^ b + c means a ^ (b + c); parenthesise it. Example:
  // (1,0,0) ^ (0,1,0) = (0,0,1).
  MFloatVector operator^(const MFloatVector& o) const {  // cross
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  bool operator==(const MFloatVector& o) const { return x == o.x && y == o.y && z == o.z; }

  float length() const { return std::sqrt(x * x + y * y + z * z); }
};

inline MFloatVector operator*(float s, const MFloatVector& v) { return v * s; }
std::ostream& operator<<(std::ostream& os, const MFloatVector& v);
