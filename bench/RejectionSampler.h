#pragma once
// Rejection sampling with an exact inside test, the textbook way to fill a closed mesh with
// uniform points: draw uniform points in the mesh's bounding box and keep those inside. The
// inside test is CGAL's Side_of_triangle_mesh (ray parity over an AABB tree, with exact
// predicates on inexact constructions); it is the benchmarks' yardstick for the ray sampler.
// CGAL stays behind this header, so only one file of the benchmark compiles it.

#include "TestMeshes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

class RejectionSampler {
public:
  // Copies `mesh` into CGAL's mesh type. Precondition: `mesh` is closed, consistently wound
  // and has at least one triangle.
  explicit RejectionSampler(const testmesh::TriMesh& mesh);
  ~RejectionSampler();
  RejectionSampler(const RejectionSampler&) = delete;
  RejectionSampler& operator=(const RejectionSampler&) = delete;

  // Builds the inside test (its AABB tree) afresh; returns the seconds it took.
  double buildInsideTest();
  // Empties `points`, then draws uniform points in the mesh's bounding box from a generator
  // seeded with `seed` and appends those inside until `points` holds `count`. Returns the
  // number of points drawn. Precondition: buildInsideTest ran.
  std::size_t sample(std::size_t count, std::uint32_t seed,
                     std::vector<std::array<double, 3>>& points) const;
  // Frees the inside test.
  void releaseInsideTest();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
