// MFnMesh::allIntersections against a bare Embree all-hits loop, on the chords the ray sampler
// casts: random pairs of points on opposite faces of the mesh's box grown by 1. Both collect
// every hit through an intersection filter that records and rejects it; the bare loop does
// nothing else (no sorting, no merging of coincident hits, no output arrays).

#include "BenchRatio.h"
#include "TestMeshes.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMesh.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// ~100k triangles: 2 × 316 × 158.
const testmesh::TriMesh& benchMesh() {
  static const testmesh::TriMesh mesh = testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 316, 158);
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

struct BareHit {
  float t;
  unsigned primitive;
};

struct BareContext {
  RTCIntersectContext context;  // first: Embree hands its address back to the filter
  std::vector<BareHit>* hits;
};

void bareFilter(const RTCFilterFunctionNArguments* args) {
  auto* bare = reinterpret_cast<BareContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] == 0) continue;
    bare->hits->push_back({RTCRayN_tfar(args->ray, args->N, i), RTCHitN_primID(args->hit, args->N, i)});
    args->valid[i] = 0;
  }
}

void BM_BareEmbreeAllHits(benchmark::State& state) {
  const testmesh::TriMesh& mesh = benchMesh();
  std::vector<float> vertices;
  for (const MPoint& p : mesh.vertices) {
    for (const double c : {p.x, p.y, p.z, 1.0}) vertices.push_back(static_cast<float>(c));
  }
  std::vector<unsigned> indices;
  for (const auto& t : mesh.triangles)
    for (const int v : t) indices.push_back(static_cast<unsigned>(v));
  indices.push_back(0);  // padding for 16-byte loads of the last triangle

  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                             vertices.data(), 0, 4 * sizeof(float), mesh.vertices.size());
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                             indices.data(), 0, 3 * sizeof(unsigned), mesh.triangles.size());
  rtcSetGeometryIntersectFilterFunction(geometry, bareFilter);
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);

  const std::vector<Chord>& chords = benchChords();
  std::vector<BareHit> hits;
  std::size_t totalHits = 0;
  for (auto _ : state) {
    for (const Chord& c : chords) {
      hits.clear();
      BareContext bare;
      rtcInitIntersectContext(&bare.context);
      bare.hits = &hits;
      RTCRayHit rayHit;
      rayHit.ray.org_x = c.source.x;
      rayHit.ray.org_y = c.source.y;
      rayHit.ray.org_z = c.source.z;
      rayHit.ray.tnear = 0.0f;
      rayHit.ray.dir_x = c.direction.x;
      rayHit.ray.dir_y = c.direction.y;
      rayHit.ray.dir_z = c.direction.z;
      rayHit.ray.time = 0.0f;
      rayHit.ray.tfar = 1.0f;
      rayHit.ray.mask = ~0u;
      rayHit.ray.id = 0;
      rayHit.ray.flags = 0;
      rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(scene, &bare.context, &rayHit);
      totalHits += hits.size();
      benchmark::DoNotOptimize(hits.data());
    }
  }
  const auto casts = static_cast<double>(state.iterations()) * static_cast<double>(chords.size());
  state.counters["chords/s"] = benchmark::Counter(casts, benchmark::Counter::kIsRate);
  state.counters["hits/chord"] = static_cast<double>(totalHits) / casts;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
}

// --- the host's query --------------------------------------------------------------------

void BM_AllIntersections(benchmark::State& state) {
  const MObject data = testmesh::toMeshData(benchMesh());
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  const std::vector<Chord>& chords = benchChords();
  {
    MFloatPointArray warmUp;  // builds the cached structure outside the timing
    mesh.allIntersections(chords[0].source, chords[0].direction, nullptr, nullptr, false,
                          MSpace::kWorld, 1.0f, false, &accel, true, warmUp, nullptr, nullptr,
                          nullptr, nullptr, nullptr, 1e-6f);
  }
  std::size_t totalHits = 0;
  for (auto _ : state) {
    for (const Chord& c : chords) {
      MFloatPointArray hits;  // a fresh array per chord, as the sampler does
      mesh.allIntersections(c.source, c.direction, nullptr, nullptr, false, MSpace::kWorld,
                            1.0f, false, &accel, true, hits, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 1e-6f);
      totalHits += hits.length();
      benchmark::DoNotOptimize(hits.items().data());
    }
  }
  mesh.freeCachedIntersectionAccelerator();
  const auto casts = static_cast<double>(state.iterations()) * static_cast<double>(chords.size());
  state.counters["chords/s"] = benchmark::Counter(casts, benchmark::Counter::kIsRate);
  state.counters["hits/chord"] = static_cast<double>(totalHits) / casts;
  state.counters["triangles"] = static_cast<double>(benchMesh().triangles.size());
}

// Medians of a few repetitions: the ratio should not hang on one noisy run.
BENCHMARK(BM_BareEmbreeAllHits)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_AllIntersections)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);

const bool kRatio = (bench::reportRatio("allIntersections vs bare Embree", "BM_AllIntersections",
                                        "BM_BareEmbreeAllHits", "chords/s", 0.67),
                     true);

}  // namespace
