// The uniform sampler at N = 10^6, its grid's build included, beside baselines measured in the
// same run on the same mesh (a sphere and a torus 1 unit across, of about 10^3, 10^4, 10^5 and
// 10^6 triangles):
//
// - rejection sampling with an exact inside test (RejectionSampler.h), on one thread: its rate
//   is N over (building the inside test + 10 x the time for 10^5 points), as in
//   RayFillerBench.cpp;
// - RayFiller's outSamples through the graph, against UniformFiller's through the graph on one
//   thread (the process's pool capped to one);
// - the sampler on one thread against 2 and 8 threads (threads beyond the machine's cores run
//   by turns; the machine the README's figures come from is shared, so 8 threads there show
//   what the cores it gives allow);
//
// (those three ratios are medians over the rounds, each round's from runs made one right after
// the other: the shared machine's memory speed drifts by up to twice over tens of seconds, and
// runs taken apart carry that drift into their ratio);
// - the time to the first point of a 10^6-point request on one thread (the build and the first
//   block of points) against the rejection sampler's (building its inside test and drawing
//   until the first point is kept);
// - VoxelFiller's outSamples through the graph at 32 x 32 x 32 voxels (the voxelization
//   included, on OpenGL when there is a context), as `meshfill voxel -r 32` runs it: its
//   points/s, the share of every tenth of its points outside the mesh ("voxel outside %") and
//   the chi-square p-value of its counts over 16^3 cells ("voxel p 16^3"); RayFiller's last
//   points are held to the same two ("ray outside %", "ray p 16^3").
//
// The last run's 10^6 points are checked too: the count, the points outside by CGAL's exact
// test (counter "outside", 0 expected), and the chi-square p-values of their counts over 8^3
// and 16^3 cells against the cells' inside volumes ("p 8^3", "p 16^3"), beside the rejection
// sampler's 10^5 points over 16^3 cells ("rejection p 16^3").

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"
#include "FillerGraph.h"
#include "RejectionSampler.h"
#include "ExactInside.h"
#include "TestMeshes.h"
#include "Uniformity.h"
#include "sampling/InsideRule.h"
#include "sampling/RayFiller.h"
#include "sampling/UniformFiller.h"
#include "sampling/UniformSampler.h"
#include "sampling/VoxelFiller.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>
#include <host/Crt.h>
#include <host/GLContext.h>
#include <maya/MFnNumericData.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::FlatMesh;

using bench::Clock;
using bench::since;

constexpr int kCount = 1'000'000;
constexpr std::size_t kRejectionCount = 100'000;
constexpr int kIterations = 5;
constexpr int kVoxelResolution = 32;

struct MeshCase {
  const char* name;
  const char* label;
  bool torus;
  // The sphere's rings and segments, or the torus's segments around and across.
  int around, across;
  bool million;
};

const MeshCase kCases[] = {
    {"BM_Uniform/sphere/1u/1k", "sphere, 1 unit, 1k triangles", false, 23, 23, false},
    {"BM_Uniform/sphere/1u/10k", "sphere, 1 unit, 10k triangles", false, 71, 71, false},
    {"BM_Uniform/sphere/1u/100k", "sphere, 1 unit, 100k triangles", false, 224, 224, false},
    {"BM_Uniform/sphere/1u/1M", "sphere, 1 unit, 1M triangles", false, 708, 708, true},
    {"BM_Uniform/torus/1u/1k", "torus, 1 unit, 1k triangles", true, 32, 16, false},
    {"BM_Uniform/torus/1u/10k", "torus, 1 unit, 10k triangles", true, 100, 50, false},
    {"BM_Uniform/torus/1u/100k", "torus, 1 unit, 100k triangles", true, 316, 158, false},
    {"BM_Uniform/torus/1u/1M", "torus, 1 unit, 1M triangles", true, 1000, 500, true},
};

testmesh::TriMesh makeMesh(const MeshCase& c) {
  const MPoint centre(0.0, 0.0, 0.0);
  return c.torus ? testmesh::torus(centre, 0.35, 0.15, c.around, c.across)
                 : testmesh::sphere(centre, 0.5, c.around, c.across);
}

