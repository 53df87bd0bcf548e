// Batch point queries: inside labels by the uniform sampler's rule, and signed distances.

#include "sampling/PointQueries.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/Check.h"
#include "sampling/TaskArena.h"

namespace sampling {
namespace {

// The first point with a non-finite coordinate, as a failure; empty when all are finite.
// Looked for on the threads of `threads`: a batch of millions is read once more in full.
SampleFailure checkFinite(std::span<const double> points, int threads, const char* what) {
  const std::size_t count = points.size() / 3;
  tbb::task_arena arena = arenaFor(threads);
  const std::size_t first = arena.execute([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, count, 16384), count,
        [&](const tbb::blocked_range<std::size_t>& r, std::size_t found) {
          for (std::size_t i = r.begin(); i < std::min(r.end(), found); ++i) {
            const double* p = &points[3 * i];
            if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return i;
          }
          return found;
        },
        [](std::size_t a, std::size_t b) { return std::min(a, b); });
  });
  if (first == count) return {};
  const double* p = &points[3 * first];
  char text[160];
  std::snprintf(text, sizeof text, "query point %zu (%g, %g, %g) has a non-finite coordinate; ",
                first, p[0], p[1], p[2]);
  return {text + std::string(what)};
}

// Runs body(first, last) over [0, count) in blocks of kQueryBlock on the options' threads,
// asking stopRequested before each block and reporting progress after it.
template <class Body>
SampleFailure forBlocks(std::size_t count, const PointQueryOptions& options, const Body& body) {
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> answered{0};
  tbb::task_arena arena = arenaFor(options.threads);
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, kQueryBlock),
        [&](const tbb::blocked_range<std::size_t>& r) {
          if (stopped.load(std::memory_order_relaxed)) return;
          if (options.stopRequested && options.stopRequested()) {
            stopped.store(true);
            return;
          }
          body(r.begin(), r.end());
          const std::size_t done = answered.fetch_add(r.size()) + r.size();
          if (options.progress) options.progress(done);
        },
        tbb::simple_partitioner());
  });
  if (stopped.load()) return {"stopped on request"};
  return {};
}

}  // namespace

SampleFailure classifyPoints(const TriangleMeshView& mesh, std::span<const double> points,
                             std::span<std::uint8_t> labels, const PointQueryOptions& options) {
  MF_CHECK_EQ(points.size(), 3 * labels.size());
  SampleFailure failure = checkFinite(points, options.threads, "no point was classified");
  if (failure) return failure;
  const std::size_t count = labels.size();
  // The grid is sized for the queries as for as many drawn points: enough cells that few
  // points need an exact test, few enough that the build stays a small share of the run.
  const InsideSampler sampler = InsideSampler::prepare(mesh, std::max<std::size_t>(count, 1),
                                                       options.threads, options.inside, failure);
  if (options.analysis) *options.analysis = sampler.analysis();
  if (failure) return failure;
  // The answers go to a buffer of their own first, so that a stopped run leaves `labels` as
  // it was.
  std::vector<std::uint8_t> answers(count);
  failure = forBlocks(count, options, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
      answers[i] = sampler.inside({points[3 * i], points[3 * i + 1], points[3 * i + 2]}) ? 1 : 0;
  });
  if (failure) return failure;
  std::copy(answers.begin(), answers.end(), labels.begin());
  return {};
}

SampleFailure surfaceDistances(const TriangleMeshView& mesh, std::span<const double> points,
                               std::span<SurfacePoint> out, std::span<std::uint8_t> inside,
                               const PointQueryOptions& options) {
  MF_CHECK_EQ(points.size(), 3 * out.size());
  MF_CHECK(inside.empty() || inside.size() == out.size());
  SampleFailure failure = checkFinite(points, options.threads, "no distance was measured");
  if (failure) return failure;
  const std::size_t count = out.size();
  const DistanceTree tree = DistanceTree::build(mesh, options.threads, failure);
  if (failure) return failure;
  std::vector<std::uint8_t> labels;
  if (!inside.empty()) {
    labels.resize(count);
    PointQueryOptions quiet = options;
    quiet.progress = nullptr;  // the distances, the larger share, are what progress counts
    failure = classifyPoints(mesh, points, labels, quiet);
    if (failure) return failure;
  }
  std::vector<SurfacePoint> answers(count);
  // The tree's batch query refuses points out of its reach before measuring any; blocks of it
  // leave room to stop between them. Each block is itself spread over every core, so the
  // blocks run one after another.
  constexpr std::size_t kDistanceBlock = 64 * kQueryBlock;
  for (std::size_t first = 0; first < count; first += kDistanceBlock) {
    if (options.stopRequested && options.stopRequested()) return {"stopped on request"};
    const std::size_t n = std::min(kDistanceBlock, count - first);
    failure = tree.nearest(points.subspan(3 * first, 3 * n),
                           std::span<SurfacePoint>(answers).subspan(first, n), options.threads);
    if (failure) {
      // The tree numbers the point within its block.
      return {"of the points from " + std::to_string(first) + ": " + failure.message};
    }
    if (options.progress) options.progress(first + n);
  }
  if (!inside.empty()) {
    for (std::size_t i = 0; i < count; ++i)
      if (labels[i]) answers[i].distance = -answers[i].distance;
    std::copy(labels.begin(), labels.end(), inside.begin());
  }
  std::copy(answers.begin(), answers.end(), out.begin());
  return {};
}

}  // namespace sampling
