// MFnMesh::allIntersections against a bare Embree all-hits loop, on the chords the ray sampler
// casts: random pairs of points on opposite faces of the mesh's box grown by 1. Both collect
// every hit through an intersection filter that records and rejects it; the bare loop does
// nothing else (no sorting, no merging of coincident hits, no output arrays).

#include "BareEmbree.h"
#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

// ~100k triangles: 2 × 316 × 158.
const testmesh::TriMesh& benchMesh() {
  static const testmesh::TriMesh mesh = bench::rayTorus();
  return mesh;
}

struct Chord {
  MFloatPoint source;
  MFloatVector direction;
};

const std::vector<Chord>& benchChords() {
  static const std::vector<Chord> chords = [] {
    MBoundingBox box;
    for (const MPoint& p : benchMesh().vertices) box.expand(p);
    const MPoint lo = box.min() - MVector(1, 1, 1), hi = box.max() + MVector(1, 1, 1);
    const double low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
    std::mt19937 rng(20110);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> face(0, 5);
    std::vector<Chord> out;
    for (int i = 0; i < 4096; ++i) {
      const int f = face(rng);
      const int axis = f / 2;
      const bool fromMax = f % 2 == 1;
      float s[3], e[3];
      for (int a = 0; a < 3; ++a) {
        if (a == axis) {
          s[a] = static_cast<float>(fromMax ? high[a] : low[a]);
          e[a] = static_cast<float>(fromMax ? low[a] : high[a]);
        } else {
          s[a] = static_cast<float>(low[a] + u(rng) * (high[a] - low[a]));
          e[a] = static_cast<float>(low[a] + u(rng) * (high[a] - low[a]));
        }
      }
      const MFloatPoint start(s[0], s[1], s[2]);
      out.push_back({start, MFloatPoint(e[0], e[1], e[2]) - start});
    }
    return out;
  }();
  return chords;
}

// --- the baseline: Embree alone ----------------------------------------------------------

// The test mesh in a bare Embree scene of its own (BareEmbree.h).
class BareScene {
public:
  BareScene() : mesh_(benchMesh()), scene_(mesh_.newScene()) {}
  ~BareScene() { rtcReleaseScene(scene_); }
  BareScene(const BareScene&) = delete;
  BareScene& operator=(const BareScene&) = delete;

  // Every hit of each chord; returns the number of hits.
  std::size_t castAll(const std::vector<Chord>& chords) {
    std::size_t total = 0;
    for (const Chord& c : chords) {
      const float org[3] = {c.source.x, c.source.y, c.source.z};
      const float dir[3] = {c.direction.x, c.direction.y, c.direction.z};
      bench::castAllHits(scene_, org, dir, hits_);
      total += hits_.size();
      benchmark::DoNotOptimize(hits_.data());
    }
    return total;
  }

private:
  bench::BareEmbreeMesh mesh_;
  RTCScene scene_;
  std::vector<bench::BareHit> hits_;
};

// --- the host's query --------------------------------------------------------------------

class HostQuery {
public:
  HostQuery() : data_(testmesh::toMeshData(benchMesh())), mesh_(data_),
                accel_(MFnMesh::autoUniformGridParams()) {
    MFloatPointArray warmUp;  // builds the cached structure before any timing
    const Chord& c = benchChords()[0];
    mesh_.allIntersections(c.source, c.direction, nullptr, nullptr, false, MSpace::kWorld, 1.0f,
                           false, &accel_, true, warmUp, nullptr, nullptr, nullptr, nullptr,
                           nullptr, 1e-6f);
  }
  ~HostQuery() { mesh_.freeCachedIntersectionAccelerator(); }
  HostQuery(const HostQuery&) = delete;
  HostQuery& operator=(const HostQuery&) = delete;

  std::size_t castAll(const std::vector<Chord>& chords) {
    std::size_t total = 0;
    for (const Chord& c : chords) {
      MFloatPointArray hits;  // a fresh array per chord, as the sampler does
      mesh_.allIntersections(c.source, c.direction, nullptr, nullptr, false, MSpace::kWorld,
                             1.0f, false, &accel_, true, hits, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 1e-6f);
      total += hits.length();
      benchmark::DoNotOptimize(hits.items().data());
    }
    return total;
  }

private:
  MObject data_;
  MFnMesh mesh_;
  MMeshIsectAccelParams accel_;
};

template <typename Caster>
void castChords(benchmark::State& state) {
  Caster caster;
  const std::vector<Chord>& chords = benchChords();
  std::size_t hits = 0;
  for (auto _ : state) hits += caster.castAll(chords);
  const auto casts = static_cast<double>(state.iterations()) * static_cast<double>(chords.size());
  state.counters["chords/s"] = benchmark::Counter(casts, benchmark::Counter::kIsRate);
  state.counters["hits/chord"] = static_cast<double>(hits) / casts;
  state.counters["triangles"] = static_cast<double>(benchMesh().triangles.size());
}

void BM_BareEmbreeAllHits(benchmark::State& state) { castChords<BareScene>(state); }
void BM_AllIntersections(benchmark::State& state) { castChords<HostQuery>(state); }

// Both on the same chords in alternating batches, in alternating order: "ratio" is the
// host's chords per second over the bare loop's.
void BM_AllIntersectionsVsBare(benchmark::State& state) {
  using bench::Clock;
  using bench::since;
  BareScene bare;
  HostQuery query;
  const std::vector<Chord>& chords = benchChords();
  double bareSeconds = 0.0, querySeconds = 0.0;
  std::size_t bareHits = 0, queryHits = 0;
  bool bareFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if ((turn == 0) == bareFirst) {
        bareHits += bare.castAll(chords);
        bareSeconds += since(start);
      } else {
        queryHits += query.castAll(chords);
        querySeconds += since(start);
      }
    }
    bareFirst = !bareFirst;
  }
  const auto casts = static_cast<double>(state.iterations()) * static_cast<double>(chords.size());
  state.counters["ratio"] = bareSeconds / querySeconds;
  state.counters["bare chords/s"] = casts / bareSeconds;
  state.counters["host chords/s"] = casts / querySeconds;
  // Merging coincident hits may only ever lower the host's count.
  state.counters["hits/chord"] = static_cast<double>(queryHits) / casts;
  if (queryHits > bareHits) state.SkipWithError("the host query found hits the bare loop did not");
}

BENCHMARK(BM_BareEmbreeAllHits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllIntersections)->Unit(benchmark::kMillisecond);
// Medians of a few repetitions: the ratio should not hang on one noisy run.
BENCHMARK(BM_AllIntersectionsVsBare)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);

const bool kRatio = (bench::reportRatio("allIntersections / bare Embree all-hits loop, chords/s",
                                        "BM_AllIntersectionsVsBare", "ratio", 0.67),
                     true);

}  // namespace