// Seconds for `count` points on `threads` threads, build included.
double timeSampler(const FlatMesh& mesh, int threads, std::uint64_t seed,
                   std::vector<sampling::UniformPoint>& points) {
  const Clock::time_point start = Clock::now();
  const sampling::SampleFailure failure =
      sampling::sampleUniform(mesh.view(), kCount, seed, threads, points);
  const double seconds = since(start);
  MF_CHECK(!failure);
  MF_CHECK_EQ(points.size(), static_cast<std::size_t>(kCount));
  return seconds;
}

// Seconds to the first block of a 10^6-point request on one thread.
double timeToFirstPoint(const FlatMesh& mesh, std::uint64_t seed) {
  const Clock::time_point start = Clock::now();
  sampling::SampleFailure failure;
  const sampling::InsideSampler grid = sampling::InsideSampler::prepare(
      mesh.view(), kCount, 1, sampling::InsideOption::kAuto, failure);
  MF_CHECK(!failure);
  std::atomic<double> first{-1.0};
  // One block is enough to see the first point; the sink stops the run's later blocks from
  // counting by giving the sampler nothing more to wait for.
  failure = grid.sample(sampling::InteriorGrid::kBlockPoints, seed, 1,
                        [&](std::size_t, std::span<const sampling::UniformPoint>) {
                          double expected = -1.0;
                          first.compare_exchange_strong(expected, since(start));
                        });
  MF_CHECK(!failure);
  return first.load();
}

