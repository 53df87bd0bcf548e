// MFnMesh ray queries on Embree 3.
//
// All hits along a segment: every candidate intersection goes through an intersection filter
// that records it and rejects it, so the traversal goes on to the next one (Embree's all-hits
// pattern). The scene is built with RTC_SCENE_FLAG_ROBUST, whose triangle test counts a point
// on an edge for both triangles, so a ray through a shared edge is never missed by both. It
// may be reported by both, though, or by every triangle around a vertex, and rays passing
// close to an edge can be reported twice within rounding; resolveCoincidentHits turns those
// into one crossing (or none for a graze), which is what keeps crossing counts of closed
// meshes even.
//
// A ray passing within rounding of a vertex can still slip between the triangles around it:
// the test is watertight across edges, not at vertices. Random chords practically never pass
// that close to a vertex, but chords aimed at vertices (or meshes whose vertices lie on the
// chords' lattice) do, and one lost crossing shifts the pairing of entries and exits. And a
// ray nearly parallel to a triangle can be reported far from where it crosses. So on a closed
// mesh (every edge used by two triangles), a segment between points outside the mesh's box
// whose count is odd, where it cannot be right, or that had a grazing hit, is decided again
// (redecideCrossings): by exact line-triangle tests with simulation of simplicity on the
// original segment (LineCrossing.cpp), over the triangles around those the segment and casts
// moved a few float steps off it meet; failing that, for an odd count, by the first moved cast
// with an even count. Even counts without grazing hits, the common path, cost nothing extra.

#include "mesh/MeshQuery.h"

#include "mesh/LineCrossing.h"

#include <common/Check.h>
#include <host/RayQueryStats.h>
#include <maya/MFnMesh.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>
#include <type_traits>
#include <utility>

namespace host {
namespace {

std::atomic<std::size_t> gLive{0};

const char* errorText(RTCError code) {
  switch (code) {
    case RTC_ERROR_NONE: return "no error";
    case RTC_ERROR_UNKNOWN: return "unknown error";
    case RTC_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION: return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU: return "unsupported CPU";
    case RTC_ERROR_CANCELLED: return "cancelled";
  }
  return "unrecognised error";
}

void reportDeviceError(void*, RTCError code, const char* text) {
  std::cerr << "Embree error (" << errorText(code) << "): " << (text ? text : "") << std::endl;
}

// The one Embree device of the process: making a device starts a thread pool, far too dear
// for each mesh. Scenes hold a reference to it, so it outlives the last of them.
class Device {
public:
  static Device& instance() {
    static Device device;
    return device;
  }
  RTCDevice get() const { return device_; }
  const std::string& error() const { return error_; }

private:
  Device() : device_(rtcNewDevice(nullptr)) {
    if (!device_) {
      error_ = std::string("the Embree device could not be made (") +
               errorText(rtcGetDeviceError(nullptr)) + ")";
      return;
    }
    rtcSetDeviceErrorFunction(device_, reportDeviceError, nullptr);
  }
  ~Device() {
    if (device_) rtcReleaseDevice(device_);
  }

