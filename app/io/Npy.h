#pragma once
// NumPy's .npy format, version 1.0: the magic "\x93NUMPY", the version, a little-endian
// 16-bit header length, a header dictionary (descr, fortran_order, shape) padded with spaces
// to a multiple of 64 bytes and ended by a newline, then the array's bytes in C order.
//
// Points are an array of shape (N, 3), float64 ("<f8") or float32 ("<f4"). A voxel grid is an
// array of shape (X, Y, Z) of uint8 ("|u1"), 1 for a solid cell, with its placement in a JSON
// file beside it (the grid's path + ".json"): origin (the lowest corner of cell [0, 0, 0]),
// voxel size and box, so that cell [i, j, k] covers origin + ([i, j, k] + [0, 1]) * voxel.

#include "io/Occupancy.h"

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <span>
#include <string>
#include <string_view>

namespace meshfill::io {

enum class NpyFloat { kFloat64, kFloat32 };

// The header of a C-order array of `descr` ("<f8", "|u1", ...) and `shape`, up to where its
// data starts: magic, version 1.0, length, the dictionary padded to 64 bytes.
std::string npyArrayHeader(std::string_view descr, std::span<const std::size_t> shape);

// The header of an array of `count` points, up to where its data starts.
std::string npyPointsHeader(NpyFloat type, std::size_t count);

MStatus writeNpyPoints(const std::string& path, std::span<const MPoint> points, NpyFloat type);

// The placement file of a grid written to `path`.
std::string npyGridSidePath(const std::string& path);
// Whether a grid written to `path` gets a placement file: only a regular file (or a new one)
// does; a descriptor, pipe or device gets the array alone.
bool npyGridHasSideFile(const std::string& path);
// Writes the grid to `path` and, where npyGridHasSideFile, its placement to
// npyGridSidePath(path).
MStatus writeNpyGrid(const std::string& path, const Occupancy& grid);
// The placement as JSON: shape, order, origin, voxel_size, box_min, box_max.
std::string gridPlacementJson(const Occupancy& grid);

}  // namespace meshfill::io
