// The voxelization: the GPU pass (split into its phases) and the CPU path, each beside a
// column voxelizer measured in the same run: per pixel column, the surface crossings found by
// a scan over each triangle's footprint, sorted, then walked down the tested levels. It
// gives the same voxel list; its time is the yardstick the ratios "x_column" divide by.
//
// Meshes: UV spheres of about 100k and 1M triangles. Grids 32^3, 64^3 and 128^3. Each
// benchmark runs once untimed first, so the voxel list's storage exists (its first filling
// at 128^3 is dominated by page faults) and the depth program's probe has run.

#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"
#include "voxelize/CpuVoxelize.h"
#include "voxelize/Voxelize.h"

#include <maya/MBoundingBox.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::Clock;
using bench::haveGL;
using bench::since;

struct BenchMesh {
  MObject data;
  int triangles = 0;
};

// A UV sphere of about 2 n^2 triangles, off the origin.
BenchMesh makeSphere(int n) {
  MFloatPointArray points;
  points.append(MFloatPoint(0.1f, -0.2f, 1.3f));
  for (int i = 1; i < n; ++i) {
    const double theta = std::numbers::pi * i / n;
    for (int j = 0; j < n; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / n;
      points.append(MFloatPoint(static_cast<float>(0.1 + std::sin(theta) * std::cos(phi)),
                                static_cast<float>(-0.2 + std::sin(theta) * std::sin(phi)),
                                static_cast<float>(0.3 + std::cos(theta))));
    }
  }
  points.append(MFloatPoint(0.1f, -0.2f, -0.7f));
  const int south = static_cast<int>(points.length()) - 1;
  const auto ring = [n](int i, int j) { return 1 + (i - 1) * n + j % n; };
  MIntArray counts, connects;
  const auto triangle = [&](int a, int b, int c) {
    counts.append(3);
    connects.append(a);
    connects.append(b);
    connects.append(c);
  };
  for (int j = 0; j < n; ++j) triangle(0, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < n; ++i) {
    for (int j = 0; j < n; ++j) {
      triangle(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      triangle(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  }
  for (int j = 0; j < n; ++j) triangle(south, ring(n - 1, j + 1), ring(n - 1, j));

  BenchMesh mesh;
  MFnMeshData dataFn;
  mesh.data = dataFn.create();
  MFnMesh meshFn;
  meshFn.create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points,
                counts, connects, mesh.data);
  mesh.triangles = static_cast<int>(counts.length());
  return mesh;
}

// Mesh 0: ~100k triangles; mesh 1: ~1M.
const BenchMesh& benchMesh(int which) {
  static std::map<int, BenchMesh> meshes;
  auto it = meshes.find(which);
  if (it == meshes.end()) it = meshes.emplace(which, makeSphere(which == 0 ? 224 : 708)).first;
  return it->second;
}

// The yardstick: crossings per column, sorted, walked against the levels.
void columnVoxelize(MFnMesh& mesh, int nx, int ny, int nz, MPointArray& voxels) {
  MFloatPointArray points;
  mesh.getPoints(points, MSpace::kWorld);
  MIntArray counts, indices;
  mesh.getTriangles(counts, indices);
  MBoundingBox box;
  for (const MFloatPoint& p : points) box.expand(MPoint(p));
  const MPoint lo = box.min(), hi = box.max();
  const double sx = nx / box.width(), sy = ny / box.height();

  std::vector<std::vector<double>> columns(static_cast<std::size_t>(nx * ny));
  for (unsigned t = 0; t + 2 < indices.length(); t += 3) {
    double x[3], y[3], z[3];
    for (unsigned c = 0; c < 3; ++c) {
      const MFloatPoint& p = points[static_cast<unsigned>(indices[t + c])];
      x[c] = (static_cast<double>(p.x) - lo.x) * sx - 0.5;  // in pixel-centre units
      y[c] = (static_cast<double>(p.y) - lo.y) * sy - 0.5;
      z[c] = static_cast<double>(p.z);
    }
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0.0) continue;
    const int k0 = std::max(0, static_cast<int>(std::ceil(std::min({x[0], x[1], x[2]}))));
    const int k1 = std::min(nx - 1, static_cast<int>(std::floor(std::max({x[0], x[1], x[2]}))));
    const int j0 = std::max(0, static_cast<int>(std::ceil(std::min({y[0], y[1], y[2]}))));
    const int j1 = std::min(ny - 1, static_cast<int>(std::floor(std::max({y[0], y[1], y[2]}))));
    for (int j = j0; j <= j1; ++j) {
      for (int k = k0; k <= k1; ++k) {
        double w[3];
        for (int e = 0; e < 3; ++e) {
          const int a = (e + 1) % 3, b = (e + 2) % 3;
          w[e] = ((x[b] - x[a]) * (j - y[a]) - (y[b] - y[a]) * (k - x[a])) / area;
        }
        // Half-open on one side, so a centre on a shared edge is counted once.
        if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[0] == 0 || w[1] == 0) continue;
        columns[static_cast<std::size_t>(j * nx + k)].push_back(w[0] * z[0] + w[1] * z[1] +
                                                                w[2] * z[2]);
      }
    }
  }

  voxels.clear();
  const float vx = static_cast<float>(box.width()) / static_cast<float>(nx);
  const float vy = static_cast<float>(box.height()) / static_cast<float>(ny);
  const float vz = static_cast<float>(box.depth()) / static_cast<float>(nz);
  const double halfDown = static_cast<double>(vz * -0.5f);
  for (int j = 0; j < ny; ++j) {
    for (int k = 0; k < nx; ++k) {
      std::vector<double>& crossings = columns[static_cast<std::size_t>(j * nx + k)];
      std::sort(crossings.begin(), crossings.end());  // bottom up
      const double x0 = lo.x + static_cast<double>(static_cast<float>(k) * vx);
      const double y0 = lo.y + static_cast<double>(static_cast<float>(j) * vy);
      // Levels from the top down; the crossings at or below a level are a prefix.
      std::size_t atOrBelow = crossings.size();
      for (int s = 0; s + 1 < nz; ++s) {
        const double level = hi.z - static_cast<double>(static_cast<float>(s + 1) * vz);
        while (atOrBelow > 0 && crossings[atOrBelow - 1] > level) --atOrBelow;
        if (atOrBelow % 2 == 1) {
          voxels.append(MPoint(x0, y0, level + halfDown));
          voxels.append(MPoint(x0 + static_cast<double>(vx), y0 + static_cast<double>(vy),
                               level + static_cast<double>(vz) + halfDown));
        }
      }
    }
  }
}

