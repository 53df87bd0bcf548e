#pragma once
// Points with their unit normals, x y z nx ny nz a row, in the point formats (Writers.h):
// PLY with properties x, y, z, nx, ny, nz (double; binary little-endian or ASCII), .xyz
// ("x y z nx ny nz" a line), .csv (header "x,y,z,nx,ny,nz") and .npy of shape (N, 6), float64
// or float32. Text holds 17 significant digits, which read back to the same double.

#include "Writers.h"

#include <maya/MStatus.h>

#include <span>
#include <string>

namespace meshfill::io {

// Precondition: rows.size() is a multiple of 6.
MStatus writePointNormalRows(const std::string& path, std::span<const double> rows,
                             PointFormat format, PointType type);

}  // namespace meshfill::io
