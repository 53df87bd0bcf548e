#pragma once
// What the parity rule of the fillers needs of a mesh beyond closed edges: its separate shells,
// its signed volume (negative when the surface is wound inside out), and whether triangles
// cross one another — a surface that cuts through itself, or two closed shells that overlap,
// whose overlap the parity rule counts as outside.

#include "Topology.h"

#include <maya/MPoint.h>

#include <array>
#include <cstddef>
#include <span>

namespace meshfill {

struct SoundnessReport {
  std::size_t shells = 0;  // pieces connected through shared vertices
  double signedVolume = 0.0;
  // Pairs of triangles that intersect other than at the vertices or the edge they share,
  // counted up to kMaxReportedIntersections.
  std::size_t intersectingPairs = 0;
  bool intersectionsCapped = false;
  // Pairs among them whose triangles lie in different shells.
  std::size_t pairsAcrossShells = 0;
};

inline constexpr std::size_t kMaxReportedIntersections = 1000000;

// `stop`, when given, is polled while the triangle pairs are searched (the stage that takes
// seconds on a large mesh); once it returns true the search ends and the pair counts are
// incomplete, which the caller that asked for the stop knows to drop.
// Precondition: every index lies in [0, vertices.size()) and the three of a triangle differ.
SoundnessReport analyzeSoundness(std::span<const MPoint> vertices,
                                 std::span<const std::array<int, 3>> triangles,
                                 bool (*stop)() = nullptr);

}  // namespace meshfill
