#pragma once
// The voxelization on the CPU, for when no usable OpenGL context is current.
//
// It is the GPU pass done by hand: every triangle is rasterised onto the nx x ny pixel
// centres, and each pixel centre it covers XORs the slice mask table entry of the triangle's
// depth there into the pixel's 128-bit mask. The same points are tested (pixel centres, and
// for bit s the level maxZ - (s + 1) vz, normalised depth (s + 1) / nz), the same bits come
// out, and the masks are decoded by the same code. GPU and CPU agree bit for bit except where
// a crossing lies within float rounding of a tested level, or a vertex within float rounding
// of a subpixel boundary.
//
// Coverage: half-space (edge function) test on vertices snapped to 8 subpixel bits, as
// graphics hardware does it. A centre exactly on an edge belongs to the triangle for which
// that edge is a bottom edge (horizontal, the triangle above it in window y, which points up)
// or a left edge (the triangle to its right): the top-left rule of a rasterizer whose window
// rows run downwards, which is how Mesa's rasterizers meet OpenGL's bottom-up window. So a
// centre on an edge shared by two triangles, or on a shared vertex, is counted once, and by
// the same triangle as on the GPU.
//
// Depth: from the plane of the unsnapped triangle at the exact pixel centre. Snapping moves a
// vertex by up to half a subpixel, which on a steep face would move the depth at the centre
// by the slope times that; the GPU interpolates the depth from the unsnapped positions too.

#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voxelize/VoxelGrid.h"

namespace voxelization {

// The slice masks of `grid` for a triangle mesh: nx * ny pixels, row 0 first, 4 words each.
// positions: x, y, z, w per vertex (w is ignored; the mesh is in world space);
// indices: three vertex indices per triangle. Precondition: the grid's box holds every
// vertex and is not flat; every index lies below the vertex count.
std::vector<std::uint32_t> rasterizeSliceMasks(const VoxelGrid& grid, const float* positions,
                                               std::size_t vertexCount, const int* indices,
                                               std::size_t indexCount);

// The whole voxelization on the CPU, with the results of voxelize (Voxelize.h): the limited
// resolution, an empty list for a mesh with no vertices or triangles, an empty list and a
// warning for a flat box. Makes no OpenGL call. Returns true.
bool cpuVoxelize(MFnMesh& mesh, int resX, int resY, int resZ, MPointArray& voxels);

}  // namespace voxelization