  RTCDevice device_;
  std::string error_;
};

// What the filter needs of one query. Embree hands the filter the address of the context
// given to rtcIntersect1, which is the first member here.
struct QueryContext {
  RTCIntersectContext context;
  std::vector<RayHit>* hits;
  const unsigned char* allowed;
  bool grazing;
};
static_assert(offsetof(QueryContext, context) == 0);

// A hit whose triangle's plane meets the ray at a cosine below this (between the normal and the
// direction) is grazing: there the scene's test may report a triangle whose edge the ray only
// passes within rounding, at the far point where the ray meets the plane.
constexpr double kGrazingCosine = 0.01;

void recordAndReject(const RTCFilterFunctionNArguments* args) {
  auto* query = reinterpret_cast<QueryContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] == 0) continue;
    const unsigned prim = RTCHitN_primID(args->hit, args->N, i);
    if (!query->allowed || query->allowed[prim]) {
      // The candidate's distance is in the ray's tfar while the filter runs.
      query->hits->push_back({RTCRayN_tfar(args->ray, args->N, i), static_cast<int>(prim),
                              RTCHitN_u(args->hit, args->N, i),
                              RTCHitN_v(args->hit, args->N, i)});
      const double nx = static_cast<double>(RTCHitN_Ng_x(args->hit, args->N, i));
      const double ny = static_cast<double>(RTCHitN_Ng_y(args->hit, args->N, i));
      const double nz = static_cast<double>(RTCHitN_Ng_z(args->hit, args->N, i));
      const double dx = static_cast<double>(RTCRayN_dir_x(args->ray, args->N, i));
      const double dy = static_cast<double>(RTCRayN_dir_y(args->ray, args->N, i));
      const double dz = static_cast<double>(RTCRayN_dir_z(args->ray, args->N, i));
      const double dn = nx * dx + ny * dy + nz * dz;
      if (dn * dn < kGrazingCosine * kGrazingCosine * (nx * nx + ny * ny + nz * nz) *
                        (dx * dx + dy * dy + dz * dz))
        query->grazing = true;
    }
    args->valid[i] = 0;
  }
}

}  // namespace

std::unique_ptr<RayAccelerator> RayAccelerator::build(std::shared_ptr<const MeshGeometry> geometry,
                                                      std::string& error) {
  MF_CHECK(geometry != nullptr);
  MF_CHECK_LT(0, geometry->numTriangles());
  static_assert(sizeof(MFloatPoint) == 4 * sizeof(float), "Embree reads x, y, z at a 16-byte stride");
  const Device& device = Device::instance();
  if (!device.get()) {
    error = device.error();
    return nullptr;
  }
  rtcGetDeviceError(device.get());  // start from a clean error state

  RTCScene scene = rtcNewScene(device.get());
  rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
  rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
  RTCGeometry mesh = rtcNewGeometry(device.get(), RTC_GEOMETRY_TYPE_TRIANGLE);
  // Shared buffers: Embree reads the immutable geometry in place (it never writes to it); the
  // accelerator keeps the geometry alive.
  rtcSetSharedGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                             const_cast<MFloatPoint*>(geometry->floatPoints.data()), 0,
                             sizeof(MFloatPoint), geometry->floatPoints.size());
  rtcSetSharedGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                             const_cast<int*>(geometry->triangleVertices.data()), 0,
                             3 * sizeof(int), static_cast<std::size_t>(geometry->numTriangles()));
  rtcSetGeometryIntersectFilterFunction(mesh, recordAndReject);
  rtcCommitGeometry(mesh);
  rtcAttachGeometry(scene, mesh);
  rtcReleaseGeometry(mesh);
  rtcCommitScene(scene);
  const RTCError code = rtcGetDeviceError(device.get());
  if (code != RTC_ERROR_NONE) {
    rtcReleaseScene(scene);
    std::ostringstream why;
    why << "Embree could not index the mesh of " << geometry->numTriangles()
        << " triangles (" << errorText(code) << ")";
    error = why.str();
    return nullptr;
  }
  return std::unique_ptr<RayAccelerator>(new RayAccelerator(std::move(geometry), scene));
}

RayAccelerator::RayAccelerator(std::shared_ptr<const MeshGeometry> geometry, RTCScene scene)
    : geometry_(std::move(geometry)), scene_(scene) {
  ++gLive;
}

RayAccelerator::~RayAccelerator() {
  rtcReleaseScene(scene_);
  --gLive;
}

