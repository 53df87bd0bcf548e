// binvox voxel files: header, then run-length pairs in x-z-y order (y fastest).

#include "io/Binvox.h"

#include "io/OutputFile.h"

#include <common/Check.h>

#include <algorithm>

namespace meshfill::io {

// Writes an occupancy grid as a binvox file and tells whether the cube that format assumes fits
// the grid's voxels. binvoxPlacementExact only compares the voxel's sides, as floats. writeBinvox
// builds the whole file in the OutputFile's buffer, the ASCII header first and the run-length
// pairs after it, and commits last.
bool binvoxPlacementExact(const Occupancy& grid) {
  const auto single = [](double value) { return static_cast<float>(value); };
  return single(grid.voxel[0]) == single(grid.voxel[1]) &&
         single(grid.voxel[1]) == single(grid.voxel[2]);
}

MStatus writeBinvox(const std::string& path, const Occupancy& grid) {
  MF_CHECK_EQ(grid.counts[0], grid.counts[1]);
  MF_CHECK_EQ(grid.counts[1], grid.counts[2]);
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  std::string& out = file.buffer();
  const double scale = std::max({grid.counts[0] * grid.voxel[0], grid.counts[1] * grid.voxel[1],
                                 grid.counts[2] * grid.voxel[2]});
  out += "#binvox 1\ndim " + std::to_string(grid.counts[0]) + ' ' +
         std::to_string(grid.counts[1]) + ' ' + std::to_string(grid.counts[2]) + "\ntranslate ";
  appendNumber(out, grid.origin.x);
  out += ' ';
  appendNumber(out, grid.origin.y);
  out += ' ';
  appendNumber(out, grid.origin.z);
  out += "\nscale ";
  appendNumber(out, scale);
  out += "\ndata\n";

  std::uint8_t value = 0;
  int run = 0;
  const auto endRun = [&] {
    if (run == 0) return;
    out += static_cast<char>(value);
    out += static_cast<char>(run);
    run = 0;
  };
  for (int x = 0; x < grid.counts[0]; ++x) {
    for (int z = 0; z < grid.counts[2]; ++z) {
      for (int y = 0; y < grid.counts[1]; ++y) {
        const std::uint8_t v = grid.solid[grid.index(x, y, z)];
        // A count has to fit in one byte, so 300 solid voxels in a row come out as the pairs (1,
        // 255) and (1, 45).
        if (run == 255 || (run > 0 && v != value)) endRun();
        value = v;
        ++run;
      }
    }
  }
  // The loops write a run only when a later voxel ends it, so the last one is still held here.
  endRun();
  return file.commit();
}

}  // namespace meshfill::io
