// The program's whole uniform run (import, checks, graph, fill, binary PLY written and synced)
// at 10^7 points on a sphere of 99,904 triangles, as runFill runs it for the program, in
// alternating rounds:
//
// - the streamed run against the array path (the node's array filled, then written: the run
//   as the program made it before it streamed), on all cores;
// - the streamed run on 1 thread against 8.
//
// The same file on both paths is checked once (the tests check it in every format).

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"

#include "run/ArrayPathForTesting.h"
#include "run/FillRun.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::since;

constexpr int kCount = 10'000'000;
constexpr int kRounds = 5;

double median(std::vector<double> values) {
  MF_CHECK(!values.empty());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

const meshfill::MeshSource& sphereSource() {
  static const meshfill::MeshSource source = [] {
    const testmesh::TriMesh mesh = bench::sphere(MPoint(0, 0, 0), 1.0, false);
    meshfill::MeshSource s;
    for (const MPoint& p : mesh.vertices) s.positions.push_back({p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) s.triangles.push_back({t[0], t[1], t[2]});
    return s;
  }();
  return source;
}

// Seconds of one whole run writing `path`.
double wholeRun(const std::string& path, bool arrayPath, std::optional<int> threads) {
  meshfill::FillRequest request;
  request.mesh = sphereSource();
  request.method = meshfill::Method::kUniform;
  request.count = kCount;
  request.seed = 1;
  request.threads = threads;
  request.outputs.points = meshfill::PointsOutput{path};
  request.stopBy = meshfill::StopBy::kHostRequest;
  request.modulePath = MESHFILL_MODULE_PATH;
  meshfill::testing::forceUniformArrayPath(arrayPath);
  const Clock::time_point start = Clock::now();
  const meshfill::FillResult result = meshfill::runFill(request);
  const double seconds = since(start);
  meshfill::testing::forceUniformArrayPath(false);
  MF_CHECK(result.succeeded());
  return seconds;
}

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_UniformWholeRun(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("meshfill-whole-run-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string streamed = dir / "streamed.ply", array = dir / "array.ply";
  std::vector<double> versusArray, versusOne;
  double streamedTotal = 0.0, arrayTotal = 0.0, oneTotal = 0.0, eightTotal = 0.0;
  bool checked = false;
  for (auto _ : state) {
    const double s = wholeRun(streamed, false, std::nullopt);
    const double a = wholeRun(array, true, std::nullopt);
    if (!checked) {
      MF_CHECK(bytesOf(streamed) == bytesOf(array));
      checked = true;
    }
    const double one = wholeRun(streamed, false, 1);
    const double eight = wholeRun(streamed, false, 8);
    versusArray.push_back(a / s);
    versusOne.push_back(one / eight);
    streamedTotal += s;
    arrayTotal += a;
    oneTotal += one;
    eightTotal += eight;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["x_array"] = median(versusArray);
  state.counters["speedup_8"] = median(versusOne);
  state.counters["streamed ms"] = 1e3 * streamedTotal / runs;
  state.counters["array ms"] = 1e3 * arrayTotal / runs;
  state.counters["1 thread ms"] = 1e3 * oneTotal / runs;
  state.counters["8 threads ms"] = 1e3 * eightTotal / runs;
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_UniformWholeRun)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

const bool kRegistered = [] {
  bench::reportRatio("whole uniform run, 10^7 points to binary PLY, 100k-triangle sphere: "
                     "array path / streamed, time, all cores",
                     "BM_UniformWholeRun", "x_array");
  bench::reportRatio("whole uniform run, 10^7 points to binary PLY, streamed: 1 thread / 8",
                     "BM_UniformWholeRun", "speedup_8", 4.0);
  return true;
}();

}  // namespace
