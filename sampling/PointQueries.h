#pragma once
// Queries of many points against one mesh, on every core: which of them are inside, by the rule
// the uniform sampler fills the mesh by (InsideRule.h), and their signed distances to the
// surface (SurfaceDistance.h), the sign from that same rule.
//
// The inside test is the InsideSampler's own: the mesh is analysed, the grid of its rule built
// for as many points as are queried, and each point decided exactly by it (for an open mesh,
// exactly but for the fast winding number's error near w = 1/2). So every point the uniform
// sampler draws under the same option tests inside. Each answer depends on its point alone,
// never on the threads or on the other points.
//
// Two answers depend on the grid, hence on how many points are queried, as the sampler's
// depend on how many it draws: under kParity a mesh with holes is decided by the vertical
// lines of the grid's columns, which run through the holes differently at another size; and
// under kAuto the switch to winding numbers where closed shells overlap is made when the grid
// sees a cell centre in the overlap, which a coarse grid can miss for an overlap thinner than
// its cells.

#include "sampling/InsideRule.h"
#include "sampling/SurfaceDistance.h"
#include "sampling/UniformSampler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace sampling {

struct PointQueryOptions {
  InsideOption inside = InsideOption::kAuto;
  int threads = 0;  // 0: as many as the process allows
  // Asked between blocks of kQueryBlock points, from the worker threads; once it answers true
  // no further block starts and the call fails ("stopped on request").
  std::function<bool()> stopRequested;
  // Called from the worker threads after each block with the number of points answered so far
  // (rising, though calls may come out of order across threads).
  std::function<void(std::size_t answered)> progress;
  // When not null, receives the analysis the inside rule was chosen by.
  MeshAnalysis* analysis = nullptr;
};

inline constexpr std::size_t kQueryBlock = 4096;

// labels[i] = 1 when point i (points[3i .. 3i+2]) is inside, else 0. Fails before any query,
// leaving `labels` as it was, when a point has a non-finite coordinate (the message names the
// first) or the mesh has no inside the rule can build (as InsideSampler::prepare fails).
// Preconditions: `mesh` as TriangleMeshView says; points.size() == 3 * labels.size().
SampleFailure classifyPoints(const TriangleMeshView& mesh, std::span<const double> points,
                             std::span<std::uint8_t> labels, const PointQueryOptions& options);

// The nearest surface point to each point into `out`, as DistanceTree::nearest gives it; when
// `inside` is not empty, also the labels of classifyPoints into it, and each inside point's
// distance negated (a signed distance: negative inside). Fails, leaving the outputs as they
// were, as either of the two fails.
// Preconditions: `mesh` as TriangleMeshView says; points.size() == 3 * out.size(); `inside`
// empty or of out.size().
SampleFailure surfaceDistances(const TriangleMeshView& mesh, std::span<const double> points,
                               std::span<SurfacePoint> out, std::span<std::uint8_t> inside,
                               const PointQueryOptions& options);

}  // namespace sampling
