// Edge counts by sorting the triangles' sides as (smaller, larger) vertex pairs: equal pairs
// end up next to each other, and each run is one edge.

#include "Topology.h"

#include <common/Check.h>
#include <maya/MVector.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <vector>

namespace meshfill {

// The first point seeds both corners, so the origin is not drawn into the box of a mesh that lies
// away from it. No points leave `empty` true.
Bounds computeBounds(std::span<const MPoint> points) {
  Bounds bounds;
  for (const MPoint& p : points) {
    if (bounds.empty) {
      bounds.min = bounds.max = MPoint(p.x, p.y, p.z);
      bounds.empty = false;
      continue;
    }
    bounds.min = MPoint(std::min(bounds.min.x, p.x), std::min(bounds.min.y, p.y),
                        std::min(bounds.min.z, p.z));
    bounds.max = MPoint(std::max(bounds.max.x, p.x), std::max(bounds.max.y, p.y),
                        std::max(bounds.max.z, p.z));
  }
  return bounds;
}

// Each triple product a * (b ^ c), dot of a with a cross product, is six times the signed volume
// of the tetrahedron from the centre to one triangle. On a closed surface the choice of centre
// cancels out; on an open one the result depends on it.
double signedVolume(std::span<const MPoint> vertices,
                    std::span<const std::array<int, 3>> triangles) {
  const Bounds bounds = computeBounds(vertices);
  const MPoint centre((bounds.min.x + bounds.max.x) / 2, (bounds.min.y + bounds.max.y) / 2,
                      (bounds.min.z + bounds.max.z) / 2);
  double sixTimes = 0.0;
  for (const auto& t : triangles) {
    const MVector a = vertices[static_cast<std::size_t>(t[0])] - centre;
    const MVector b = vertices[static_cast<std::size_t>(t[1])] - centre;
    const MVector c = vertices[static_cast<std::size_t>(t[2])] - centre;
    sixTimes += a * (b ^ c);
  }
  return sixTimes / 6.0;
}

TopologyReport analyzeTopology(std::size_t vertexCount,
                               std::span<const std::array<int, 3>> triangles) {
  TopologyReport report;
  report.triangles = triangles.size();

  // One entry per triangle side: the pair in the high and low bits, and whether the triangle
  // runs it from the smaller vertex to the larger.
  struct Side {
    std::uint64_t key;
    bool forward;
  };
  std::vector<Side> sides(3 * triangles.size());
  std::vector<bool> used(vertexCount, false);
  for (const auto& t : triangles) {
    for (const int a : t) {
      MF_CHECK(a >= 0 && static_cast<std::size_t>(a) < vertexCount);
      used[static_cast<std::size_t>(a)] = true;
    }
  }
  report.usedVertices = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
  tbb::parallel_for(std::size_t(0), triangles.size(), [&](std::size_t f) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int a = triangles[f][c];
      const int b = triangles[f][(c + 1) % 3];
      MF_CHECK_NE(a, b);
      const auto lo = static_cast<std::uint64_t>(std::min(a, b));
      const auto hi = static_cast<std::uint64_t>(std::max(a, b));
      sides[3 * f + c] = {lo << 32 | hi, a < b};
    }
  });
  // Only the runs' lengths and directions count: the order within a run does not matter.
  tbb::parallel_sort(sides.begin(), sides.end(),
                     [](const Side& x, const Side& y) { return x.key < y.key; });
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i;
    int forward = 0;
    while (j < sides.size() && sides[j].key == sides[i].key) forward += sides[j++].forward;
    const std::size_t uses = j - i;
    ++report.edges;
    if (uses == 1) ++report.openEdges;
    if (uses > 2) ++report.nonManifoldEdges;
    if (uses == 2 && forward != 1) ++report.misorientedEdges;
    i = j;
  }
  return report;
}

}  // namespace meshfill
