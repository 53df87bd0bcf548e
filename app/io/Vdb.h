#pragma once
// OpenVDB .vdb files: the voxel grid as a FloatGrid named "density" (a fog volume, value 1 in
// solid voxels, background 0, only solid voxels active), which VFX tools load as a volume.
// Its transform scales index space by the voxel size and puts index (0, 0, 0), a voxel's
// centre in OpenVDB, at the centre of cell (0, 0, 0): every VDB voxel covers the list voxel
// of its index, to the rounding of the list's single precision products.

#include "io/Occupancy.h"

#include <maya/MStatus.h>

#include <string>

namespace meshfill::io {

MStatus writeVdb(const std::string& path, const Occupancy& grid);

}  // namespace meshfill::io
