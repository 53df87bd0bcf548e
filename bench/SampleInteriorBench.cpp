// The chord sampler in points per second at N = 10^6, next to its floor: drawing the same
// numbers and appending as many points with no ray work (per chord one face draw and four
// uniform draws; per point one draw and one append to an array that grows one point at a
// time, as the sampler's output does).

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "TestMeshes.h"
#include "sampling/SampleInterior.h"

#include <benchmark/benchmark.h>
#include <host/Crt.h>
#include <maya/MFnMesh.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr int kCount = 1'000'000;

// ~100k triangles, as the ray-query benchmark uses.
MObject benchMeshData() {
  static const MObject data = testmesh::toMeshData(bench::rayTorus());
  return data;
}

// MFnMesh, counting the chords the sampler casts.
struct CountingMesh {
  MFnMesh& mesh;
  long chords = 0;
  static MMeshIsectAccelParams autoUniformGridParams() { return MFnMesh::autoUniformGridParams(); }
  MStatus getPoints(MPointArray& points, MSpace::Space space) const {
    return mesh.getPoints(points, space);
  }
  template <typename... Args>
  bool allIntersections(Args&&... args) {
    ++chords;
    return mesh.allIntersections(std::forward<Args>(args)...);
  }
  MStatus freeCachedIntersectionAccelerator() { return mesh.freeCachedIntersectionAccelerator(); }
};

// The floor: the draws and appends of `points` points over `chords` chords.
void drawAndAppend(long chords, unsigned int points, MPointArray& out) {
  out.clear();
  const MFloatPoint p(0.1f, 0.2f, 0.3f);
  const MFloatVector v(1.0f, 0.5f, 0.25f);
  const unsigned int perChord = points / static_cast<unsigned int>(chords) + 1;
  for (long c = 0; c < chords && out.length() < points; ++c) {
    benchmark::DoNotOptimize(random() % 6);
    for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(sampling::uniformDraw());
    for (unsigned int k = 0; k < perChord && out.length() < points; ++k)
      out.append(MPoint(p + v * sampling::uniformDraw()));
  }
}

void BM_SampleInteriorVsFloor(benchmark::State& state) {
  MFnMesh fn(benchMeshData());
  CountingMesh mesh{fn};
  double samplerSeconds = 0.0, floorSeconds = 0.0;
  double points = 0.0;
  for (auto _ : state) {
    MPointArray samples;  // fresh, as the node's output would be at its first evaluation
    mesh.chords = 0;
    auto t0 = std::chrono::steady_clock::now();
    sampling::sampleInteriorOn(mesh, kCount, samples, sampling::kMaxEmptyChords);
    auto t1 = std::chrono::steady_clock::now();
    MPointArray floor;
    drawAndAppend(mesh.chords, samples.length(), floor);
    auto t2 = std::chrono::steady_clock::now();
    samplerSeconds += std::chrono::duration<double>(t1 - t0).count();
    floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    points += samples.length();
    benchmark::DoNotOptimize(floor.length());
  }
  state.counters["sampler points/s"] = points / samplerSeconds;
  state.counters["floor points/s"] = points / floorSeconds;
  state.counters["ratio"] = floorSeconds / samplerSeconds;
  state.counters["points/chord"] = static_cast<double>(kCount) / static_cast<double>(mesh.chords);
}

BENCHMARK(BM_SampleInteriorVsFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool kRatio = (bench::reportRatio("sampleInterior / draw-and-append floor, points/s",
                                        "BM_SampleInteriorVsFloor", "ratio"),
                     true);

}  // namespace
