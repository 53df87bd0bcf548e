#pragma once
// PLY point files: one element "vertex" with double x, y, z, in binary little-endian or ASCII.

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <span>
#include <string>
#include <string_view>

namespace meshfill::io {

// Writes the x, y, z of each point (w is not written). `comment`, if not empty, becomes a PLY
// comment line. ASCII holds each coordinate with 17 significant digits, which reads back to
// the same double. Precondition: `comment` holds no line break.
// The header of such a file of `count` points, up to and with "end_header\n".
std::string plyPointsHeader(bool binary, std::size_t count, std::string_view comment = {});

MStatus writePly(const std::string& path, std::span<const MPoint> points, bool binary,
                 std::string_view comment = {});

}  // namespace meshfill::io