void runCase(benchmark::State& state, const MeshCase& c) {
  const testmesh::TriMesh mesh = makeMesh(c);
  const FlatMesh flat(mesh);
  bench::RejectionSampler rejection(mesh);
  bench::FillerGraph rayGraph(mesh, "uniformBenchRay", "RayFiller", RayFiller::id,
                              RayFiller::creator, RayFiller::initialize, "inputMesh");
  bench::FillerGraph uniformGraph(mesh, "uniformBench", UniformFiller::typeName,
                                  UniformFiller::id, UniformFiller::creator,
                                  UniformFiller::initialize, "inMesh");
  host::initGL();  // without a context the voxelization runs on the CPU, as the program's does
  bench::FillerGraph voxelGraph(mesh, "uniformBenchVoxel", "VoxelFiller", VoxelFiller::id,
                                VoxelFiller::creator, VoxelFiller::initialize, "inputMesh");
  const auto setVoxelResolution = [&] {  // dirties outVoxels, so each pull voxelizes again
    MFnNumericData data;
    MObject object = data.create(MFnNumericData::k3Int);
    data.setData(kVoxelResolution, kVoxelResolution, kVoxelResolution);
    voxelGraph.plug("voxelResolution").setValue(object);
  };
  std::vector<sampling::UniformPoint> points;
  std::vector<std::array<double, 3>> rejectionPoints;

  double one = 0.0, firstPoint = 0.0;
  double rayNode = 0.0, uniformNode = 0.0, rayPoints = 0.0, voxelNode = 0.0, voxelPoints = 0.0;
  double rejectionBuild = 0.0, rejectionSampling = 0.0, rejectionFirst = 0.0;
  // The ratios of each round, from runs made next to each other: the machine's speed drifts
  // over seconds (it is shared), and runs taken apart would carry that drift into the ratios.
  std::vector<double> xRejection, speedupTwo, speedupEight;
  std::uint64_t seed = 100;
  for (auto _ : state) {
    ++seed;
    const double oneHere = timeSampler(flat, 1, seed, points);
    one += oneHere;
    const double build = rejection.buildInsideTest();
    rejectionBuild += build;
    Clock::time_point start = Clock::now();
    rejection.sample(1, static_cast<std::uint32_t>(seed), rejectionPoints);
    rejectionFirst += build + since(start);
    start = Clock::now();
    rejection.sample(kRejectionCount, static_cast<std::uint32_t>(seed), rejectionPoints);
    const double rejectionHere = since(start);
    rejectionSampling += rejectionHere;
    rejection.releaseInsideTest();
    xRejection.push_back((build + 10.0 * rejectionHere) / oneHere);

    // Each count of threads against one thread timed just before it.
    speedupTwo.push_back(timeSampler(flat, 1, seed, points) / timeSampler(flat, 2, seed, points));
    {
      // Lets an arena of 8 have its 8 threads on a machine with fewer cores.
      const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 8);
      const double oneNow = timeSampler(flat, 1, seed, points);
      speedupEight.push_back(oneNow / timeSampler(flat, 8, seed, points));
    }
    firstPoint += timeToFirstPoint(flat, seed);
    {
      const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
      uniformGraph.plug("seed").setValue(static_cast<int>(seed));
      uniformGraph.dirty(kCount);
      start = Clock::now();
      MF_CHECK_EQ(uniformGraph.pull(), static_cast<unsigned>(kCount));
      uniformNode += since(start);
    }
    srandom(static_cast<unsigned>(seed));
    crt::srand(static_cast<unsigned>(seed));
    rayGraph.dirty(kCount);
    const Clock::time_point rayStart = Clock::now();
    rayPoints += rayGraph.pull();
    rayNode += since(rayStart);
    setVoxelResolution();
    voxelGraph.dirty(kCount);
    const Clock::time_point voxelStart = Clock::now();
    voxelPoints += voxelGraph.pull();
    voxelNode += since(voxelStart);
  }
  const double runs = static_cast<double>(state.iterations());
  const double rate = kCount * runs / one;
  const double rejectionRate = kCount * runs / (rejectionBuild + 10.0 * rejectionSampling);
  state.counters["uniform points/s"] = rate;
  state.counters["rejection points/s"] = rejectionRate;
  state.counters["x_rejection"] = median(xRejection);
  state.counters["node_x_rayfiller"] = (kCount * runs / uniformNode) / (rayPoints / rayNode);
  state.counters["speedup_2"] = median(speedupTwo);
  state.counters["speedup_8"] = median(speedupEight);
  state.counters["first point ms"] = 1e3 * firstPoint / runs;
  state.counters["first_vs_rejection"] = firstPoint / rejectionFirst;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
  state.counters["voxel points/s"] = voxelPoints / voxelNode;

  // The last run's points on one thread, held to the exact inside test and the cell volumes.
  timeSampler(flat, 1, seed, points);
  const testmesh::ExactInside exact(mesh);
  std::vector<std::array<double, 3>> sampled;
  sampled.reserve(points.size());
  double outside = 0.0;
  for (const sampling::UniformPoint& p : points) {
    sampled.push_back({p.x, p.y, p.z});
    outside += exact.side(MPoint(p.x, p.y, p.z)) == testmesh::ExactInside::Side::kOutside;
  }
  // The voxel and ray fillers' last points, held to the same tests: the share outside from
  // every tenth point (spread over all their voxels and chords), the counts from all.
  const auto heldToTheTests = [&](bench::FillerGraph& graph, const std::string& name) {
    std::vector<std::array<double, 3>> filled;
    double tested = 0.0, outsideHere = 0.0;
    for (const MPoint& p : graph.points()) {
      if (filled.size() % 10 == 0) {
        tested += 1.0;
        outsideHere += exact.side(p) == testmesh::ExactInside::Side::kOutside;
      }
      filled.push_back({p.x, p.y, p.z});
    }
    MF_CHECK(!filled.empty());
    state.counters[name + " outside %"] = 100.0 * outsideHere / tested;
    return filled;
  };
  const std::vector<std::array<double, 3>> voxelSampled = heldToTheTests(voxelGraph, "voxel");
  const std::vector<std::array<double, 3>> raySampled = heldToTheTests(rayGraph, "ray");
  const testmesh::Box box = testmesh::bounds(mesh);
  state.counters["outside"] = outside;
  for (const int cells : {8, 16}) {
    const std::vector<double> volumes = testmesh::cellVolumes(mesh, box, cells);
    const std::string grid = std::to_string(cells) + "^3";
    state.counters["p " + grid] = testmesh::uniformityPValue(sampled, volumes, box, cells);
    if (cells == 16) {
      state.counters["rejection p " + grid] =
          testmesh::uniformityPValue(rejectionPoints, volumes, box, cells);
      state.counters["voxel p " + grid] =
          testmesh::uniformityPValue(voxelSampled, volumes, box, cells);
      state.counters["ray p " + grid] = testmesh::uniformityPValue(raySampled, volumes, box, cells);
    }
  }
}

