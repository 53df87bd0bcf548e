// Point-to-surface distance: the distance tree against CGAL's AABB tree (its distance queries
// accelerated, closest point and primitive per query), on one thread, and the tree on every
// core against itself on one, on a sphere and a torus of about 10^4 and 10^5 triangles.
//
// The tree's batches sort their points in Morton order before the search; CGAL is timed on the
// points as given (what its caller gets) and on the same order (the search alone).
//
// The queries are those of a distance or occupancy training set: half near the surface
// (surface samples moved by Gaussian noise of a hundredth of the box's diagonal), half uniform
// in the box grown by a tenth on each side. Each round times the three right after one another
// and the ratios are medians over the rounds (the shared machine's speed drifts over seconds).
// The builds are timed apart ("tree build ms", "cgal build ms"), and the answers compared
// ("max difference": the largest |distance - CGAL's| over the diagonal).

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"
#include "sampling/SurfaceDistance.h"
#include "sampling/SurfaceSampler.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <benchmark/benchmark.h>
#include <common/Check.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::median;
using bench::FlatMesh;

using bench::Clock;
using bench::since;

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Primitive =
    CGAL::AABB_triangle_primitive<Kernel, std::vector<Kernel::Triangle_3>::const_iterator>;
using CgalTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

constexpr std::size_t kQueries = 100'000;
constexpr int kRounds = 5;

struct MeshCase {
  const char* name;
  const char* label;
  bool torus;
  int around, across;
};

const MeshCase kCases[] = {
    {"BM_Distance/sphere/10k", "sphere, 10k triangles", false, 71, 71},
    {"BM_Distance/sphere/100k", "sphere, 100k triangles", false, 224, 224},
    {"BM_Distance/torus/10k", "torus, 10k triangles", true, 100, 50},
    {"BM_Distance/torus/100k", "torus, 100k triangles", true, 316, 158},
};

std::vector<double> trainingQueries(const FlatMesh& mesh, double lo[3], double hi[3]) {
  std::vector<sampling::SurfaceSample> surface;
  MF_CHECK(!sampling::sampleSurface(mesh.view(), kQueries / 2, 17, 0, surface));
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  std::mt19937_64 random(23);
  std::normal_distribution<double> noise(0.0, 0.01 * diagonal);
  std::uniform_real_distribution<double> unit(-0.1, 1.1);
  std::vector<double> points;
  points.reserve(3 * kQueries);
  for (const sampling::SurfaceSample& s : surface)
    for (const double x : s.position) points.push_back(x + noise(random));
  while (points.size() < 3 * kQueries)
    for (int i = 0; i < 3; ++i) points.push_back(lo[i] + unit(random) * (hi[i] - lo[i]));
  return points;
}

