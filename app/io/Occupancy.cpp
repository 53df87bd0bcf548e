// The voxel list as a dense occupancy grid.

#include "io/Occupancy.h"

#include "Topology.h"

#include <common/Check.h>

#include <cmath>
#include <utility>

namespace meshfill::io {
namespace {

// The sizes stay in float so that the products in cellCorners round in single precision. With
// double sizes the corners could differ in their last bits, and the equality checks in
// occupancyFromList would then reject a good list.
struct CellSizes {
  float vx, vy, vz;
};

CellSizes cellSizes(const VoxelLattice& lattice) {
  // The extent is subtracted in double, narrowed to float, and only then divided in float.
  // Changing that order can change the last bit of a size.
  const auto size = [](double lo, double hi, int count) {
    return static_cast<float>(hi - lo) / static_cast<float>(count);
  };
  return {size(lattice.boxMin.x, lattice.boxMax.x, lattice.counts[0]),
          size(lattice.boxMin.y, lattice.boxMax.y, lattice.counts[1]),
          size(lattice.boxMin.z, lattice.boxMax.z, lattice.counts[2])};
}

}  // namespace

VoxelLattice latticeFor(std::span<const MPoint> vertices, const std::array<int, 3>& counts) {
  MF_CHECK(counts[0] >= 1 && counts[1] >= 1 && counts[2] >= 1);
  VoxelLattice lattice;
  lattice.counts = counts;
  // Rounding to single precision keeps order, so the box of the rounded points is the box of
  // the points rounded.
  const Bounds bounds = computeBounds(vertices);
  // Each coordinate goes through a float in memory: GCC 12 at -O2 vectorizes the double ->
  // float -> double round trips of a point's x and y into none, leaving them unrounded.
  const auto single = [](const MPoint& p) {
    const auto round = [](double value) {
      volatile float rounded = static_cast<float>(value);
      return static_cast<double>(rounded);
    };
    return MPoint(round(p.x), round(p.y), round(p.z));
  };
  lattice.boxMin = single(bounds.min);
  lattice.boxMax = single(bounds.max);
  return lattice;
}

std::array<MPoint, 2> cellCorners(const VoxelLattice& lattice, int x, int y, int z) {
  const CellSizes v = cellSizes(lattice);
  // Turns the upward index z into the count from the top. With 4 cells of size 1 below a top at 4,
  // z = 0 gives s = 3, level 0 and a cell from -0.5 to 0.5.
  const int s = lattice.counts[2] - 1 - z;
  const double x0 = lattice.boxMin.x + static_cast<double>(static_cast<float>(x) * v.vx);
  const double y0 = lattice.boxMin.y + static_cast<double>(static_cast<float>(y) * v.vy);
  const double level =
      lattice.boxMax.z - static_cast<double>(static_cast<float>(s + 1) * v.vz);
  const double halfDown = static_cast<double>(v.vz * -0.5f);
  // The far corner is the near one plus a cell size, not the near corner of the next cell; the two
  // can differ by rounding.
  return {MPoint(x0, y0, level + halfDown),
          MPoint(x0 + static_cast<double>(v.vx), y0 + static_cast<double>(v.vy),
                 level + static_cast<double>(v.vz) + halfDown)};
}

Occupancy occupancyFromList(const VoxelLattice& lattice, std::span<const MPoint> corners) {
  MF_CHECK_EQ(corners.size() % 2, std::size_t{0});
  const CellSizes v = cellSizes(lattice);
  Occupancy grid;
  grid.counts = lattice.counts;
  grid.voxel = {static_cast<double>(v.vx), static_cast<double>(v.vy), static_cast<double>(v.vz)};
  grid.origin = cellCorners(lattice, 0, 0, 0)[0];
  // Each count is widened before multiplying, since a product such as 2048 x 2048 x 2048 does not
  // fit in an int.
  grid.solid.assign(static_cast<std::size_t>(lattice.counts[0]) *
                        static_cast<std::size_t>(lattice.counts[1]) *
                        static_cast<std::size_t>(lattice.counts[2]),
                    0);
  // The index of a corner coordinate: it lies within float rounding of a cell boundary, far
  // from the middle of a cell, so rounding finds the cell; the exact check below confirms it.
  const auto cell = [](double at, double origin, double size) {
    // With origin 0 and size 0.25, a coordinate of 0.5000001 gives 2.0000004, which rounds to cell
    // 2.
    return static_cast<int>(std::lround((at - origin) / size));
  };
  for (std::size_t i = 0; i < corners.size(); i += 2) {
    const MPoint& lo = corners[i];
    const int x = cell(lo.x, grid.origin.x, grid.voxel[0]);
    const int y = cell(lo.y, grid.origin.y, grid.voxel[1]);
    const int z = cell(lo.z, grid.origin.z, grid.voxel[2]);
    // The range is checked before the indices are used, because grid.index does no checking of its
    // own.
    for (const auto& [at, count] : {std::pair{x, grid.counts[0]}, std::pair{y, grid.counts[1]},
                                     std::pair{z, grid.counts[2]}}) {
      MF_CHECK_GE(at, 0);
      MF_CHECK_LT(at, count);
    }
    const std::array<MPoint, 2> expected = cellCorners(lattice, x, y, z);
    MF_CHECK_EQ(lo, expected[0]);
    MF_CHECK_EQ(corners[i + 1], expected[1]);
    // A voxel listed twice just sets the same cell again.
    grid.solid[grid.index(x, y, z)] = 1;
  }
  return grid;
}

}  // namespace meshfill::io
