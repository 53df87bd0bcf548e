#pragma once
// Uniform sampling of a triangle mesh's surface: exactly the asked number of independent points,
// uniform over the surface's area, each with its triangle's unit normal.
//
// A point picks its triangle with chance in proportion to its area (a binary search of a random
// fraction of the total in the running sums of the areas, so a triangle without area is never
// picked), then a uniform position in it (two uniform numbers, reflected into the triangle when
// they fall beyond its diagonal). The normal is the triangle's by its winding: (b - a) x (c - a),
// made unit.
//
// As for the uniform interior sampler, work is split into fixed blocks of points, each drawing
// from its own stream of the seed (Pcg64 with the block number as stream), so the points depend
// on the seed and not on the number of threads.

#include "sampling/Pcg64.h"
#include "sampling/UniformSampler.h"  // TriangleMeshView, SampleFailure

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sampling {

struct SurfaceSample {
  double position[3];
  double normal[3];
  std::uint32_t triangle;
  friend bool operator==(const SurfaceSample&, const SurfaceSample&) = default;
};

// The running sums of a mesh's triangle areas. Holds views of the mesh: the mesh must outlive
// the sampler.
class SurfaceSampler {
public:
  // Fails, and gives an empty sampler, on a mesh without triangles, with more than 2^31 - 1 of
  // them, with a non-finite coordinate in a vertex a triangle uses, or whose triangles have no
  // area in all (or so much that it does not fit a double).
  // Preconditions: `mesh` as TriangleMeshView says.
  static SurfaceSampler build(const TriangleMeshView& mesh, int threads, SampleFailure& failure);

  // Writes `count` samples to `sink` in blocks of kBlockPoints (the last one shorter): for each
  // block, sink(index of its first sample, its samples), called from the worker threads, each
  // block once. The same seed gives the same samples in the same places for any `threads`.
  // Precondition: the sampler was built without failure.
  using Sink = std::function<void(std::size_t first, std::span<const SurfaceSample> samples)>;
  void sample(std::size_t count, std::uint64_t seed, int threads, const Sink& sink) const;

  static constexpr std::size_t kBlockPoints = 4096;

  double area() const { return cumulative_.empty() ? 0.0 : cumulative_.back(); }

private:
  SurfaceSample draw(Pcg64& random) const;

  std::span<const double> positions_;
  std::span<const int> triangles_;
  // cumulative_[t]: the areas of triangles 0 to t, summed in order on one thread, so that the
  // sums, and with them the picks, are the same whatever the threads.
  std::vector<double> cumulative_;
  // The last triangle with area: the pick when rounding takes the fraction to the total.
  std::size_t lastWithArea_ = 0;
};

// Builds the sampler and draws `count` samples into `samples` (resized to `count`). A mesh
// without area gives no samples and the failure.
SampleFailure sampleSurface(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<SurfaceSample>& samples);

}  // namespace sampling
