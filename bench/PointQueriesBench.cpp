// Inside queries of many points: classifyPoints (the uniform sampler's rule, its grid built for
// the queries, the build counted) against CGAL's Side_of_triangle_mesh (ray parity over an AABB
// tree, exact predicates) one point at a time on one thread, on closed tori of about 10^4 and
// 10^5 triangles; against the direct generalized winding-number sum over every triangle on the
// same tori with holes; and on every core against one thread.
//
// The queries are uniform in the mesh's box grown by a tenth on each side. The slow baselines
// answer a sample of the queries, its rate taken as theirs. Each round times the runs right
// after one another, and the ratios are medians over the rounds. The answers are compared on
// the sample ("disagreements": points labelled otherwise than CGAL's side, or the direct sum's
// side of 1/2).

#include "BenchRatio.h"
#include "BenchSupport.h"
#include "ExactInside.h"
#include "TestMeshes.h"
#include "sampling/FastWindingNumber.h"
#include "sampling/PointQueries.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::FlatMesh;
using bench::median;
using bench::since;

constexpr std::size_t kQueries = 1'000'000;
constexpr std::size_t kCgalQueries = 20'000;
constexpr std::size_t kDirectQueries = 300;
constexpr int kRounds = 5;

struct MeshCase {
  const char* name;
  const char* label;
  bool open;
  int around, across;
};

const MeshCase kCases[] = {
    {"BM_Contains/closed_torus/10k", "closed torus, 10k triangles", false, 100, 50},
    {"BM_Contains/closed_torus/100k", "closed torus, 100k triangles", false, 316, 158},
    {"BM_Contains/open_torus/10k", "torus with holes, 10k triangles", true, 100, 50},
    {"BM_Contains/open_torus/100k", "torus with holes, 100k triangles", true, 316, 158},
};

// The torus, or without every 97th triangle: holes apart from one another.
testmesh::TriMesh makeMesh(const MeshCase& c) {
  testmesh::TriMesh mesh = testmesh::torus(MPoint(0, 0, 0), 0.35, 0.15, c.around, c.across);
  if (!c.open) return mesh;
  testmesh::TriMesh open{mesh.vertices, {}};
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t)
    if (t % 97 != 40) open.triangles.push_back(mesh.triangles[t]);
  return open;
}

std::vector<double> boxQueries(const FlatMesh& mesh) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
    lo[v % 3] = std::min(lo[v % 3], mesh.positions[v]);
    hi[v % 3] = std::max(hi[v % 3], mesh.positions[v]);
  }
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> unit(-0.1, 1.1);
  std::vector<double> points(3 * kQueries);
  for (std::size_t k = 0; k < points.size(); ++k)
    points[k] = lo[k % 3] + unit(random) * (hi[k % 3] - lo[k % 3]);
  return points;
}

void runCase(benchmark::State& state, const MeshCase& c) {
  const testmesh::TriMesh mesh = makeMesh(c);
  const FlatMesh flat(mesh);
  const std::vector<double> points = boxQueries(flat);
  std::optional<testmesh::ExactInside> exact;
  if (!c.open) exact.emplace(mesh);
  const std::size_t baselineCount = c.open ? kDirectQueries : kCgalQueries;
  std::vector<std::uint8_t> one(kQueries), all(kQueries);
  std::vector<std::uint8_t> baseline(baselineCount);
  std::vector<double> xBaseline, speedup;
  double oneSeconds = 0.0, allSeconds = 0.0, baselineSeconds = 0.0;
  sampling::PointQueryOptions single, every;
  single.threads = 1;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    MF_CHECK(!sampling::classifyPoints(flat.view(), points, one, single));
    const double oneHere = since(start);
    start = Clock::now();
    for (std::size_t i = 0; i < baselineCount; ++i) {
      const double* p = &points[3 * i];
      baseline[i] = c.open ? sampling::FastWindingNumber::direct(flat.view(), {p[0], p[1], p[2]}) > 0.5
                           : exact->inside(MPoint(p[0], p[1], p[2]));
    }
    const double baselineHere = since(start);
    start = Clock::now();
    MF_CHECK(!sampling::classifyPoints(flat.view(), points, all, every));
    const double allHere = since(start);
    oneSeconds += oneHere;
    allSeconds += allHere;
    baselineSeconds += baselineHere;
    const double perPoint = oneHere / static_cast<double>(kQueries);
    xBaseline.push_back(baselineHere / static_cast<double>(baselineCount) / perPoint);
    speedup.push_back(oneHere / allHere);
  }
  MF_CHECK(one == all);
  std::size_t disagreements = 0, inside = 0;
  for (std::size_t i = 0; i < baselineCount; ++i) disagreements += one[i] != baseline[i];
  for (const std::uint8_t label : one) inside += label;
  const double runs = static_cast<double>(state.iterations());
  state.counters["x_baseline"] = median(xBaseline);
  state.counters["speedup_all"] = median(speedup);
  state.counters["queries/s"] = static_cast<double>(kQueries) * runs / oneSeconds;
  state.counters["all cores queries/s"] = static_cast<double>(kQueries) * runs / allSeconds;
  state.counters[c.open ? "direct sum queries/s" : "cgal queries/s"] =
      static_cast<double>(baselineCount) * runs / baselineSeconds;
  state.counters["disagreements"] = static_cast<double>(disagreements);
  state.counters["inside share"] = static_cast<double>(inside) / static_cast<double>(kQueries);
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

const bool kRegistered = [] {
  for (const MeshCase& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRounds);
    const std::string label = c.label;
    bench::reportRatio(c.open ? "contains / direct winding-number sum, one thread, queries/s, " +
                                    label
                              : "contains / CGAL's Side_of_triangle_mesh, one thread, "
                                "queries/s, " + label,
                       c.name, "x_baseline", c.open ? 100.0 : 20.0);
    bench::reportRatio("contains, all cores / one thread, queries/s, " + label, c.name,
                       "speedup_all", 6.0);
  }
  return true;
}();

}  // namespace