// Seconds per run of the yardstick for a mesh and grid, measured once in this run.
double yardstickSeconds(int which, int res) {
  static std::map<std::pair<int, int>, double> seconds;
  const auto key = std::make_pair(which, res);
  if (auto it = seconds.find(key); it != seconds.end()) return it->second;
  MFnMesh mesh(benchMesh(which).data);
  MPointArray voxels;
  constexpr int kRuns = 3;
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    columnVoxelize(mesh, res, res, res, voxels);
    best = std::min(best, since(start));
  }
  return seconds[key] = best;
}

void BM_ColumnYardstick(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)), res = static_cast<int>(state.range(1));
  MFnMesh mesh(benchMesh(which).data);
  MPointArray voxels;
  columnVoxelize(mesh, res, res, res, voxels);  // warm: the list's storage exists
  for (auto _ : state) {
    columnVoxelize(mesh, res, res, res, voxels);
    benchmark::DoNotOptimize(voxels.length());
  }
  state.counters["triangles"] = benchMesh(which).triangles;
  state.counters["voxels"] = voxels.length() / 2;
}

void BM_VoxelizeGpu(benchmark::State& state) {
  if (!haveGL()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const int which = static_cast<int>(state.range(0)), res = static_cast<int>(state.range(1));
  MFnMesh mesh(benchMesh(which).data);
  MPointArray voxels;
  voxelize(mesh, res, res, res, voxels);  // warm: the probe has run, the list's storage exists
  voxelization::PassTimings timings;
  voxelization::recordPassTimings(&timings);
  double total = 0.0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    voxelize(mesh, res, res, res, voxels);
    total += since(start);
  }
  voxelization::recordPassTimings(nullptr);
  const double passes = std::max(timings.passes, 1);
  state.counters["setup_ms"] = 1e3 * timings.setup / passes;
  state.counters["draw_ms"] = 1e3 * timings.draw / passes;
  state.counters["readback_ms"] = 1e3 * timings.readBack / passes;
  state.counters["decode_ms"] = 1e3 * timings.decode / passes;
  state.counters["cleanup_ms"] = 1e3 * timings.cleanUp / passes;
  state.counters["x_column"] = total / passes / yardstickSeconds(which, res);
  state.counters["voxels"] = voxels.length() / 2;
}

