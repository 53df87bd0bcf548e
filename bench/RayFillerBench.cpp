// RayFiller's outSamples pulled through the host's graph (mesh node -> RayFiller, N = 10^6),
// beside two baselines measured in the same run on the same mesh:
//
// - a bare chord sampler: the sampler's chords (the same draws from the same seeds, so the
//   same chords), every hit of each chord from Embree through an intersection filter, sorted,
//   the same density and per-stretch cap, and the points appended to a plain std::vector of
//   (x, y, z) doubles. Like the node, it builds its Embree scene on every run. Its output
//   vector keeps its capacity from run to run, as the node's output array does on every pull
//   after the first.
// - rejection sampling with an exact inside test (RejectionSampler.h): uniform points in the
//   mesh's box kept when inside. It runs for 10^5 points and is scaled to N: the rate given is
//   N over (building the inside test + 10 x the time for 10^5 points).
//
// Meshes: a UV sphere and a torus, each 1 unit and 100 units across, of about 10^5 and 10^6
// triangles. At 1 unit the grown box is 3 units wide and a stretch receives at most one point,
// so the chords dominate; at 100 units a stretch receives up to 50 points and the points do.

#include "BareEmbree.h"
#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"
#include "FillerGraph.h"
#include "RejectionSampler.h"
#include "TestMeshes.h"
#include "sampling/RayFiller.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <host/Crt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::since;

constexpr int kCount = 1'000'000;
constexpr std::size_t kRejectionCount = 100'000;
// Pulls of each kind: a pull takes about a second at 1 unit and a tenth of one at 100 units,
// where more of them steady the figure (the machine's own noise is some 15 % from run to
// run). The rejection sampler runs on the first three.
constexpr int kIterationsAt1Unit = 5;
constexpr int kIterationsAt100Units = 10;
constexpr int kRejectionRuns = 3;

struct MeshCase {
  const char* name;  // benchmark name
  const char* label;
  bool torus;
  double size;       // across, in x and y
  bool million;      // ~10^6 triangles, else ~10^5
};

// Triangles: as BenchMeshes.h gives them, ~10^5 or ~10^6.
const MeshCase kCases[] = {
    {"BM_RayFiller/sphere/1u/100k", "sphere, 1 unit, 100k triangles", false, 1.0, false},
    {"BM_RayFiller/sphere/1u/1M", "sphere, 1 unit, 1M triangles", false, 1.0, true},
    {"BM_RayFiller/sphere/100u/100k", "sphere, 100 units, 100k triangles", false, 100.0, false},
    {"BM_RayFiller/sphere/100u/1M", "sphere, 100 units, 1M triangles", false, 100.0, true},
    {"BM_RayFiller/torus/1u/100k", "torus, 1 unit, 100k triangles", true, 1.0, false},
    {"BM_RayFiller/torus/1u/1M", "torus, 1 unit, 1M triangles", true, 1.0, true},
    {"BM_RayFiller/torus/100u/100k", "torus, 100 units, 100k triangles", true, 100.0, false},
    {"BM_RayFiller/torus/100u/1M", "torus, 100 units, 1M triangles", true, 100.0, true},
};

testmesh::TriMesh makeMesh(const MeshCase& c) {
  const MPoint centre(0.0, 0.0, 0.0);
  if (c.torus) {
    // Major radius 0.35, minor 0.15 per unit: 1 unit across in x and y, 0.3 in z.
    return bench::torus(centre, 0.35 * c.size, 0.15 * c.size, c.million);
  }
  return bench::sphere(centre, 0.5 * c.size, c.million);
}

// --- the bare chord sampler ---------------------------------------------------------------

using Point3 = std::array<double, 3>;

// The chord sampler on bare Embree (BareEmbree.h), writing plain (x, y, z) doubles.
class BareChordSampler {
public:
  explicit BareChordSampler(const testmesh::TriMesh& mesh) : mesh_(mesh) {
    // The vertex bounds in double, as the sampler takes them from the mesh's points; once,
    // not on every run.
    const MPoint& first = mesh.vertices.front();
    lo_ = {first.x, first.y, first.z};
    hi_ = lo_;
    for (const MPoint& p : mesh.vertices) {
      const std::array<double, 3> c = {p.x, p.y, p.z};
      for (std::size_t a = 0; a < 3; ++a) {
        lo_[a] = std::min(lo_[a], c[a]);
        hi_[a] = std::max(hi_[a], c[a]);
      }
    }
  }

