#pragma once
// The voxel list as a dense occupancy grid, for the formats that store a grid (NPY, binvox,
// VDB).
//
// The list holds the minimum and maximum corner of each solid voxel of an nx x ny x nz grid over
// the box the voxelization used (the mesh's vertices rounded to single precision). Cell sizes
// are the box's extents in single precision divided by the counts; voxel (k, j, s) covers
// x from minX + k vx, y from minY + j vy (products in single precision), and is centred on the
// level maxZ - (s + 1) vz in z, with s counted downwards from the top. The grid here counts z
// upwards instead, i = nz - 1 - s, as the x and y indices run, so index (x, y, z) grows with
// the coordinates: cell (0, 0, 0) is the lowest corner, centred on the box's floor in z.

#include <maya/MPoint.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace meshfill::io {

// The grid a voxel list was made on.
struct VoxelLattice {
  std::array<int, 3> counts{1, 1, 1};  // nx, ny, nz
  MPoint boxMin, boxMax;               // the box the voxelization used
};

// The lattice of a voxelization of `vertices` at `counts`: the box of the vertices as single
// precision points, as the voxelization boxes them. Precondition: counts are at least 1.
VoxelLattice latticeFor(std::span<const MPoint> vertices, const std::array<int, 3>& counts);

struct Occupancy {
  std::array<int, 3> counts{};
  MPoint origin;                   // the lowest corner of cell (0, 0, 0)
  std::array<double, 3> voxel{};   // the cell size along x, y, z
  // 1 for a solid cell, else 0; index (x * ny + y) * nz + z (C order, x slowest).
  std::vector<std::uint8_t> solid;

  std::size_t index(int x, int y, int z) const {
    return (static_cast<std::size_t>(x) * static_cast<std::size_t>(counts[1]) +
            static_cast<std::size_t>(y)) *
               static_cast<std::size_t>(counts[2]) +
           static_cast<std::size_t>(z);
  }
  // The lowest corner and the far corner of the grid's box.
  MPoint boxMin() const { return origin; }
  MPoint boxMax() const {
    return MPoint(origin.x + counts[0] * voxel[0], origin.y + counts[1] * voxel[1],
                  origin.z + counts[2] * voxel[2]);
  }
};

// The grid of `lattice` with the cells of the list `corners` solid. Each voxel's index is
// recovered from its minimum corner and its corners are checked to be that cell's, bit for
// bit (a broken invariant otherwise). Precondition: corners.size() is even.
Occupancy occupancyFromList(const VoxelLattice& lattice, std::span<const MPoint> corners);

// The corners of cell (x, y, z) of `lattice`, computed as the voxelization computes them.
std::array<MPoint, 2> cellCorners(const VoxelLattice& lattice, int x, int y, int z);

}  // namespace meshfill::io
