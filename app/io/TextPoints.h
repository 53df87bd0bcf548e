#pragma once
// Point lists as text: .xyz ("x y z" per line) and .csv (a header "x,y,z", then "x,y,z" per
// line), each coordinate with 17 significant digits (%.17g), which reads back to the same
// double.

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <span>
#include <string>

namespace meshfill::io {

// Writes the x, y, z of each point separated by `separator` (' ' for .xyz, ',' for .csv, which
// also gets its header line).
MStatus writeTextPoints(const std::string& path, std::span<const MPoint> points, char separator);

}  // namespace meshfill::io