bool RayAccelerator::collect(const float origin[3], const float direction[3], float tMax,
                             const unsigned char* allowed, std::vector<RayHit>& hits) const {
  QueryContext query;
  rtcInitIntersectContext(&query.context);
  query.hits = &hits;
  query.allowed = allowed;
  query.grazing = false;
  RTCRayHit rayHit;
  rayHit.ray.org_x = origin[0];
  rayHit.ray.org_y = origin[1];
  rayHit.ray.org_z = origin[2];
  rayHit.ray.tnear = 0.0f;
  rayHit.ray.dir_x = direction[0];
  rayHit.ray.dir_y = direction[1];
  rayHit.ray.dir_z = direction[2];
  rayHit.ray.time = 0.0f;
  rayHit.ray.tfar = tMax;
  rayHit.ray.mask = ~0u;
  rayHit.ray.id = 0;
  rayHit.ray.flags = 0;
  rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene_, &query.context, &rayHit);
  return query.grazing;
}

// Coincident hits. A crossing at an edge or vertex may be reported by every triangle around
// it. Hits are one crossing when their parameters lie within `window` of the group's first
// (nearest) hit and their triangles are linked by shared vertices; hits of surfaces that are
// merely close (a thin shell) share no vertex and stay apart. Within a group, the sign of
// dot(Ng, direction) says on which side each triangle faces the ray:
// - all the same: the ray passes through the surface there, and the group is one hit (the
//   nearest member, with its triangle);
// - mixed: the ray touches the surface at a ridge or in a valley without passing through it
//   (a graze), and the group gives no hit. Dropping both the entry and the exit keeps the
//   count of crossings of a closed surface even.
// A member whose plane holds the ray (dot = 0) decides nothing.
void resolveCoincidentHits(std::vector<RayHit>& hits, const MeshGeometry& geometry,
                           const MFloatVector& direction, float window) {
  const std::size_t n = hits.size();
  if (n < 2) return;
  const auto byT = [](const RayHit& a, const RayHit& b) { return a.t < b.t; };
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {  // a few hits: insertion sort
      const RayHit h = hits[i];
      std::size_t j = i;
      for (; j > 0 && h.t < hits[j - 1].t; --j) hits[j] = hits[j - 1];
      hits[j] = h;
    }
  } else {
    std::sort(hits.begin(), hits.end(), byT);
  }
  bool anyClose = false;
  for (std::size_t i = 0; i + 1 < n && !anyClose; ++i) anyClose = hits[i + 1].t - hits[i].t <= window;
  if (!anyClose) return;

  const auto shareVertex = [&](int a, int b) {
    if (a == b) return true;
    const int* ta = geometry.triangle(a);
    const int* tb = geometry.triangle(b);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (ta[i] == tb[j]) return true;
    return false;
  };
  const auto facing = [&](int t) {
    const int* v = geometry.triangle(t);
    const MPoint& p0 = geometry.points[static_cast<std::size_t>(v[0])];
    const MVector ng = (geometry.points[static_cast<std::size_t>(v[1])] - p0) ^
                       (geometry.points[static_cast<std::size_t>(v[2])] - p0);
    const double d = ng * MVector(static_cast<double>(direction.x), static_cast<double>(direction.y),
                                      static_cast<double>(direction.z));
    return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
  };

  thread_local std::vector<unsigned char> taken;
  thread_local std::vector<std::size_t> members;
  taken.assign(n, 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i]) continue;
    taken[i] = 1;
    members.clear();
    members.push_back(i);
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t j = i + 1; j < n && hits[j].t - hits[i].t <= window; ++j) {
        if (taken[j]) continue;
        for (const std::size_t m : members) {
          if (shareVertex(hits[m].triangle, hits[j].triangle)) {
            taken[j] = 1;
            members.push_back(j);
            grew = true;
            break;
          }
        }
      }
    }
    bool keep = members.size() == 1;
    if (!keep) {
      int entering = 0, leaving = 0;
      for (const std::size_t m : members) {
        const int s = facing(hits[m].triangle);
        entering += s < 0;
        leaving += s > 0;
      }
      keep = (entering == 0) != (leaving == 0);
    }
    // kept <= i, and every later member is marked taken: nothing unread is overwritten.
    if (keep) hits[kept++] = hits[i];
  }
  hits.resize(kept);
}