// The inside rules on a sphere of 10^5 triangles, 1 unit across, N = 10^6 on one thread, the
// analysis and the grid's build included: the sphere as given (the parity path), and the same
// sphere wound inside out, with half its faces flipped (reoriented, then winding numbers),
// double-sided (each face twice, once reversed), and beside a copy of itself moved by half
// its radius (overlapping shells, twice the triangles; winding numbers after the parity grid
// sees them). Each is timed right after the sphere as given, whose rate it is given against
// ("x_closed", the median over the rounds); "analysis ms" is the analysis alone.
struct RuleCase {
  const char* name;
  testmesh::TriMesh (*present)(const testmesh::TriMesh&);
};

testmesh::TriMesh insideOut(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh out = mesh;
  for (auto& t : out.triangles) std::swap(t[1], t[2]);
  return out;
}
testmesh::TriMesh halfFlipped(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh out = mesh;
  for (std::size_t t = 0; t < out.triangles.size(); t += 2)
    std::swap(out.triangles[t][1], out.triangles[t][2]);
  return out;
}
testmesh::TriMesh doubleSided(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh out = mesh;
  for (const auto& t : mesh.triangles) out.triangles.push_back({t[0], t[2], t[1]});
  return out;
}
testmesh::TriMesh overlapping(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh out = mesh;
  const int base = static_cast<int>(mesh.vertices.size());
  for (const MPoint& p : mesh.vertices) out.vertices.emplace_back(p.x + 0.25, p.y, p.z);
  for (const auto& t : mesh.triangles)
    out.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return out;
}

const RuleCase kRuleCases[] = {
    {"BM_UniformInsideRule/inside_out", insideOut},
    {"BM_UniformInsideRule/half_flipped", halfFlipped},
    {"BM_UniformInsideRule/double_sided", doubleSided},
    {"BM_UniformInsideRule/overlapping", overlapping},
};

void runRuleCase(benchmark::State& state, const RuleCase& c) {
  const testmesh::TriMesh sphere = testmesh::sphere(MPoint(0, 0, 0), 0.5, 224, 224);
  const FlatMesh closed(sphere), presented(c.present(sphere));
  std::vector<sampling::UniformPoint> points;
  std::vector<double> ratios;
  double seconds = 0.0, analysis = 0.0;
  std::uint64_t seed = 1;
  sampling::MeshAnalysis report;
  for (auto _ : state) {
    const double closedSeconds = timeSampler(closed, 1, seed, points);
    const Clock::time_point start = Clock::now();
    const sampling::SampleFailure failure = sampling::sampleUniform(
        presented.view(), kCount, seed, 1, points, {sampling::InsideOption::kAuto, &report});
    const double these = since(start);
    MF_CHECK(!failure);
    const Clock::time_point analysed = Clock::now();
    benchmark::DoNotOptimize(sampling::analyzeMesh(presented.view(), 1));
    analysis += since(analysed);
    seconds += these;
    ratios.push_back(closedSeconds / these);
    ++seed;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["points/s"] = kCount * runs / seconds;
  state.counters["analysis ms"] = 1e3 * analysis / runs;
  state.counters["x_closed"] = median(ratios);
  state.SetLabel(sampling::describeInside(report));
}

const bool kRegistered = [] {
  for (const RuleCase& c : kRuleCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runRuleCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kIterations);
    bench::reportRatio(std::string("uniform sampler on a 100k-triangle sphere, ") + c.name +
                           " / as given, points/s, one thread, analysis and build included",
                       c.name, "x_closed");
  }
  for (const MeshCase& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kIterations);
    const std::string label = c.label;
    bench::reportRatio("uniform sampler on one thread (build included) / rejection sampling "
                       "with an exact inside test, points/s, N = 10^6, " + label,
                       c.name, "x_rejection", c.million ? 10.0 : 30.0);
    bench::reportRatio("UniformFiller / RayFiller outSamples through the graph, one thread, "
                       "points/s, N = 10^6, " + label,
                       c.name, "node_x_rayfiller", 3.0);
    bench::reportRatio("uniform sampler, 2 threads / 1 thread (build included), " + label,
                       c.name, "speedup_2");
    bench::reportRatio("uniform sampler, 8 threads / 1 thread (build included; the cores this "
                       "machine gives), " + label,
                       c.name, "speedup_8", 6.0);
    if (c.million) {
      bench::reportRatio("uniform sampler's time to its first points / rejection sampling's, "
                         "one thread, " + label,
                         c.name, "first_vs_rejection", 1.0, bench::Bound::kAtMost);
    }
  }
  return true;
}();

}  // namespace
