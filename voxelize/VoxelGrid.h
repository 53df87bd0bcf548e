#pragma once
// What the GPU pass and the CPU path share: the vertex positions and their box, the grid over
// the mesh's bounding box, the flat-box test, and the decoding of per-pixel slice masks into
// the voxel list.
//
// The voxel list: for every set bit s of pixel (k, j), rows j outermost, then columns k, then
// slices s upwards, the minimum and the maximum corner of voxel (k, j, s). Bit s tests the
// point (minX + (k + 1/2) vx, minY + (j + 1/2) vy, maxZ - (s + 1) vz), so the voxel is centred
// on that level in z and covers its pixel's footprint in x and y.

#include <maya/MBoundingBox.h>
#include <maya/MFloatPointArray.h>
#include <maya/MPointArray.h>

#include <cstdint>

namespace voxelization {

// A requested number of cells limited to 1..128 (signed: 0 and negative requests give 1).
int limitResolution(int request);

// Writes the first `used` positions of `points` as x, y, z, w (4 floats each) into `out` and
// expands `box` by each, widened to double. `box` is not cleared first.
// Precondition: used <= points.length(); `out` has room for 4 * used floats.
void copyPositions(const MFloatPointArray& points, unsigned used, float* out, MBoundingBox& box);

struct VoxelGrid {
  int nx = 1, ny = 1, nz = 1;
  MBoundingBox box;
  float vx = 0.0f, vy = 0.0f, vz = 0.0f;  // cell sizes, in single precision
};

// The grid of nx x ny x nz cells over `box`: each cell size is the box's extent converted to
// single precision divided by the count converted to single precision.
VoxelGrid makeGrid(int nx, int ny, int nz, const MBoundingBox& box);

// Whether the box has no extent along some axis (or is empty). Then it prints one line on
// stderr with the extents, saying the voxel list is left empty.
bool reportFlatBox(const MBoundingBox& box);

// Whether the GPU pass's single-precision arithmetic cannot hold the grid of nx x ny x nz
// cells over `box`. The camera normalises its axes by squaring half the depth, and the
// projection scales by the inverse extents, so each extent must lie within 2^-60..2^60. And on
// each axis the rounding of a float at the box's largest coordinate (half a unit in the last
// place, at most 2^-24 of it) must stay below one subpixel of the rasterizer's snapping,
// 1/256 of a cell: max |coordinate| x cells <= extent x 2^16. Ordinary meshes (within a few
// hundred times their size of the origin at 128 cells) pass. Where they do not, the pass can
// lose whole rows of voxels (a unit cube at 10^7) or all of them (a cube of side 10^-24).
// Then it prints one line on stderr with the box and the cells, saying the voxel list is
// computed on the CPU, where the same grid is exact. Precondition: the box is not flat.
bool reportSinglePrecisionShort(const MBoundingBox& box, int nx, int ny, int nz);

// Empties `voxels` and appends the corners of every voxel whose bit is set in `pixels`:
// grid.ny rows of grid.nx pixels, 4 words each in the slice mask layout (SliceMasks.h).
// Zero words are passed over. Precondition: `pixels` holds nx * ny * 4 words.
void decodeSliceMasks(const VoxelGrid& grid, const std::uint32_t* pixels, MPointArray& voxels);

}  // namespace voxelization
