#pragma once
// The point sets of learning on shapes, made from a mesh as plain arrays: area-uniform surface
// samples with their normals, and the occupancy training set of Occupancy Networks' recipe
// (uniform points in a padded cube about the mesh plus surface samples displaced by Gaussian
// noise, each labelled inside or not, optionally with its signed distance).
//
// The occupancy set lives in the mesh's normalised frame, as those pipelines store it:
//   q = (x - loc) / scale,  loc the centre of the mesh's box, scale its longest side,
// so the mesh spans at most [-1/2, 1/2] on every axis. Uniform points fill the cube of side
// 1 + padding about the origin; a near-surface point is a surface sample plus noise of
// standard deviation sigma times the box's diagonal (in the mesh's own units). Each point is
// rounded to float32 as it is stored, and its label and distance are those of that stored
// point, taken back to the mesh's frame as double(q) * scale + loc: what a reader of the file
// reconstructs, so the labels hold for the points as written.
//
// Every random number comes from a Pcg64 stream of the seed chosen by what it draws and by its
// block of points (never by a thread), so the same seed gives the same set on any threads.

#include "sampling/InsideRule.h"
#include "sampling/SurfaceSampler.h"
#include "sampling/UniformSampler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace meshfill {

// How the count of an occupancy set splits: `uniform` points in the cube, then nearSurface[k]
// about the surface with sigma k.
struct OccupancySplit {
  std::size_t uniform = 0;
  std::vector<std::size_t> nearSurface;
};

// The uniform share when near-surface sigmas are given and no share is: half the points.
inline constexpr double kDefaultUniformShare = 0.5;
inline constexpr double kDefaultPadding = 0.1;

// floor(count * share) uniform points (all of them without sigmas), the rest split evenly over
// the sigmas, the first ones taking one more each until the count is made. Precondition:
// share in [0, 1].
OccupancySplit splitOccupancyCount(std::size_t count, double uniformShare, std::size_t sigmas);

struct OccupancyPlan {
  std::size_t count = 0;
  std::vector<double> sigmas;  // in units of the box's diagonal, each positive
  double padding = kDefaultPadding;
  double uniformShare = kDefaultUniformShare;  // read only with sigmas
  bool sdf = false;
};

struct OccupancySet {
  std::vector<float> points;               // x, y, z of each, normalised
  std::vector<std::uint8_t> occupancies;   // 1 inside, 0 outside, a point each
  std::vector<float> sdf;                  // with plan.sdf: negative inside, normalised units
  std::array<double, 3> loc{};
  double scale = 0.0;
  OccupancySplit split;
  std::size_t inside = 0;                  // points labelled inside
  sampling::MeshAnalysis analysis;         // the inside rule the labels are by
};

// Whether the caller has asked to stop: polled a block at a time. labelInside's labels are
// then incomplete, and the caller drops them; makeOccupancySet fails ("stopped on request").
using StopRequested = std::function<bool()>;

// Labels each point (x, y, z in turn) inside (1) or not (0) by the rule the uniform filler
// fills the mesh by (sampling/InsideRule.h: the analysis's rule, its grid built for as many
// points as are labelled), on up to `threads` threads; the analysis goes to `analysis` when
// not null. Fails as InsideSampler::prepare does. The one place the labels are made: a
// parallel classifier of the same rule may take its place.
// Precondition: labels.size() * 3 == points.size().
sampling::SampleFailure labelInside(const sampling::TriangleMeshView& mesh,
                                    std::span<const double> points,
                                    std::span<std::uint8_t> labels, int threads,
                                    const StopRequested& stop = {},
                                    sampling::MeshAnalysis* analysis = nullptr);

// The occupancy set of `plan`. Fails, with the set empty, on a mesh without a box of any size,
// one whose surface has no area (with sigmas), one without inside (as labelInside), or one too
// far out for the distances (with sdf). Preconditions: as TriangleMeshView says; plan.count > 0;
// every sigma positive and finite, the padding finite and not negative.
sampling::SampleFailure makeOccupancySet(const sampling::TriangleMeshView& mesh,
                                         const OccupancyPlan& plan, std::uint64_t seed,
                                         int threads, OccupancySet& set,
                                         const StopRequested& stop = {});

}  // namespace meshfill
