// The winding-number sampler and the fast winding number, each beside a baseline measured in
// the same run:
//
// - the winding-number sampler on an open mesh (a UV sphere 1 unit across, of about 10^4 and
//   10^5 triangles, with 0.1 %, 1 % or 5 % of its triangles removed, spread over it, as holes,
//   the way a scan has them; with 10 removed; and with a cap cut off, one long hole loop,
//   alone and beside small holes) against the
//   uniform sampler (InteriorGrid) on the same sphere closed, N = 10^6 points, build included,
//   on one thread and on every core; each ratio is the median over the rounds of runs made one
//   right after the other (the shared machine's speed drifts over seconds);
// - the fast winding number's queries per second (beta 2) against the direct sum over every
//   triangle, at uniform points of the mesh's box grown by a tenth on each side.
//
// The last round's open points are held to the direct sum on a sample of them: the share with
// a winding number at or below 1/2 ("below half %").

#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"
#include "sampling/FastWindingNumber.h"
#include "sampling/UniformSampler.h"
#include "sampling/WindingSampler.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::median;

using bench::Clock;
using bench::since;

constexpr std::size_t kCount = 1'000'000;
constexpr int kRounds = 5;

struct MeshCase {
  const char* name;
  const char* label;
  int rings;  // and as many segments
  std::size_t removeEvery;  // one triangle in this many removed (0: none)
  // Triangles whose centroids lie above this height (of the sphere 1 unit across) removed as
  // well: a cap cut off, one long hole loop of `rings` edges (1: none).
  double capAbove = 1.0;
};

const MeshCase kCases[] = {
    {"BM_Winding/sphere/10k/holes:100", "sphere, 1 unit, 10k triangles, 1 % removed", 71, 100},
    {"BM_Winding/sphere/100k/holes:1000", "sphere, 1 unit, 100k triangles, 1 % removed", 224,
     100},
    {"BM_Winding/sphere/100k/holes:100", "sphere, 1 unit, 100k triangles, 0.1 % removed", 224,
     1000},
    {"BM_Winding/sphere/100k/holes:5000", "sphere, 1 unit, 100k triangles, 5 % removed", 224,
     20},
    {"BM_Winding/sphere/10k/holes:10", "sphere, 1 unit, 10k triangles, 10 removed", 71, 1000},
    {"BM_Winding/sphere/100k/holes:10", "sphere, 1 unit, 100k triangles, 10 removed", 224,
     10000},
    {"BM_Winding/sphere/100k/cap", "sphere, 1 unit, 100k triangles, a cap cut off (one loop of "
     "224 edges)", 224, 0, 0.4},
    {"BM_Winding/sphere/100k/cap+holes:100", "sphere, 1 unit, 100k triangles, a cap cut off and "
     "0.1 % removed", 224, 1000, 0.4},
};

struct FlatMesh {
  std::vector<double> positions;
  std::vector<int> triangles;
  explicit FlatMesh(const testmesh::TriMesh& mesh, std::size_t removeEvery = 0,
                    double capAbove = 1.0) {
    for (const MPoint& p : mesh.vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
      const auto& corners = mesh.triangles[t];
      double z = 0.0;
      for (const int v : corners) z += mesh.vertices[static_cast<std::size_t>(v)].z / 3.0;
      if (removeEvery != 0 && t % removeEvery == removeEvery / 2) continue;
      if (z > capAbove) continue;
      triangles.insert(triangles.end(), corners.begin(), corners.end());
    }
  }
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
};

std::vector<sampling::UniformPoint> points;

void collect(std::size_t first, std::span<const sampling::UniformPoint> block) {
  std::copy(block.begin(), block.end(), points.begin() + static_cast<std::ptrdiff_t>(first));
}

// Seconds for kCount points on `threads` threads (0: every core), build included.
double timeOpen(const FlatMesh& mesh, int threads, std::uint64_t seed) {
  const Clock::time_point start = Clock::now();
  sampling::SampleFailure failure;
  const sampling::WindingGrid grid =
      sampling::WindingGrid::buildFor(mesh.view(), kCount, threads, failure);
  MF_CHECK(!failure);
  points.resize(kCount);
  failure = grid.sample(kCount, seed, threads, collect);
  MF_CHECK(!failure);
  return since(start);
}

double timeClosed(const FlatMesh& mesh, int threads, std::uint64_t seed) {
  const Clock::time_point start = Clock::now();
  sampling::SampleFailure failure;
  const sampling::InteriorGrid grid =
      sampling::InteriorGrid::buildFor(mesh.view(), kCount, threads, failure);
  MF_CHECK(!failure);
  points.resize(kCount);
  failure = grid.sample(kCount, seed, threads, collect);
  MF_CHECK(!failure);
  return since(start);
}