// Deciding again. A segment between two points outside the box of a closed mesh crosses it an
// even number of times. The robust scene's test is watertight across edges but not at
// vertices: a ray passing within rounding of a vertex can slip between the triangles of its
// fan, and a lost crossing would shift the pairing of entries and exits. (A closed mesh wound
// inconsistently can also lose a crossing at an edge whose two triangles face the ray from
// opposite sides, which the merge takes for a graze.) And a ray nearly parallel to a triangle
// that passes within rounding of its edge may be reported as crossing it where it meets the
// triangle's plane, which can be far from the triangle, instead of at the neighbour it does
// cross. So a segment whose count is odd, or that had a grazing hit, is decided again where
// the count must be even:
// 1. Each triangle around the vertices of the triangles the segment met is tested against the
//    original segment exactly (LineCrossing.cpp), which counts every crossing once, at its
//    true place. When these candidates hold every crossing, their number is even, and the
//    answer is taken.
// 2. Otherwise casts moved off the segment by a tiny offset perpendicular to it (a few float
//    steps of the largest coordinate, growing ring by ring) pass near whatever the segment
//    slipped past and meet a triangle there; the triangles around their vertices join the
//    candidates, and step 1 is tried again; then with wider rings of triangles.
// 3. Otherwise, for an odd count, the first moved cast with an even (merged) count gives the
//    hits, as points of the original segment at the moved cast's parameters: they lie within
//    the offset of the surface. If nothing is even, the hits stay as they were.
// None of this runs for an even count without grazing hits.
namespace {

std::atomic<std::size_t> gRedecisions[4];

bool outsideBox(const MeshClosure& c, const double p[3]) {
  for (int axis = 0; axis < 3; ++axis)
    if (p[axis] < static_cast<double>(c.boxMin[axis]) ||
        p[axis] > static_cast<double>(c.boxMax[axis]))
      return true;
  return false;
}

// Both ends of origin + t × direction, 0 <= t <= tMax, outside the box (a ray without end
// leaves the box for good).
bool endsOutside(const MeshClosure& c, const float origin[3], const float direction[3],
                 float tMax) {
  double p[3];
  for (int i = 0; i < 3; ++i) p[i] = static_cast<double>(origin[i]);
  if (!outsideBox(c, p)) return false;
  if (!std::isfinite(tMax)) return true;
  for (int i = 0; i < 3; ++i)
    p[i] = static_cast<double>(origin[i]) +
           static_cast<double>(tMax) * static_cast<double>(direction[i]);
  return outsideBox(c, p);
}

Redecision counted(Redecision how) {
  ++gRedecisions[static_cast<int>(how)];
  return how;
}

}  // namespace

