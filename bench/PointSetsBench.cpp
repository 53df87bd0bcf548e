// The occupancy set (commands/PointSets.h) of 10^6 points on a torus of about 10^5 triangles,
// half uniform and half near the surface, with signed distances: on every core against one
// thread, and its labels against the winding-number sum over every triangle (the direct
// generalized winding number a user without an inside test would take), per point on one
// thread. Each round times both in turn; the ratios are medians over the rounds.

#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"
#include "commands/PointSets.h"

#include <benchmark/benchmark.h>
#include <common/Check.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using bench::Clock;
using bench::FlatMesh;
using bench::median;
using bench::since;

constexpr std::size_t kPoints = 1'000'000;
// The direct sum costs a pass over every triangle a point: a few points give its rate.
constexpr std::size_t kDirectPoints = 200;

// The generalized winding number of p by the triangles' solid angles (van Oosterom and
// Strackee), summed directly.
double windingNumber(const FlatMesh& mesh, const double p[3]) {
  double total = 0.0;
  for (std::size_t t = 0; t < mesh.triangles.size(); t += 3) {
    double v[3][3], length[3];
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 3; ++i)
        v[k][i] = mesh.positions[3 * static_cast<std::size_t>(mesh.triangles[t + k]) + i] - p[i];
      length[k] = std::sqrt(v[k][0] * v[k][0] + v[k][1] * v[k][1] + v[k][2] * v[k][2]);
    }
    const auto dot = [](const double* a, const double* b) {
      return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                       v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                       v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
    const double div = length[0] * length[1] * length[2] + dot(v[0], v[1]) * length[2] +
                       dot(v[1], v[2]) * length[0] + dot(v[2], v[0]) * length[1];
    total += std::atan2(det, div);
  }
  return total / (2.0 * std::numbers::pi);
}

void BM_OccupancySet(benchmark::State& state) {
  const FlatMesh mesh(testmesh::torus(MPoint(0, 0, 0), 0.35, 0.15, 316, 158));
  meshfill::OccupancyPlan plan;
  plan.count = kPoints;
  plan.sigmas = {0.01};
  plan.sdf = true;
  std::vector<double> speedup, perPoint;
  double oneSeconds = 0.0, allSeconds = 0.0;
  for (auto _ : state) {
    meshfill::OccupancySet one, all;
    Clock::time_point start = Clock::now();
    MF_CHECK(!meshfill::makeOccupancySet(mesh.view(), plan, 3, 1, one));
    const double oneHere = since(start);
    start = Clock::now();
    MF_CHECK(!meshfill::makeOccupancySet(mesh.view(), plan, 3, 0, all));
    const double allHere = since(start);
    MF_CHECK(one.occupancies == all.occupancies);
    // The direct sum on a few of the same points, against the set's cost per point on one
    // thread (its sampling and distances included).
    start = Clock::now();
    std::size_t agree = 0;
    for (std::size_t i = 0; i < kDirectPoints; ++i) {
      double p[3];
      for (std::size_t k = 0; k < 3; ++k)
        p[k] = static_cast<double>(one.points[3 * i + k]) * one.scale + one.loc[k];
      agree += (windingNumber(mesh, p) > 0.5) == (one.occupancies[i] == 1);
    }
    const double directHere = since(start) / kDirectPoints;
    benchmark::DoNotOptimize(agree);
    oneSeconds += oneHere;
    allSeconds += allHere;
    speedup.push_back(oneHere / allHere);
    perPoint.push_back(directHere / (oneHere / kPoints));
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["speedup_all"] = median(speedup);
  state.counters["x_direct_winding"] = median(perPoint);
  state.counters["one thread points/s"] = kPoints * runs / oneSeconds;
  state.counters["all cores points/s"] = kPoints * runs / allSeconds;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size() / 3);
}
BENCHMARK(BM_OccupancySet)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool kRegistered = [] {
  bench::reportRatio("occupancy set, 10^6 points with sdf, every core vs one thread",
                     "BM_OccupancySet", "speedup_all", 6.0);
  bench::reportRatio("occupancy set per point (one thread) vs a direct winding-number sum",
                     "BM_OccupancySet", "x_direct_winding", 100.0);
  return true;
}();

}  // namespace
