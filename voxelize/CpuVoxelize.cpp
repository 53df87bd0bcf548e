// The voxelization on the CPU: half-space triangle rasterisation in fixed point (Pineda,
// "A Parallel Algorithm for Polygon Rasterization", 1988) with the top-left fill rule, XOR of
// slice masks per covered pixel centre.

#include "voxelize/CpuVoxelize.h"

#include "voxelize/SliceMasks.h"

#include <common/Check.h>

#include <maya/MFloatPointArray.h>
#include <maya/MIntArray.h>

#include <algorithm>
#include <cmath>

namespace voxelization {
namespace {

constexpr int kSubpixelBits = 8;
constexpr std::int64_t kSubpixels = std::int64_t{1} << kSubpixelBits;
constexpr std::int64_t kHalfPixel = kSubpixels / 2;

struct WindowVertex {
  std::int64_t x = 0, y = 0;  // window position in subpixels, snapped: coverage
  double wx = 0.0, wy = 0.0;  // window position in pixels, unsnapped: depth
  double depth = 0.0;         // normalised depth: 0 at the box's top face, 1 at its bottom
};

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The first pixel whose centre lies at or after subpixel position p.
std::int64_t firstCentreAtOrAfter(std::int64_t p) {
  return floorDiv(p - kHalfPixel + kSubpixels - 1, kSubpixels);
}

// An edge a -> b of a counter-clockwise triangle (window y up). Its function is positive on
// the triangle's side. A bottom edge (horizontal, interior above: it runs towards +x) and a
// left edge (interior to its right: it runs downwards) own the centres that lie exactly on
// them.
struct Edge {
  std::int64_t a = 0, b = 0, c = 0;  // E(x, y) = a x + b y + c
  std::int64_t bias = 0;  // 0 for bottom and left edges, -1 otherwise: covered if E + bias >= 0

  Edge(const WindowVertex& from, const WindowVertex& to) {
    const std::int64_t dx = to.x - from.x, dy = to.y - from.y;
    a = -dy;
    b = dx;
    c = dy * from.x - dx * from.y;
    const bool bottom = dy == 0 && dx > 0;
    const bool left = dy < 0;
    bias = (bottom || left) ? 0 : -1;
  }
  std::int64_t at(std::int64_t x, std::int64_t y) const { return a * x + b * y + c; }
};

void rasterizeTriangle(WindowVertex v0, WindowVertex v1, WindowVertex v2, int nx, int ny,
                       int nz, const std::vector<std::uint32_t>& table,
                       std::vector<std::uint32_t>& pixels) {
  std::int64_t area = (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
  if (area == 0) return;  // seen edge on (a face parallel to z), or degenerate
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  const std::int64_t kMin = std::max<std::int64_t>(
      firstCentreAtOrAfter(std::min({v0.x, v1.x, v2.x})), 0);
  const std::int64_t kMax = std::min<std::int64_t>(
      firstCentreAtOrAfter(std::max({v0.x, v1.x, v2.x}) + 1) - 1, nx - 1);
  const std::int64_t jMin = std::max<std::int64_t>(
      firstCentreAtOrAfter(std::min({v0.y, v1.y, v2.y})), 0);
  const std::int64_t jMax = std::min<std::int64_t>(
      firstCentreAtOrAfter(std::max({v0.y, v1.y, v2.y}) + 1) - 1, ny - 1);
  if (kMin > kMax || jMin > jMax) return;

  const Edge e0(v1, v2), e1(v2, v0), e2(v0, v1);  // e_i is opposite vertex i
  // The depth plane of the unsnapped triangle, relative to vertex 0 so that a face of constant
  // depth gets exactly that depth everywhere. Snapping is for coverage only: on a steep face a
  // vertex moved by a subpixel would move the depth by the slope times that.
  const double depth10 = v1.depth - v0.depth, depth20 = v2.depth - v0.depth;
  const double x10 = v1.wx - v0.wx, y10 = v1.wy - v0.wy;
  const double x20 = v2.wx - v0.wx, y20 = v2.wy - v0.wy;
  const double planeArea = x10 * y20 - y10 * x20;
  double gradX = 0.0, gradY = 0.0;
  if (planeArea != 0.0) {
    gradX = (depth10 * y20 - depth20 * y10) / planeArea;
    gradY = (depth20 * x10 - depth10 * x20) / planeArea;
  } else {
    // Seen exactly edge on, yet covering a centre once snapped: the snapped triangle's plane.
    const double sx10 = static_cast<double>(v1.x - v0.x) / kSubpixels;
    const double sy10 = static_cast<double>(v1.y - v0.y) / kSubpixels;
    const double sx20 = static_cast<double>(v2.x - v0.x) / kSubpixels;
    const double sy20 = static_cast<double>(v2.y - v0.y) / kSubpixels;
    const double snappedArea = sx10 * sy20 - sy10 * sx20;
    gradX = (depth10 * sy20 - depth20 * sy10) / snappedArea;
    gradY = (depth20 * sx10 - depth10 * sx20) / snappedArea;
  }
  const double slices = static_cast<double>(nz);
  for (std::int64_t j = jMin; j <= jMax; ++j) {
    const std::int64_t py = j * kSubpixels + kHalfPixel;
    const std::int64_t px0 = kMin * kSubpixels + kHalfPixel;
    std::int64_t w0 = e0.at(px0, py), w1 = e1.at(px0, py), w2 = e2.at(px0, py);
    for (std::int64_t k = kMin; k <= kMax;
         ++k, w0 += e0.a * kSubpixels, w1 += e1.a * kSubpixels, w2 += e2.a * kSubpixels) {
      if (w0 + e0.bias < 0 || w1 + e1.bias < 0 || w2 + e2.bias < 0) continue;
      const double depth = v0.depth + (static_cast<double>(k) + 0.5 - v0.wx) * gradX +
                           (static_cast<double>(j) + 0.5 - v0.wy) * gradY;
      // The texel nearest filtering with clamping to the edge picks.
      const double texel = std::floor(depth * slices);
      const int t = texel < 0.0 ? 0 : (texel > slices - 1.0 ? nz - 1 : static_cast<int>(texel));
      const std::uint32_t* mask = &table[static_cast<std::size_t>(t) * kWordsPerMask];
      std::uint32_t* pixel =
          &pixels[(static_cast<std::size_t>(j) * static_cast<std::size_t>(nx) +
                   static_cast<std::size_t>(k)) * kWordsPerMask];
      for (int w = 0; w < kWordsPerMask; ++w) pixel[w] ^= mask[w];
    }
  }
}

}  // namespace

std::vector<std::uint32_t> rasterizeSliceMasks(const VoxelGrid& grid, const float* positions,
                                               std::size_t vertexCount, const int* indices,
                                               std::size_t indexCount) {
  const std::vector<std::uint32_t> table = buildSliceMasks(grid.nz);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(grid.nx) *
                                        static_cast<std::size_t>(grid.ny) * kWordsPerMask,
                                    0u);
  const MPoint lo = grid.box.min();
  const double maxZ = grid.box.max().z;
  const double xScale = static_cast<double>(grid.nx) / grid.box.width();
  const double yScale = static_cast<double>(grid.ny) / grid.box.height();
  const double boxDepth = grid.box.depth();
  const double subpixels = static_cast<double>(kSubpixels);