void runCase(benchmark::State& state, const MeshCase& c) {
  const testmesh::TriMesh sphere = testmesh::sphere(MPoint(0, 0, 0), 0.5, c.rings, c.rings);
  const FlatMesh closed(sphere), open(sphere, c.removeEvery, c.capAbove);
  std::vector<double> oneThread, allCores;
  double openOne = 0.0, closedOne = 0.0, openAll = 0.0, closedAll = 0.0;
  std::uint64_t seed = 10;
  for (auto _ : state) {
    ++seed;
    const double co = timeClosed(closed, 1, seed), oo = timeOpen(open, 1, seed);
    const double ca = timeClosed(closed, 0, seed), oa = timeOpen(open, 0, seed);
    closedOne += co, openOne += oo, closedAll += ca, openAll += oa;
    oneThread.push_back(co / oo);
    allCores.push_back(ca / oa);
  }
  const double runs = static_cast<double>(state.iterations());
  {
    // Where the open mesh's time goes, on one thread: the grid's build, and its cells' kinds.
    const Clock::time_point start = Clock::now();
    sampling::SampleFailure failure;
    const sampling::WindingGrid grid =
        sampling::WindingGrid::buildFor(open.view(), kCount, 1, failure);
    state.counters["open build ms 1 thread"] = 1e3 * since(start);
    const std::array<int, 3> cells = grid.cells();
    const double all = static_cast<double>(cells[0]) * cells[1] * cells[2];
    state.counters["cells"] = all;
    state.counters["inside cells %"] = 100.0 * static_cast<double>(grid.insideCells()) / all;
    state.counters["crossed cells %"] = 100.0 * static_cast<double>(grid.crossedCells()) / all;
    state.counters["tested cells %"] = 100.0 * static_cast<double>(grid.testedCells()) / all;
  }
  state.counters["open points/s 1 thread"] = kCount * runs / openOne;
  state.counters["closed points/s 1 thread"] = kCount * runs / closedOne;
  state.counters["open points/s all cores"] = kCount * runs / openAll;
  state.counters["closed points/s all cores"] = kCount * runs / closedAll;
  state.counters["open_vs_closed_1"] = median(oneThread);
  state.counters["open_vs_closed_all"] = median(allCores);

  // The queries: the tree against the direct sum.
  const sampling::FastWindingNumber fast = sampling::FastWindingNumber::build(open.view());
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-0.55, 0.55);
  std::vector<std::array<double, 3>> queries(20000);
  for (auto& q : queries) q = {coordinate(random), coordinate(random), coordinate(random)};
  double sum = 0.0;
  Clock::time_point start = Clock::now();
  for (const auto& q : queries) sum += fast(q);
  const double fastRate = static_cast<double>(queries.size()) / since(start);
  const std::size_t directCount = c.rings > 100 ? 200 : 2000;
  start = Clock::now();
  for (std::size_t n = 0; n < directCount; ++n)
    sum += sampling::FastWindingNumber::direct(open.view(), queries[n]);
  const double directRate = static_cast<double>(directCount) / since(start);
  benchmark::DoNotOptimize(sum);
  state.counters["fast queries/s"] = fastRate;
  state.counters["direct queries/s"] = directRate;
  state.counters["fast_vs_direct"] = fastRate / directRate;

  // The last open run's points, every 500th, by the direct sum.
  timeOpen(open, 0, seed);
  double below = 0.0, tested = 0.0;
  for (std::size_t n = 0; n < points.size(); n += 500, tested += 1.0) {
    const sampling::UniformPoint& p = points[n];
    below += sampling::FastWindingNumber::direct(open.view(), {p.x, p.y, p.z}) <= 0.5;
  }
  state.counters["below half %"] = 100.0 * below / tested;
  state.counters["triangles"] = static_cast<double>(open.triangles.size() / 3);
}

const bool kRegistered = [] {
  for (const MeshCase& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRounds);
    const std::string label = c.label;
    bench::reportRatio("winding-number sampler on the open mesh / uniform sampler on it closed, "
                       "one thread, points/s (build included), N = 10^6, " + label,
                       c.name, "open_vs_closed_1", 1.0 / 3.0);
    bench::reportRatio("winding-number sampler on the open mesh / uniform sampler on it closed, "
                       "every core, points/s (build included), N = 10^6, " + label,
                       c.name, "open_vs_closed_all", 1.0 / 3.0);
    if (c.removeEvery == 100 && c.capAbove >= 1.0) {
      bench::reportRatio("fast winding number / direct sum, queries/s, " + label, c.name,
                         "fast_vs_direct", c.rings > 100 ? 100.0 : 0.0);
    }
  }
  return true;
}();

}  // namespace