// The points in Morton order over their box, as the tree's batches visit them: CGAL given
// the same order is the like-for-like baseline of the search itself.
std::vector<double> mortonOrdered(const std::vector<double>& points, const double lo[3],
                                  const double hi[3]) {
  const auto spread = [](std::uint64_t x) {
    std::uint64_t out = 0;
    for (int bit = 0; bit < 10; ++bit) out |= ((x >> bit) & 1u) << (3 * bit);
    return out;
  };
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  for (std::size_t k = 0; k < points.size() / 3; ++k) {
    std::uint64_t code = 0;
    for (int i = 0; i < 3; ++i) {
      const double extent = 1.2 * (hi[i] - lo[i]);
      const double cell = std::clamp(
          (points[3 * k + static_cast<std::size_t>(i)] - (lo[i] - 0.1 * (hi[i] - lo[i]))) /
              extent * 1023.0,
          0.0, 1023.0);
      code |= spread(static_cast<std::uint64_t>(cell)) << i;
    }
    keys.emplace_back(code, k);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<double> out;
  out.reserve(points.size());
  for (const auto& key : keys) {
    const double* p = &points[3 * key.second];
    out.insert(out.end(), p, p + 3);
  }
  return out;
}

void runCase(benchmark::State& state, const MeshCase& c) {
  const testmesh::TriMesh mesh =
      c.torus ? testmesh::torus(MPoint(0, 0, 0), 0.35, 0.15, c.around, c.across)
              : testmesh::sphere(MPoint(0, 0, 0), 0.5, c.around, c.across);
  const FlatMesh flat(mesh);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (std::size_t v = 0; v < flat.positions.size(); ++v) {
    lo[v % 3] = std::min(lo[v % 3], flat.positions[v]);
    hi[v % 3] = std::max(hi[v % 3], flat.positions[v]);
  }
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const std::vector<double> points = trainingQueries(flat, lo, hi);
  const std::vector<double> ordered = mortonOrdered(points, lo, hi);

  std::vector<Kernel::Triangle_3> triangles;
  for (const auto& t : mesh.triangles) {
    const MPoint &a = mesh.vertices[static_cast<std::size_t>(t[0])],
                 &b = mesh.vertices[static_cast<std::size_t>(t[1])],
                 &d = mesh.vertices[static_cast<std::size_t>(t[2])];
    triangles.emplace_back(Kernel::Point_3(a.x, a.y, a.z), Kernel::Point_3(b.x, b.y, b.z),
                           Kernel::Point_3(d.x, d.y, d.z));
  }
  std::vector<sampling::SurfacePoint> one(kQueries), all(kQueries);
  std::vector<double> cgal(kQueries);
  std::vector<double> xCgal, xCgalOrdered, speedup;
  double treeBuild = 0.0, cgalBuild = 0.0, oneSeconds = 0.0, cgalSeconds = 0.0, allSeconds = 0.0;
  double cgalOrderedSeconds = 0.0;
  const auto cgalQueries = [&](const CgalTree& cgalTree, const std::vector<double>& queries) {
    for (std::size_t i = 0; i < kQueries; ++i) {
      const Kernel::Point_3 q(queries[3 * i], queries[3 * i + 1], queries[3 * i + 2]);
      const auto nearest = cgalTree.closest_point_and_primitive(q);
      cgal[i] = std::sqrt(CGAL::squared_distance(q, nearest.first));
    }
  };
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    sampling::SampleFailure failure;
    const sampling::DistanceTree tree = sampling::DistanceTree::build(flat.view(), 1, failure);
    MF_CHECK(!failure);
    treeBuild += since(start);
    start = Clock::now();
    CgalTree cgalTree(triangles.begin(), triangles.end());
    cgalTree.accelerate_distance_queries();
    cgalBuild += since(start);

    start = Clock::now();
    MF_CHECK(!tree.nearest(points, one, 1));
    const double oneHere = since(start);
    start = Clock::now();
    cgalQueries(cgalTree, ordered);
    const double cgalOrderedHere = since(start);
    start = Clock::now();
    cgalQueries(cgalTree, points);
    const double cgalHere = since(start);
    start = Clock::now();
    MF_CHECK(!tree.nearest(points, all, 0));
    const double allHere = since(start);
    oneSeconds += oneHere;
    cgalSeconds += cgalHere;
    allSeconds += allHere;
    cgalOrderedSeconds += cgalOrderedHere;
    xCgal.push_back(cgalHere / oneHere);
    xCgalOrdered.push_back(cgalOrderedHere / oneHere);
    speedup.push_back(oneHere / allHere);
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < kQueries; ++i) {
    MF_CHECK(one[i] == all[i]);
    worst = std::max(worst, std::fabs(one[i].distance - cgal[i]) / diagonal);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["x_cgal"] = median(xCgal);
  state.counters["x_cgal_morton"] = median(xCgalOrdered);
  state.counters["cgal morton queries/s"] = kQueries * runs / cgalOrderedSeconds;
  state.counters["speedup_all"] = median(speedup);
  state.counters["tree queries/s"] = kQueries * runs / oneSeconds;
  state.counters["cgal queries/s"] = kQueries * runs / cgalSeconds;
  state.counters["all cores queries/s"] = kQueries * runs / allSeconds;
  state.counters["tree build ms"] = 1e3 * treeBuild / runs;
  state.counters["cgal build ms"] = 1e3 * cgalBuild / runs;
  state.counters["max difference"] = worst;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

const bool kRegistered = [] {
  for (const MeshCase& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRounds);
    const std::string label = c.label;
    bench::reportRatio("distance tree / CGAL's AABB tree, one thread, queries/s, " + label,
                       c.name, "x_cgal", 3.0);
    bench::reportRatio("distance tree / CGAL's AABB tree given the points in the tree's "
                       "Morton order, one thread, queries/s, " + label,
                       c.name, "x_cgal_morton");
    bench::reportRatio("distance tree, all cores / one thread, queries/s, " + label, c.name,
                       "speedup_all", 6.0);
  }
  return true;
}();

}  // namespace
