// Surface and occupancy point sets (commands/PointSets.h): uniform points in a padded cube,
// surface samples displaced by Gaussian noise (Box-Muller), labels by the inside rule, signed
// distances by the distance tree.

#include "commands/PointSets.h"

#include "sampling/InsideRule.h"
#include "sampling/Pcg64.h"
#include "sampling/PointQueries.h"
#include "sampling/SurfaceDistance.h"
#include "sampling/TaskArena.h"

#include <common/Check.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace meshfill {
namespace {

constexpr std::size_t kBlockPoints = 4096;

// What a stream draws: the uniform points (1), for sigma k the noise (2 + k) and the surface
// samples of its piece j ((k + 1) 2^32 + j). Pcg64 spreads the seed further, so neighbouring
// seeds start far apart.
std::uint64_t drawSeed(std::uint64_t seed, std::uint64_t purpose) {
  return seed ^ (0x9e3779b97f4a7c15ull * (purpose + 1));
}
constexpr std::uint64_t kUniformDraws = 1;
std::uint64_t noiseDraws(std::size_t sigma) { return 2 + sigma; }
std::uint64_t surfaceDraws(std::size_t sigma, std::size_t piece) {
  return (static_cast<std::uint64_t>(sigma) + 1) << 32 | piece;
}
// The surface samples of a sigma are drawn a piece at a time (the sampler cannot stop half-way),
// a whole number of the sampler's blocks, so that a stop is seen within a piece's time.
constexpr std::size_t kSurfacePiece = 16 * sampling::SurfaceSampler::kBlockPoints;

// Runs body(first, n) over blocks of kBlockPoints of [0, count) on up to `threads` threads,
// skipping what is left once `stop` says so.
template <typename Body>
void forBlocks(std::size_t count, int threads, const StopRequested& stop, const Body& body) {
  const std::size_t blocks = (count + kBlockPoints - 1) / kBlockPoints;
  std::atomic<bool> stopped{false};
  tbb::task_arena arena = sampling::arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const auto& range) {
      for (std::size_t block = range.begin(); block != range.end(); ++block) {
        if (stopped.load(std::memory_order_relaxed) || (stop && stop())) {
          stopped = true;
          return;
        }
        const std::size_t first = block * kBlockPoints;
        body(first, std::min(kBlockPoints, count - first));
      }
    });
  });
}

struct Box {
  double lo[3], hi[3];
};

// The box of the vertices the triangles use; false without triangles.
bool meshBox(const sampling::TriangleMeshView& mesh, Box& box) {
  if (mesh.triangles.empty()) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    box.lo[k] = std::numeric_limits<double>::infinity();
    box.hi[k] = -box.lo[k];
  }
  for (const int v : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) {
      const double x = mesh.positions[3 * static_cast<std::size_t>(v) + k];
      box.lo[k] = std::min(box.lo[k], x);
      box.hi[k] = std::max(box.hi[k], x);
    }
  }
  return true;
}

// Three independent standard normal numbers (Box-Muller, two pairs, the last one unused).
void gaussians(sampling::Pcg64& random, double g[3]) {
  for (int pair = 0; pair < 2; ++pair) {
    const double radius = std::sqrt(-2.0 * std::log(1.0 - random.uniform()));  // 1 - u in (0, 1]
    const double angle = 2.0 * std::numbers::pi * random.uniform();
    g[2 * pair] = radius * std::cos(angle);
    if (pair == 0) g[1] = radius * std::sin(angle);
  }
}

// Where the set's points go: stored as float32 in the normalised frame, and the stored point
// taken back to the mesh's frame for its label and distance.
struct PointStore {
  OccupancySet& set;
  std::vector<double>& world;

  void putNormalised(std::size_t i, const double q[3]) const {
    for (std::size_t k = 0; k < 3; ++k) {
      const float stored = static_cast<float>(q[k]);
      set.points[3 * i + k] = stored;
      world[3 * i + k] = static_cast<double>(stored) * set.scale + set.loc[k];
    }
  }
  void putWorld(std::size_t i, const double p[3]) const {
    const double q[3] = {(p[0] - set.loc[0]) / set.scale, (p[1] - set.loc[1]) / set.scale,
                         (p[2] - set.loc[2]) / set.scale};
    putNormalised(i, q);
  }
};

void drawUniform(const OccupancyPlan& plan, std::uint64_t seed, int threads,
                 const StopRequested& stop, const PointStore& store) {
  const double side = 1.0 + plan.padding;
  forBlocks(store.set.split.uniform, threads, stop, [&](std::size_t first, std::size_t n) {
    sampling::Pcg64 random(drawSeed(seed, kUniformDraws), first / kBlockPoints);
    for (std::size_t i = first; i < first + n; ++i) {
      double q[3];
      for (double& c : q) c = side * (random.uniform() - 0.5);
      store.putNormalised(i, q);
    }
  });
}