Redecision redecideCrossings(const RayAccelerator& accelerator, const float origin[3],
                             const float direction[3], float tMax, float window,
                             std::vector<RayHit>& hits) {
  const bool odd = hits.size() % 2 != 0;
  const MeshGeometry& g = accelerator.geometry();
  const MeshClosure& closure = g.closure();
  if (!closure.closed || !endsOutside(closure, origin, direction, tMax))
    return counted(Redecision::notApplicable);

  // The offsets: two unit vectors perpendicular to the direction, and the float step at the
  // largest coordinate in play (the resolution of the ray's arithmetic).
  const MVector d(static_cast<double>(direction[0]), static_cast<double>(direction[1]),
                  static_cast<double>(direction[2]));
  const double ad[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
  const int least = ad[0] <= ad[1] && ad[0] <= ad[2] ? 0 : ad[1] <= ad[2] ? 1 : 2;
  const MVector axis(least == 0 ? 1.0 : 0.0, least == 1 ? 1.0 : 0.0, least == 2 ? 1.0 : 0.0);
  const MVector p = (d ^ axis).normal();
  const MVector q = (d ^ p).normal();
  double largest = 0.0;
  for (int i = 0; i < 3; ++i) {
    largest = std::max({largest, std::fabs(static_cast<double>(origin[i])),
                        std::fabs(static_cast<double>(closure.boxMin[i])),
                        std::fabs(static_cast<double>(closure.boxMax[i]))});
    if (std::isfinite(tMax))
      largest = std::max(largest, std::fabs(static_cast<double>(origin[i]) +
                                            static_cast<double>(tMax) *
                                                static_cast<double>(direction[i])));
  }
  const double floatStep = std::ldexp(1.0, std::ilogb(std::max(largest, static_cast<double>(FLT_MIN))) - 23);
  // Four offsets around the segment at 2 float steps, then four more at 8, 32 and 128 steps,
  // each ring turned by 45 degrees. The nearest offsets meet the surface closest to where the
  // segment slipped through, even where the segment runs nearly along the surface.
  constexpr int kRings = 4, kCasts = 4 * kRings;
  const auto offset = [&](int k) {
    const int ring = k / 4;
    const double angle = std::numbers::pi / 2.0 * (k % 4) + std::numbers::pi / 4.0 * ring;
    return (p * std::cos(angle) + q * std::sin(angle)) * (std::ldexp(2.0, 2 * ring) * floatStep);
  };

  const Line line{{origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}};
  const VertexFans& fans = g.vertexFans();
  const auto corner = [&](int vertex, float out[3]) {
    const MFloatPoint& v = g.floatPoints[static_cast<std::size_t>(vertex)];
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
  };

  thread_local std::vector<RayHit> cast, merged, fallback, exact;
  thread_local std::vector<int> seeds, candidates;
  seeds.clear();
  fallback.clear();
  bool haveFallback = false;
  cast.clear();
  accelerator.collect(origin, direction, tMax, nullptr, cast);  // the unmerged hits
  for (const RayHit& h : cast) seeds.push_back(h.triangle);
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
  const MFloatVector dir(direction[0], direction[1], direction[2]);

  // The triangles around the vertices of `from`, once each.
  const auto aroundVerticesOf = [&](const std::vector<int>& from, std::vector<int>& out) {
    out.clear();
    for (const int t : from) {
      for (int c = 0; c < 3; ++c) {
        const auto v = static_cast<std::size_t>(g.triangle(t)[c]);
        out.insert(out.end(), fans.triangles.begin() + fans.first[v],
                   fans.triangles.begin() + fans.first[v + 1]);
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  };
  // Tests the candidates exactly; on an even count, they become the hits.
  const auto decideExactly = [&] {
    exact.clear();
    for (const int t : candidates) {
      const int* v = g.triangle(t);
      float a[3], b[3], c[3];
      corner(v[0], a);
      corner(v[1], b);
      corner(v[2], c);
      if (!crossesExactly(line, a, b, c)) continue;
      const CrossingPoint x = crossingPoint(line, a, b, c);
      const double tClamped = std::clamp(x.t, 0.0, static_cast<double>(tMax));
      exact.push_back({static_cast<float>(tClamped) + 0.0f, t, static_cast<float>(x.u),
                       static_cast<float>(x.v)});
    }
    if (exact.size() % 2 != 0) return false;
    std::sort(exact.begin(), exact.end(),
              [](const RayHit& a, const RayHit& b) { return a.t < b.t; });
    // Grazes come out of the exact test as two crossings at one point; merged, they give none,
    // as on the common path. Should merging ever make the count odd, the crossings stand.
    hits.assign(exact.begin(), exact.end());
    resolveCoincidentHits(hits, g, dir, window);
    if (hits.size() % 2 != 0) hits.assign(exact.begin(), exact.end());
    return true;
  };

  aroundVerticesOf(seeds, candidates);
  if (decideExactly()) return counted(Redecision::exact);
  for (int k = 0; k < kCasts; ++k) {
    const MVector o = MVector(static_cast<double>(origin[0]), static_cast<double>(origin[1]),
                              static_cast<double>(origin[2])) +
                      offset(k);
    const float moved[3] = {static_cast<float>(o.x), static_cast<float>(o.y),
                            static_cast<float>(o.z)};
    cast.clear();
    accelerator.collect(moved, direction, tMax, nullptr, cast);
    const std::size_t seedsBefore = seeds.size();
    for (const RayHit& h : cast) seeds.push_back(h.triangle);
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());

    if (odd && !haveFallback) {
      merged.assign(cast.begin(), cast.end());
      for (RayHit& h : merged) h.t += 0.0f;
      resolveCoincidentHits(merged, g, dir, window);
      if (merged.size() % 2 == 0 && endsOutside(closure, moved, direction, tMax)) {
        fallback.swap(merged);
        haveFallback = true;
      }
    }
    if (seeds.size() == seedsBefore) continue;  // nothing new to test
    aroundVerticesOf(seeds, candidates);
    if (decideExactly()) return counted(Redecision::exact);
  }
  // A segment running nearly along the surface can slip past a vertex far (in triangles) from
  // where the moved casts meet it: widen the candidates by whole rings of triangles.
  constexpr int kWiderRings = 3;
  constexpr std::size_t kMostCandidates = std::size_t{1} << 16;
  for (int ring = 0; ring < kWiderRings && candidates.size() < kMostCandidates; ++ring) {
    seeds.swap(candidates);
    aroundVerticesOf(seeds, candidates);
    if (decideExactly()) return counted(Redecision::exact);
  }
  if (haveFallback) {
    hits.swap(fallback);
    return counted(Redecision::nudged);
  }
  return counted(Redecision::unresolved);
}

RedecisionCounts redecisionCounts() {
  RedecisionCounts c;
  c.notApplicable = gRedecisions[static_cast<int>(Redecision::notApplicable)].load();
  c.exact = gRedecisions[static_cast<int>(Redecision::exact)].load();
  c.nudged = gRedecisions[static_cast<int>(Redecision::nudged)].load();
  c.unresolved = gRedecisions[static_cast<int>(Redecision::unresolved)].load();
  return c;
}

std::size_t liveRayAccelerators() { return gLive.load(); }

std::size_t rayAcceleratorBuilds(const MObject& meshData) {
  const auto* data = objectAs<MeshDataObject>(meshData);
  return data ? data->acceleratorBuilds() : 0;
}

bool hasCachedRayAccelerator(const MObject& meshData) {
  const auto* data = objectAs<MeshDataObject>(meshData);
  return data && data->accelerator() != nullptr;
}

}  // namespace host

namespace {

using host::MeshDataObject;
using host::MeshGeometry;
using host::RayHit;

MStatus invalid(const std::string& message) {
  return MStatus(MStatus::kInvalidParameter, MString(message));
}

bool finite(const MFloatVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Per-triangle flags for a query limited to some faces and/or some triangles of each face
// (triangle ids count within their face, as hitTriangles reports them). Fails, with a
// message, on an id outside the mesh.
MStatus restrictTo(const MeshGeometry& g, const MIntArray* faceIds, const MIntArray* triIds,
                   std::vector<unsigned char>& allowed) {
  thread_local std::vector<unsigned char> localAllowed;
  if (triIds) {
    localAllowed.clear();
    for (const int t : *triIds) {
      if (t < 0) {
        std::ostringstream why;
        why << "MFnMesh::allIntersections: triangle id " << t
            << " is negative; no intersections were sought";
        return invalid(why.str());
      }
      if (static_cast<std::size_t>(t) >= localAllowed.size())
        localAllowed.resize(static_cast<std::size_t>(t) + 1, 0);
      localAllowed[static_cast<std::size_t>(t)] = 1;
    }
  }
  const auto localOk = [&](int tri) {
    if (!triIds) return true;
    const auto local = static_cast<std::size_t>(g.triangleInPolygon(tri));
    return local < localAllowed.size() && localAllowed[local] != 0;
  };
  allowed.assign(static_cast<std::size_t>(g.numTriangles()), 0);
  if (faceIds) {
    for (const int f : *faceIds) {
      if (f < 0 || f >= g.numPolygons()) {
        std::ostringstream why;
        why << "MFnMesh::allIntersections: face id " << f << " is outside the mesh's "
            << g.numPolygons() << " faces; no intersections were sought";
        return invalid(why.str());
      }
      const auto pf = static_cast<std::size_t>(f);
      for (int t = g.polygonFirstTriangle[pf]; t < g.polygonFirstTriangle[pf + 1]; ++t)
        if (localOk(t)) allowed[static_cast<std::size_t>(t)] = 1;
    }
  } else {
    for (int t = 0; t < g.numTriangles(); ++t)
      if (localOk(t)) allowed[static_cast<std::size_t>(t)] = 1;
  }
  return MStatus::kSuccess;
}

}  // namespace

bool MFnMesh::allIntersections(const MFloatPoint& raySource, const MFloatVector& rayDirection,
                               const MIntArray* faceIds, const MIntArray* triIds, bool /*idsSorted*/,
                               MSpace::Space /*space: no transforms on mesh data*/,
                               float maxParam, bool testBothDirections,
                               MMeshIsectAccelParams* accelParams, bool /*sortHits: always*/,
                               MFloatPointArray& hitPoints, MFloatArray* hitRayParams,
                               MIntArray* hitFaces, MIntArray* hitTriangles,
                               MFloatArray* hitBary1s, MFloatArray* hitBary2s, float tolerance,
                               MStatus* status) {
  hitPoints.clear();
  if (hitRayParams) hitRayParams->clear();
  if (hitFaces) hitFaces->clear();
  if (hitTriangles) hitTriangles->clear();
  if (hitBary1s) hitBary1s->clear();
  if (hitBary2s) hitBary2s->clear();

  // A type test instead of a dynamic_cast on every chord: MeshDataObject is the one kind of
  // object that reports kMeshData.
  static_assert(std::is_final_v<MeshDataObject>);
  auto* data = object_.apiType() == MFn::kMeshData ? static_cast<MeshDataObject*>(object_.get())
                                                   : nullptr;
  if (!data) {
    setStatus(status, invalid("MFnMesh::allIntersections: the function set is attached to no "
                              "mesh data; no intersections were sought"));
    return false;
  }
  const MFloatVector source(raySource);
  if (!finite(source) || !finite(rayDirection) || !(maxParam >= 0.0f)) {
    std::ostringstream why;
    why << "MFnMesh::allIntersections: source " << raySource << ", direction " << rayDirection
        << " and maximum parameter " << maxParam
        << " must be finite and the maximum not negative; no intersections were sought";
    setStatus(status, invalid(why.str()));
    return false;
  }
  const MeshGeometry& g = data->geometry();
  // A zero direction makes the segment a point, which crosses nothing.
  if (g.numTriangles() == 0 || rayDirection == MFloatVector()) {
    setStatus(status, MStatus::kSuccess);
    return false;
  }

  thread_local std::vector<unsigned char> allowed;
  const unsigned char* allowedFlags = nullptr;
  if (faceIds || triIds) {
    const MStatus restricted = restrictTo(g, faceIds, triIds, allowed);
    if (!restricted) {
      setStatus(status, restricted);
      return false;
    }
    allowedFlags = allowed.data();
  }

  // With acceleration parameters the structure is kept on the mesh data for the calls that
  // follow; without, a query uses the cached one if there is one and otherwise its own.
  host::RayAccelerator* accelerator = data->accelerator();
  std::unique_ptr<host::RayAccelerator> temporary;
  if (!accelerator) {
    std::string error;
    auto built = host::RayAccelerator::build(data->sharedGeometry(), error);
    if (!built) {
      setStatus(status, MStatus(MStatus::kFailure,
                                MString("MFnMesh::allIntersections: " + error +
                                        "; no intersections were sought")));
      return false;
    }
    data->countAcceleratorBuild();
    if (accelParams) {
      data->setAccelerator(std::move(built));
      accelerator = data->accelerator();
    } else {
      temporary = std::move(built);
      accelerator = temporary.get();
    }
  }

  thread_local std::vector<RayHit> hits;
  hits.clear();
  const float origin[3] = {source.x, source.y, source.z};
  const float forward[3] = {rayDirection.x, rayDirection.y, rayDirection.z};
  const bool grazing = accelerator->collect(origin, forward, maxParam, allowedFlags, hits);
  if (testBothDirections) {
    const std::size_t ahead = hits.size();
    const float backward[3] = {-rayDirection.x, -rayDirection.y, -rayDirection.z};
    accelerator->collect(origin, backward, maxParam, allowedFlags, hits);
    for (std::size_t i = ahead; i < hits.size(); ++i) hits[i].t = -hits[i].t;
  }
  for (RayHit& h : hits) h.t += 0.0f;  // a hit at the source reports t = +0, not -0

  // The tolerance is a fraction of the segment: hits whose parameters differ by at most
  // tolerance × maxParam (that is, whose distance is at most tolerance × the segment's length)
  // may be one crossing. A floor of a few float steps covers rounding when the caller asks
  // for less. An unbounded segment measures from the farthest hit instead.
  float span = maxParam;
  if (!std::isfinite(span)) {
    span = 0.0f;
    for (const RayHit& h : hits) span = std::max(span, std::fabs(h.t));
  }
  const float relative = tolerance > 8.0f * FLT_EPSILON ? tolerance : 8.0f * FLT_EPSILON;
  host::resolveCoincidentHits(hits, g, rayDirection, relative * span);
  // On a closed mesh an odd count between points outside its box is a lost crossing, and a
  // grazing hit may be a misplaced one.
  if ((hits.size() % 2 != 0 || grazing) && !testBothDirections && !allowedFlags)
    host::redecideCrossings(*accelerator, origin, forward, maxParam, relative * span, hits);

  const auto count = static_cast<unsigned>(hits.size());
  hitPoints.items().reserve(count);
  for (const RayHit& h : hits) hitPoints.append(raySource + rayDirection * h.t);
  if (hitRayParams)
    for (const RayHit& h : hits) hitRayParams->append(h.t);
  if (hitFaces)
    for (const RayHit& h : hits) hitFaces->append(g.trianglePolygon[static_cast<std::size_t>(h.triangle)]);
  if (hitTriangles)
    for (const RayHit& h : hits) hitTriangles->append(g.triangleInPolygon(h.triangle));
  if (hitBary1s)
    for (const RayHit& h : hits) hitBary1s->append(h.u);
  if (hitBary2s)
    for (const RayHit& h : hits) hitBary2s->append(h.v);
  setStatus(status, MStatus::kSuccess);
  return count > 0;
}

MMeshIsectAccelParams MFnMesh::autoUniformGridParams() { return MMeshIsectAccelParams(); }

MMeshIsectAccelParams MFnMesh::uniformGridParams(int xDivisions, int yDivisions,
                                                 int zDivisions) {
  return MMeshIsectAccelParams(xDivisions, yDivisions, zDivisions);
}

MStatus MFnMesh::freeCachedIntersectionAccelerator() {
  auto* data = host::objectAs<MeshDataObject>(object_);
  if (!data)
    return invalid("MFnMesh::freeCachedIntersectionAccelerator: the function set is attached "
                   "to no mesh data; nothing was released");
  data->freeAccelerator();
  return MStatus::kSuccess;
}