// The fixed cost of a pass: a 12-triangle cube, whose draw and upload cost nothing.
void BM_VoxelizeGpuFixedCost(benchmark::State& state) {
  if (!haveGL()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const int res = static_cast<int>(state.range(0));
  MFnMesh mesh(testmesh::toMeshData(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1))));
  MPointArray voxels;
  voxelize(mesh, res, res, res, voxels);
  voxelization::PassTimings timings;
  voxelization::recordPassTimings(&timings);
  for (auto _ : state) voxelize(mesh, res, res, res, voxels);
  voxelization::recordPassTimings(nullptr);
  const double passes = std::max(timings.passes, 1);
  state.counters["setup_ms"] = 1e3 * timings.setup / passes;
  state.counters["readback_ms"] = 1e3 * timings.readBack / passes;
  state.counters["decode_ms"] = 1e3 * timings.decode / passes;
}

void BM_VoxelizeCpuPath(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0)), res = static_cast<int>(state.range(1));
  MFnMesh mesh(benchMesh(which).data);
  MPointArray voxels;
  voxelization::cpuVoxelize(mesh, res, res, res, voxels);
  double total = 0.0;
  int runs = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    voxelization::cpuVoxelize(mesh, res, res, res, voxels);
    total += since(start);
    ++runs;
  }
  state.counters["x_column"] = total / std::max(runs, 1) / yardstickSeconds(which, res);
  state.counters["voxels"] = voxels.length() / 2;
}

void meshesAndGrids(benchmark::internal::Benchmark* b) {
  for (const int which : {0, 1}) {
    for (const int res : {32, 64, 128}) b->Args({which, res});
  }
  b->ArgNames({"mesh1M", "res"})->Unit(benchmark::kMillisecond)->MinTime(0.2);
}

BENCHMARK(BM_ColumnYardstick)->Apply(meshesAndGrids);
BENCHMARK(BM_VoxelizeGpu)->Apply(meshesAndGrids);
BENCHMARK(BM_VoxelizeCpuPath)->Apply(meshesAndGrids);
BENCHMARK(BM_VoxelizeGpuFixedCost)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

// The CPU path against the column voxelizer, on every mesh and grid.
const bool kRatios = [] {
  for (const int which : {0, 1}) {
    for (const int res : {32, 64, 128}) {
      const std::string r = std::to_string(res);
      bench::reportRatio("CPU voxel path / column voxelizer, time, " +
                             std::string(which == 0 ? "100k" : "1M") + " triangles, " + r + "^3",
                         "BM_VoxelizeCpuPath/mesh1M:" + std::to_string(which) + "/res:" + r,
                         "x_column", 1.5, bench::Bound::kAtMost);
    }
  }
  return true;
}();

}  // namespace
