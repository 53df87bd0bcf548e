// Area-uniform surface sampling: triangles picked by binary search in the running sums of their
// areas (a triangle whose corners lie exactly on a line, by the exact orientation test, counts
// as having none), positions uniform in the triangle by reflecting the unit square's upper half
// onto its lower half (Turk, "Generating Random Points in Triangles", Graphics Gems I).

#include "sampling/SurfaceSampler.h"

#include "sampling/ExactPredicates.h"
#include "sampling/TaskArena.h"

#include <common/Check.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

namespace sampling {
namespace {

// |n|, its components scaled by the largest first, so that a triangle of 10^-100 or 10^100
// has its area rather than one of 0 or infinity from squares beyond doubles.
double length(const double n[3]) {
  const double largest = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
  if (!(largest > 0.0) || !std::isfinite(largest)) return largest;
  const double x = n[0] / largest, y = n[1] / largest, z = n[2] / largest;
  return largest * std::sqrt(x * x + y * y + z * z);
}

}  // namespace

SurfaceSampler SurfaceSampler::build(const TriangleMeshView& mesh, int threads,
                                     SampleFailure& failure) {
  failure = {};
  SurfaceSampler sampler;
  const std::size_t count = mesh.triangles.size() / 3;
  if (count == 0) {
    failure = {"the mesh has no triangles, so it has no surface to sample"};
    return sampler;
  }
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    failure = {"the mesh has " + std::to_string(count) +
               " triangles; the surface sampler takes at most 2147483647"};
    return sampler;
  }
  const std::size_t vertexCount = mesh.positions.size() / 3;
  std::vector<double> areas(count);
  std::atomic<std::size_t> firstBad{count};
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t) {
        const double* c[3];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
          const int index = mesh.triangles[3 * t + static_cast<std::size_t>(k)];
          MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertexCount);
          c[k] = mesh.positions.data() + 3 * static_cast<std::size_t>(index);
          for (int i = 0; i < 3; ++i) finite = finite && std::isfinite(c[k][i]);
        }
        if (!finite) {
          std::size_t seen = firstBad.load();
          while (t < seen && !firstBad.compare_exchange_weak(seen, t)) {
          }
          continue;
        }
        const double ab[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
        const double ac[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
        const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                             ab[0] * ac[1] - ab[1] * ac[0]};
        // Corners exactly on a line give no area, whatever the rounding of the cross product.
        const bool flat = exact::planeSide(c[0], c[1], c[2], c[0]) == 0;
        areas[t] = flat ? 0.0 : 0.5 * length(n);
      }
    });
  });
  if (firstBad.load() != count) {
    failure = {"triangle " + std::to_string(firstBad.load()) +
               " has a vertex with a non-finite coordinate; the surface was not sampled"};
    return sampler;
  }
  sampler.cumulative_.resize(count);
  double sum = 0.0;
  for (std::size_t t = 0; t < count; ++t) {
    if (areas[t] > 0.0) sampler.lastWithArea_ = t;
    sum += areas[t];
    sampler.cumulative_[t] = sum;
  }
  if (!(sum > 0.0)) {
    failure = {"the mesh's " + std::to_string(count) +
               " triangles have no area, so there is no surface to sample"};
    sampler.cumulative_.clear();
    return sampler;
  }
  if (!std::isfinite(sum)) {
    failure = {"the mesh's surface area overflows a double; scale the mesh down to sample it"};
    sampler.cumulative_.clear();
    return sampler;
  }
  sampler.positions_ = mesh.positions;
  sampler.triangles_ = mesh.triangles;
  return sampler;
}

SurfaceSample SurfaceSampler::draw(Pcg64& random) const {
  // The first sum above the fraction: a triangle without area has the sum of the one before
  // it, which is not above the fraction when that one's is not.
  const double target = random.uniform() * cumulative_.back();
  auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
  const std::size_t t = found == cumulative_.end()
                            ? lastWithArea_
                            : static_cast<std::size_t>(found - cumulative_.begin());
  double u = random.uniform(), v = random.uniform();
  if (u + v > 1.0) {
    u = 1.0 - u;
    v = 1.0 - v;
  }
  const double* c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = positions_.data() +
           3 * static_cast<std::size_t>(triangles_[3 * t + static_cast<std::size_t>(k)]);
  SurfaceSample s;
  const double w = 1.0 - u - v;
  for (int i = 0; i < 3; ++i) s.position[i] = w * c[0][i] + u * c[1][i] + v * c[2][i];
  const double ab[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
  const double ac[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
  const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                       ab[0] * ac[1] - ab[1] * ac[0]};
  const double size = length(n);
  for (int i = 0; i < 3; ++i) s.normal[i] = n[i] / size;
  s.triangle = static_cast<std::uint32_t>(t);
  return s;
}

void SurfaceSampler::sample(std::size_t count, std::uint64_t seed, int threads,
                            const Sink& sink) const {
  MF_CHECK(!cumulative_.empty());
  if (count == 0) return;
  const std::size_t blockCount = (count + kBlockPoints - 1) / kBlockPoints;
  tbb::enumerable_thread_specific<std::vector<SurfaceSample>> buffers;
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blockCount, 1), [&](const auto& r) {
      std::vector<SurfaceSample>& samples = buffers.local();
      for (std::size_t block = r.begin(); block != r.end(); ++block) {
        const std::size_t first = block * kBlockPoints;
        const std::size_t wanted = std::min(kBlockPoints, count - first);
        Pcg64 random(seed, block);
        samples.resize(wanted);
        for (SurfaceSample& s : samples) s = draw(random);
        sink(first, samples);
      }
    });
  });
}

SampleFailure sampleSurface(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<SurfaceSample>& samples) {
  SampleFailure failure;
  const SurfaceSampler sampler = SurfaceSampler::build(mesh, threads, failure);
  if (failure) {
    samples.clear();
    return failure;
  }
  samples.resize(count);
  sampler.sample(count, seed, threads, [&](std::size_t first, std::span<const SurfaceSample> s) {
    std::copy(s.begin(), s.end(), samples.begin() + static_cast<std::ptrdiff_t>(first));
  });
  return {};
}

}  // namespace sampling