// The near-surface points of every sigma, after the uniform ones.
sampling::SampleFailure drawNearSurface(const sampling::TriangleMeshView& mesh,
                                        const OccupancyPlan& plan, std::uint64_t seed,
                                        int threads, double diagonal, const StopRequested& stop,
                                        const PointStore& store) {
  sampling::SampleFailure failure;
  const sampling::SurfaceSampler sampler = sampling::SurfaceSampler::build(mesh, threads, failure);
  if (failure) return failure;
  std::size_t base = store.set.split.uniform;
  for (std::size_t k = 0; k < plan.sigmas.size(); ++k) {
    const double spread = plan.sigmas[k] * diagonal;
    const std::size_t count = store.set.split.nearSurface[k];
    for (std::size_t start = 0; start < count && !(stop && stop()); start += kSurfacePiece) {
      const auto noisy = [&, at = base + start, start](
                             std::size_t first, std::span<const sampling::SurfaceSample> samples) {
        // The noise's streams by the block's place among the sigma's points.
        sampling::Pcg64 noise(drawSeed(seed, noiseDraws(k)),
                              (start + first) / sampling::SurfaceSampler::kBlockPoints);
        for (std::size_t j = 0; j < samples.size(); ++j) {
          double g[3], p[3];
          gaussians(noise, g);
          for (std::size_t c = 0; c < 3; ++c) p[c] = samples[j].position[c] + spread * g[c];
          store.putWorld(at + first + j, p);
        }
      };
      sampler.sample(std::min(kSurfacePiece, count - start),
                     drawSeed(seed, surfaceDraws(k, start / kSurfacePiece)), threads, noisy);
    }
    base += count;
  }
  return failure;
}

// The distances in pieces, so that a stop is seen within one piece's time.
sampling::SampleFailure signedDistances(const sampling::TriangleMeshView& mesh,
                                        std::span<const double> world, int threads,
                                        const StopRequested& stop, OccupancySet& set) {
  constexpr std::size_t kPiece = std::size_t{1} << 13;
  sampling::SampleFailure failure;
  const sampling::DistanceTree tree = sampling::DistanceTree::build(mesh, threads, failure);
  if (failure) return failure;
  std::vector<sampling::SurfacePoint> nearest(set.occupancies.size());
  for (std::size_t first = 0; first < nearest.size() && !(stop && stop()); first += kPiece) {
    const std::size_t n = std::min(kPiece, nearest.size() - first);
    failure = tree.nearest(world.subspan(3 * first, 3 * n),
                           std::span<sampling::SurfacePoint>(nearest).subspan(first, n), threads);
    if (failure) return failure;
  }
  set.sdf.resize(nearest.size());
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    const double d = nearest[i].distance / set.scale;
    set.sdf[i] = static_cast<float>(set.occupancies[i] ? -d : d);
  }
  return failure;
}

}  // namespace

OccupancySplit splitOccupancyCount(std::size_t count, double uniformShare, std::size_t sigmas) {
  OccupancySplit split;
  if (sigmas == 0) {
    split.uniform = count;
    return split;
  }
  MF_CHECK(uniformShare >= 0.0 && uniformShare <= 1.0);
  split.uniform = std::min(count, static_cast<std::size_t>(
                                      std::floor(static_cast<double>(count) * uniformShare)));
  const std::size_t rest = count - split.uniform;
  for (std::size_t k = 0; k < sigmas; ++k)
    split.nearSurface.push_back(rest / sigmas + (k < rest % sigmas ? 1 : 0));
  return split;
}

sampling::SampleFailure labelInside(const sampling::TriangleMeshView& mesh,
                                    std::span<const double> points,
                                    std::span<std::uint8_t> labels, int threads,
                                    const StopRequested& stop, sampling::MeshAnalysis* analysis) {
  sampling::PointQueryOptions options;
  options.threads = threads;
  options.stopRequested = stop;
  options.analysis = analysis;
  return sampling::classifyPoints(mesh, points, labels, options);
}

sampling::SampleFailure makeOccupancySet(const sampling::TriangleMeshView& mesh,
                                         const OccupancyPlan& plan, std::uint64_t seed,
                                         int threads, OccupancySet& set,
                                         const StopRequested& stop) {
  MF_CHECK_GE(plan.count, std::size_t{1});
  set = OccupancySet{};
  Box box{};
  if (!meshBox(mesh, box)) return {"the mesh has no triangles"};
  double diagonal2 = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    const double side = box.hi[k] - box.lo[k];
    set.loc[k] = box.lo[k] + 0.5 * side;
    set.scale = std::max(set.scale, side);
    diagonal2 += side * side;
  }
  if (!(set.scale > 0.0) || !std::isfinite(diagonal2))
    return {"the mesh's box has no size that doubles can hold (its longest side is " +
            std::to_string(set.scale) + ")"};
  set.split = splitOccupancyCount(plan.count, plan.uniformShare, plan.sigmas.size());
  set.points.resize(3 * plan.count);
  set.occupancies.resize(plan.count);
  std::vector<double> world(3 * plan.count);
  const PointStore store{set, world};
  drawUniform(plan, seed, threads, stop, store);
  sampling::SampleFailure failure;
  if (!plan.sigmas.empty())
    failure = drawNearSurface(mesh, plan, seed, threads, std::sqrt(diagonal2), stop, store);
  if (!failure)
    failure = labelInside(mesh, world, set.occupancies, threads, stop, &set.analysis);
  if (!failure && plan.sdf) failure = signedDistances(mesh, world, threads, stop, set);
  if (!failure && stop && stop()) failure = {"stopped on request"};
  if (failure) {
    set = OccupancySet{};
    return failure;
  }
  set.inside = static_cast<std::size_t>(std::count(set.occupancies.begin(), set.occupancies.end(), 1));
  return failure;
}

}  // namespace meshfill