  // Fills `points` (emptied first) with at least `count` points; returns the chords cast and
  // adds the seconds of the scene's build to `buildSeconds`.
  long sample(int count, std::vector<Point3>& points, double& buildSeconds) {
    points.clear();
    const Clock::time_point buildStart = Clock::now();
    RTCScene scene = mesh_.newScene();
    buildSeconds += since(buildStart);

    // The grown box, its extents in single precision, the density and the cap.
    double lo[3], hi[3];
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = lo_[a] - 1.0;
      hi[a] = hi_[a] + 1.0;
    }
    const double extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const float W = static_cast<float>(extent[0]), H = static_cast<float>(extent[1]),
                D = static_cast<float>(extent[2]);
    const float B[3] = {static_cast<float>(lo[0]), static_cast<float>(lo[1]),
                        static_cast<float>(lo[2])};
    const float volume = static_cast<float>(extent[2] * (extent[1] * extent[0]));
    float density = static_cast<float>(count) / volume;
    if (!(density > 0.0001f)) density = 0.0001f;
    const int side = std::max(static_cast<int>(powf(volume, 0.33333334f)), 1);
    const int cap = side >> 1;

    long chords = 0;
    int emptyChords = 0;
    float s[3] = {0, 0, 0}, e[3] = {0, 0, 0};
    while (static_cast<long>(points.size()) < count) {
      const long face = random() % 6;
      if (face >= 0) {
        const float u1 = draw(), u2 = draw(), u3 = draw(), u4 = draw();
        float from[3], to[3];
        switch (face) {
          case 0: from[0] = 0; from[1] = u2 * H; from[2] = u1 * D;
                  to[0] = W; to[1] = u4 * H; to[2] = u3 * D; break;
          case 1: from[0] = W; from[1] = u2 * H; from[2] = u1 * D;
                  to[0] = 0; to[1] = u4 * H; to[2] = u3 * D; break;
          case 2: from[0] = u2 * W; from[1] = 0; from[2] = u1 * D;
                  to[0] = u4 * W; to[1] = H; to[2] = u3 * D; break;
          case 3: from[0] = u2 * W; from[1] = H; from[2] = u1 * D;
                  to[0] = u4 * W; to[1] = 0; to[2] = u3 * D; break;
          case 4: from[0] = u2 * W; from[1] = u1 * H; from[2] = 0;
                  to[0] = u4 * W; to[1] = u3 * H; to[2] = D; break;
          default: from[0] = u2 * W; from[1] = u1 * H; from[2] = D;
                   to[0] = u4 * W; to[1] = u3 * H; to[2] = 0; break;
        }
        for (int a = 0; a < 3; ++a) {
          s[a] = B[a] + from[a];
          e[a] = B[a] + to[a];
        }
      }
      const float d[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]};
      ++chords;
      bench::castAllHits(scene, s, d, hits_);
      std::sort(hits_.begin(), hits_.end(),
                [](const bench::BareHit& x, const bench::BareHit& y) { return x.t < y.t; });

      const std::size_t before = points.size();
      for (std::size_t i = 0; i + 1 < hits_.size(); i += 2) {
        float p[3], v[3];
        for (int a = 0; a < 3; ++a) {
          p[a] = s[a] + d[a] * hits_[i].t;
          v[a] = s[a] + d[a] * hits_[i + 1].t - p[a];
        }
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float k = std::ceil(length * density);
        const int n = k >= static_cast<float>(cap) ? cap : static_cast<int>(k);
        for (int j = 0; j < n; ++j) {
          const float u = draw();
          points.push_back({static_cast<double>(p[0] + v[0] * u),
                            static_cast<double>(p[1] + v[1] * u),
                            static_cast<double>(p[2] + v[2] * u)});
        }
      }
      // The sampler's bound on chords that add nothing; never reached on these meshes.
      if (points.size() != before) {
        emptyChords = 0;
      } else if (++emptyChords >= 1'000'000) {
        break;
      }
    }
    rtcReleaseScene(scene);
    return chords;
  }

private:
  static float draw() { return static_cast<float>(crt::rand()) / 32767.0f; }

  bench::BareEmbreeMesh mesh_;
  std::array<double, 3> lo_{}, hi_{};
  std::vector<bench::BareHit> hits_;
};

void seedBoth(unsigned seed) {
  srandom(seed);
  crt::srand(seed);
}

