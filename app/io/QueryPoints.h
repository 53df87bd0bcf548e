#pragma once
// Query points in, per-point answers out: the points `meshfill inside` and `meshfill distance`
// read, and the labels and distances they write.
//
// Points come from NumPy .npy (float64 or float32, little- or big-endian, shape (N, 3) in C or
// Fortran order, format versions 1 to 3), PLY (ASCII or binary, the x, y, z of its "vertex"
// element, other properties read past), or text: .xyz, .txt, .csv (three or more numbers a
// line, separated by spaces, tabs or commas, the same count on every line; a first line of
// column names, blank lines and lines starting with '#' are passed over). "-" reads standard
// input, its format told from its first bytes. Every count is checked against the bytes there
// are before anything is allocated for it, and a non-finite coordinate is refused with its row,
// so that any input gives points or a one-line error, and no point is read from a refused one.

#include <maya/MStatus.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/SurfaceDistance.h"

namespace meshfill::io {

enum class PointsFormat { kNpy, kPly, kText };

// The format of a points file by its extension (.npy, .ply; .xyz, .txt, .csv are text), or for
// "-" and other names by its first bytes. False when neither tells.
bool pointsFormatFor(std::string_view path, std::string_view bytes, PointsFormat& format);

// Parses `bytes` as `format` into x, y, z of each point in turn. On failure the status says
// what is wrong (without the file's name) and `xyz` is empty.
MStatus parsePoints(std::string_view bytes, PointsFormat format, std::vector<double>& xyz);

// Reads the points of `path` ("-": standard input; else a regular file). The message of a
// failure names the path.
MStatus readPoints(const std::string& path, std::vector<double>& xyz);

// How labels are written.
enum class LabelsFormat {
  kNpyBool,   // .npy of shape (N,), '|b1'
  kNpyUint8,  // .npy of shape (N,), '|u1'
  kPly,       // binary PLY: double x, y, z and uchar label per vertex
};
MStatus writeLabels(const std::string& path, std::span<const double> xyz,
                    std::span<const std::uint8_t> labels, LabelsFormat format);

// The columns of a distance file, in order.
inline constexpr int kDistanceColumns = 8;
inline constexpr const char* kDistanceColumnNames[kDistanceColumns] = {
    "distance", "nearest_x", "nearest_y", "nearest_z", "triangle", "bary_u", "bary_v", "bary_w"};
// .npy: float64 of shape (N, 8), the columns above; .ply (binary): the query point's double
// x, y, z, then the columns (the triangle as a uint, the rest double).
MStatus writeDistances(const std::string& path, std::span<const double> xyz,
                       std::span<const sampling::SurfacePoint> answers);

}  // namespace meshfill::io