  std::vector<WindowVertex> window(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) {
    const float* p = positions + 4 * i;
    WindowVertex& v = window[i];
    v.wx = (static_cast<double>(p[0]) - lo.x) * xScale;
    v.wy = (static_cast<double>(p[1]) - lo.y) * yScale;
    v.x = std::llround(v.wx * subpixels);
    v.y = std::llround(v.wy * subpixels);
    v.depth = (maxZ - static_cast<double>(p[2])) / boxDepth;
  }
  for (std::size_t t = 0; t + 2 < indexCount; t += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      MF_CHECK_GE(indices[t + c], 0);
      MF_CHECK_LT(static_cast<std::size_t>(indices[t + c]), vertexCount);
    }
    rasterizeTriangle(window[static_cast<std::size_t>(indices[t])],
                      window[static_cast<std::size_t>(indices[t + 1])],
                      window[static_cast<std::size_t>(indices[t + 2])], grid.nx, grid.ny, grid.nz,
                      table, pixels);
  }
  return pixels;
}

bool cpuVoxelize(MFnMesh& mesh, int resX, int resY, int resZ, MPointArray& voxels) {
  const int nx = limitResolution(resX), ny = limitResolution(resY), nz = limitResolution(resZ);

  const int vertexCount = std::max(mesh.numVertices(), 0);
  MFloatPointArray points;
  mesh.getPoints(points, MSpace::kWorld);
  const std::size_t used =
      std::min(static_cast<std::size_t>(vertexCount), static_cast<std::size_t>(points.length()));
  std::vector<float> positions(4 * used);
  MBoundingBox box;
  copyPositions(points, static_cast<unsigned>(used), positions.data(), box);
  MIntArray triangleCounts, triangleVertices;
  mesh.getTriangles(triangleCounts, triangleVertices);

  if (used == 0 || triangleVertices.length() == 0 || reportFlatBox(box)) {
    voxels.clear();
    return true;
  }
  const VoxelGrid grid = makeGrid(nx, ny, nz, box);
  const std::vector<std::uint32_t> pixels =
      rasterizeSliceMasks(grid, positions.data(), used, &triangleVertices[0],
                          triangleVertices.length());
  decodeSliceMasks(grid, pixels.data(), voxels);
  return true;
}

}  // namespace voxelization
