// The voxel grid and the decoding of slice masks into the voxel list.

#include "voxelize/VoxelGrid.h"

#include "voxelize/SliceMasks.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iostream>

namespace voxelization {

int limitResolution(int request) { return std::max(std::min(request, kMaxSlices), 1); }

void copyPositions(const MFloatPointArray& points, unsigned used, float* out, MBoundingBox& box) {
  for (unsigned i = 0; i < used; ++i) {
    const MFloatPoint& p = points[i];
    out[4 * i] = p.x;
    out[4 * i + 1] = p.y;
    out[4 * i + 2] = p.z;
    out[4 * i + 3] = p.w;
    box.expand(MPoint(p));
  }
}

VoxelGrid makeGrid(int nx, int ny, int nz, const MBoundingBox& box) {
  VoxelGrid grid;
  grid.nx = nx;
  grid.ny = ny;
  grid.nz = nz;
  grid.box = box;
  grid.vx = static_cast<float>(box.width()) / static_cast<float>(nx);
  grid.vy = static_cast<float>(box.height()) / static_cast<float>(ny);
  grid.vz = static_cast<float>(box.depth()) / static_cast<float>(nz);
  return grid;
}

bool reportFlatBox(const MBoundingBox& box) {
  // Written so that NaN extents count as flat too.
  if (box.width() > 0.0 && box.height() > 0.0 && box.depth() > 0.0) return false;
  std::cerr << "voxelize: the mesh's bounding box is flat (width " << box.width() << ", height "
            << box.height() << ", depth " << box.depth() << "); the voxel list is left empty"
            << std::endl;
  return true;
}

bool reportSinglePrecisionShort(const MBoundingBox& box, int nx, int ny, int nz) {
  const MPoint lo = box.min(), hi = box.max();
  const double extents[3] = {box.width(), box.height(), box.depth()};
  const double largest[3] = {std::max(std::abs(lo.x), std::abs(hi.x)),
                             std::max(std::abs(lo.y), std::abs(hi.y)),
                             std::max(std::abs(lo.z), std::abs(hi.z))};
  const int cells[3] = {nx, ny, nz};
  const double smallest = std::ldexp(1.0, -60), greatest = std::ldexp(1.0, 60);
  bool holds = true;
  for (int axis = 0; axis < 3; ++axis) {
    holds = holds && extents[axis] >= smallest && extents[axis] <= greatest &&
            largest[axis] * cells[axis] <= extents[axis] * std::ldexp(1.0, 16);
  }
  if (holds) return false;
  std::cerr << "voxelize: single precision cannot hold " << nx << " x " << ny << " x " << nz
            << " cells over the mesh's bounding box (" << lo.x << ", " << lo.y << ", " << lo.z
            << ") to (" << hi.x << ", " << hi.y << ", " << hi.z
            << ") on the GPU; computing the voxel list on the CPU" << std::endl;
  return true;
}

void decodeSliceMasks(const VoxelGrid& grid, const std::uint32_t* pixels, MPointArray& voxels) {
  // The list's length is known from the masks before the first corner is made: room for all
  // of it in one step, where a fresh list would otherwise double (and copy) its way there.
  const std::size_t words = static_cast<std::size_t>(grid.nx) *
                            static_cast<std::size_t>(grid.ny) * kWordsPerMask;
  std::size_t setBits = 0;
  for (std::size_t w = 0; w < words; ++w)
    setBits += static_cast<std::size_t>(std::popcount(pixels[w]));
  voxels.clear();
  const unsigned int increment = voxels.sizeIncrement();
  voxels.setSizeIncrement(static_cast<unsigned int>(std::min<std::size_t>(2 * setBits, UINT_MAX)));

  const MPoint lo = grid.box.min();
  const double maxZ = grid.box.max().z;
  const float vx = grid.vx, vy = grid.vy, vz = grid.vz;
  // Half a cell down from the level a bit tests to the voxel's lower face, in single
  // precision as the cell sizes are.
  const double halfDown = static_cast<double>(vz * -0.5f);
  const std::uint32_t* pixel = pixels;
  for (int j = 0; j < grid.ny; ++j) {
    const double y0 = lo.y + static_cast<double>(static_cast<float>(j) * vy);
    const double y1 = y0 + static_cast<double>(vy);
    for (int k = 0; k < grid.nx; ++k, pixel += kWordsPerMask) {
      const double x0 = lo.x + static_cast<double>(static_cast<float>(k) * vx);
      const double x1 = x0 + static_cast<double>(vx);
      for (int base = 0; base < kMaxSlices; base += 32) {
        // Set bits from the lowest up; a zero word is passed over at once.
        for (std::uint32_t word = pixel[wordForSliceBase(base)]; word != 0u; word &= word - 1u) {
          const int s = base + std::countr_zero(word);
          const double level = maxZ - static_cast<double>(static_cast<float>(s + 1) * vz);
          const double top = level + static_cast<double>(vz);
          voxels.append(MPoint(x0, y0, level + halfDown));
          voxels.append(MPoint(x1, y1, top + halfDown));
        }
      }
    }
  }
  voxels.setSizeIncrement(increment);
}

}  // namespace voxelization
