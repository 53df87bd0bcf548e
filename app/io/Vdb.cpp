// OpenVDB .vdb files, written through OpenVDB's stream writer into the program's output file.

#include "io/Vdb.h"

#include "io/OutputFile.h"

#include <openvdb/io/Stream.h>
#include <openvdb/openvdb.h>

#include <exception>
#include <sstream>

namespace meshfill::io {

MStatus writeVdb(const std::string& path, const Occupancy& grid) {
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;
  try {
    // Registers OpenVDB's grid and transform types, which must be done before grids are written.
    // Calling it again on a later export does no harm.
    openvdb::initialize();
    openvdb::FloatGrid::Ptr density = openvdb::FloatGrid::create(0.0f);
    density->setName("density");
    density->setGridClass(openvdb::GRID_FOG_VOLUME);
    const openvdb::Vec3d size(grid.voxel[0], grid.voxel[1], grid.voxel[2]);
    // Holds the low corner of cell (0, 0, 0); the half voxel added below moves it to the cell's
    // centre. With origin 10 and voxel size 2, index 0 maps to 11 and index 1 to 13.
    const openvdb::Vec3d centre(grid.origin.x, grid.origin.y, grid.origin.z);
    density->setTransform(openvdb::math::Transform::Ptr(new openvdb::math::Transform(
        openvdb::math::MapBase::Ptr(new openvdb::math::ScaleTranslateMap(
            size, centre + 0.5 * size)))));
    // The accessor remembers the tree nodes it visited last, so neighbouring voxels set in turn
    // skip the search from the root.
    openvdb::FloatGrid::Accessor voxels = density->getAccessor();
    for (int x = 0; x < grid.counts[0]; ++x)
      for (int y = 0; y < grid.counts[1]; ++y)
        for (int z = 0; z < grid.counts[2]; ++z)
          if (grid.solid[grid.index(x, y, z)]) voxels.setValue(openvdb::Coord(x, y, z), 1.0f);

    // Serialised in memory first: if OpenVDB throws, the function returns before the buffer is
    // filled or commit is called.
    std::ostringstream bytes(std::ios::binary);
    openvdb::io::Stream(bytes).write(openvdb::GridCPtrVec{density});
    file.buffer() += std::move(bytes).str();
  } catch (const std::exception& error) {
    return MStatus(MStatus::kFailure,
                   "cannot write '" + path + "': OpenVDB: " + error.what() + " (nothing written)");
  }
  return file.commit();
}

}  // namespace meshfill::io
