/*
 * Formats numbers, points and resolutions as short text for people, so digits are lost: 1234567
 * becomes "1.23457e+06".
 */
#include "run/Text.h"

#include <cstdio>

namespace meshfill {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string oneDecimal(double value) {
  char text[32];
  // snprintf keeps within the buffer, cutting enormous values to 31 characters.
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string triple(const MPoint& p) {
  return number(p.x) + ' ' + number(p.y) + ' ' + number(p.z);
}

std::string resolutionText(const std::array<int, 3>& r) {
  return std::to_string(r[0]) + "\u00d7" + std::to_string(r[1]) + "\u00d7" + std::to_string(r[2]);
}

}  // namespace meshfill
