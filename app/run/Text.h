#pragma once
// How the program writes numbers in its messages and reports.

#include <maya/MPoint.h>

#include <array>
#include <string>

namespace meshfill {

// Six significant digits, for reading ("%g").
std::string number(double value);
// One decimal ("%.1f").
std::string oneDecimal(double value);
// "x y z", each as number().
std::string triple(const MPoint& p);
// "16×16×16".
std::string resolutionText(const std::array<int, 3>& r);

}  // namespace meshfill