void runCase(benchmark::State& state, const MeshCase& c) {
  const testmesh::TriMesh mesh = makeMesh(c);
  bench::FillerGraph graph(mesh, "rayFillerBench", "RayFiller", RayFiller::id, RayFiller::creator,
                           RayFiller::initialize, "inputMesh");
  BareChordSampler bare(mesh);
  bench::RejectionSampler rejection(mesh);
  std::vector<Point3> barePoints;
  std::vector<Point3> rejectionPoints;

  // Untimed first runs: the output arrays reach their size.
  double unused = 0.0;
  seedBoth(1);
  graph.dirty(kCount);
  graph.pull();
  seedBoth(1);
  bare.sample(kCount, barePoints, unused);

  double graphSeconds = 0.0, bareSeconds = 0.0, bareBuild = 0.0;
  double rejectionBuild = 0.0, rejectionSampling = 0.0;
  double graphPoints = 0.0, barePointCount = 0.0, bareChords = 0.0, rejectionDrawn = 0.0;
  int rejectionRuns = 0;
  unsigned seed = 1000;
  bool graphFirst = true;
  for (auto _ : state) {
    ++seed;
    for (int turn = 0; turn < 2; ++turn) {
      seedBoth(seed);
      if ((turn == 0) == graphFirst) {
        graph.dirty(kCount);
        const Clock::time_point start = Clock::now();
        graphPoints += graph.pull();
        graphSeconds += since(start);
      } else {
        const Clock::time_point start = Clock::now();
        bareChords += static_cast<double>(bare.sample(kCount, barePoints, bareBuild));
        bareSeconds += since(start);
        barePointCount += static_cast<double>(barePoints.size());
      }
    }
    graphFirst = !graphFirst;
    if (rejectionRuns < kRejectionRuns) {
      rejectionBuild += rejection.buildInsideTest();
      const Clock::time_point start = Clock::now();
      rejectionDrawn +=
          static_cast<double>(rejection.sample(kRejectionCount, seed, rejectionPoints));
      rejectionSampling += since(start);
      rejection.releaseInsideTest();
      benchmark::DoNotOptimize(rejectionPoints.data());
      ++rejectionRuns;
    }
  }
  // The last iteration gave both the same seed: the same chords, so the same points where the
  // hits agree.
  const MPointArray graphOut = graph.points();
  std::size_t same = 0;
  for (unsigned i = 0; i < graphOut.length() && i < barePoints.size(); ++i) {
    const MPoint& p = graphOut[i];
    if (p.x == barePoints[i][0] && p.y == barePoints[i][1] && p.z == barePoints[i][2]) ++same;
  }
  state.counters["same points"] =
      static_cast<double>(same) /
      static_cast<double>(std::max<std::size_t>(graphOut.length(), barePoints.size()));

  const double runs = static_cast<double>(state.iterations());
  const double scale = static_cast<double>(kCount) / static_cast<double>(kRejectionCount);
  const double graphRate = graphPoints / graphSeconds;
  const double bareRate = barePointCount / bareSeconds;
  const double rejectionRate =
      kCount * rejectionRuns / (rejectionBuild + scale * rejectionSampling);
  state.counters["graph points/s"] = graphRate;
  state.counters["bare points/s"] = bareRate;
  state.counters["rejection points/s"] = rejectionRate;
  state.counters["ratio"] = graphRate / bareRate;
  state.counters["x_rejection"] = graphRate / rejectionRate;
  // What the chords themselves allow against rejection sampling: the bare sampler's figure.
  state.counters["bare_x_rejection"] = bareRate / rejectionRate;
  state.counters["bare build ms"] = 1e3 * bareBuild / runs;
  state.counters["rejection build ms"] = 1e3 * rejectionBuild / rejectionRuns;
  state.counters["points/chord"] = barePointCount / bareChords;
  state.counters["kept/drawn"] = static_cast<double>(kRejectionCount) * rejectionRuns / rejectionDrawn;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

const bool kRegistered = [] {
  for (const MeshCase& c : kCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(c.size > 1.0 ? kIterationsAt100Units : kIterationsAt1Unit);
    bench::reportRatio(std::string("RayFiller outSamples through the graph / bare chord "
                                   "sampler, points/s, N = 10^6, ") + c.label,
                       c.name, "ratio", 0.67);
    bench::reportRatio(std::string("RayFiller outSamples through the graph / rejection "
                                   "sampling with an exact inside test, points/s, ") + c.label,
                       c.name, "x_rejection", 2.0);
    bench::reportRatio(std::string("bare chord sampler / rejection sampling with an exact "
                                   "inside test, points/s, ") + c.label,
                       c.name, "bare_x_rejection");
  }
  return true;
}();

}  // namespace
