#pragma once
// binvox voxel files, as voxel learning code reads them: an ASCII header
//
//   #binvox 1
//   dim D W H
//   translate tx ty tz
//   scale s
//   data
//
// then the voxels as run-length pairs of bytes (value 0 or 1, count 1 to 255). The voxels run
// with y fastest, then z, then x: voxel (x, y, z) is number x * W * H + z * W + y, where D, W
// and H count x, y and z. A reader places voxel (x, y, z) at translate + scale * ((x, y, z) +
// 1/2) / dim: the grid spans a cube of side `scale` from `translate`.
//
// Readers assume a cube of D = W = H voxels, so the grid must have one count on every axis.
// translate is the grid's lowest corner and scale its largest extent; the placement is exact
// when the voxels are cubes, and otherwise stretches the grid's shorter sides to that cube
// (the occupancy is exact either way).

#include "io/Occupancy.h"

#include <maya/MStatus.h>

#include <string>

namespace meshfill::io {

// Whether the grid's voxels are cubes, to single precision.
bool binvoxPlacementExact(const Occupancy& grid);

// Precondition: grid.counts are all the same.
MStatus writeBinvox(const std::string& path, const Occupancy& grid);

}  // namespace meshfill::io
