#pragma once
// A colour: red, green, blue and alpha as floats, 0 to 1.

#include <iosfwd>

class MColor {
public:
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;

  MColor() = default;
  MColor(float red, float green, float blue, float alpha = 1.0f)
      : r(red), g(green), b(blue), a(alpha) {}

  bool operator==(const MColor& o) const {
    return r == o.r && g == o.g && b == o.b && a == o.a;
  }
  bool operator!=(const MColor& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& os, const MColor& c);
