#pragma once
// Bounds and edge topology of a triangle mesh: what tells whether its surface is closed.
//
// An edge is an unordered pair of vertices joined by a side of at least one triangle. It is
// open when one triangle uses it and non-manifold when more than two do. The surface is closed
// when no edge is either. A manifold edge is misoriented when its two triangles run it in the
// same direction, i.e. their windings disagree.

#include <maya/MPoint.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace meshfill {

struct Bounds {
  MPoint min, max;  // both the origin when empty
  bool empty = true;
  MPoint extents() const { return MPoint(max.x - min.x, max.y - min.y, max.z - min.z); }
};

Bounds computeBounds(std::span<const MPoint> points);

struct TopologyReport {
  std::size_t usedVertices = 0;  // vertices that some triangle uses
  std::size_t triangles = 0;
  std::size_t edges = 0;
  std::size_t openEdges = 0;
  std::size_t nonManifoldEdges = 0;
  std::size_t misorientedEdges = 0;

  bool closed() const { return openEdges == 0 && nonManifoldEdges == 0; }
  // V - E + F over the used vertices: 2 - 2g for a closed, connected surface of genus g.
  std::int64_t eulerCharacteristic() const {
    return static_cast<std::int64_t>(usedVertices) - static_cast<std::int64_t>(edges) +
           static_cast<std::int64_t>(triangles);
  }
};

// The signed volume enclosed by the triangles (divergence theorem): positive when they face
// outwards, negative when the surface is wound inside out. Summed about the box's centre, so
// that a mesh far from the origin loses no digits to cancellation.
// Precondition: every index lies in [0, vertices.size()).
double signedVolume(std::span<const MPoint> vertices,
                    std::span<const std::array<int, 3>> triangles);

// Precondition: every index lies in [0, vertexCount) and the three of a triangle differ.
TopologyReport analyzeTopology(std::size_t vertexCount,
                               std::span<const std::array<int, 3>> triangles);

}  // namespace meshfill
