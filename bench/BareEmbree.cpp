/*
 * Collects all hits of a segment in one Embree traversal. BareEmbreeMesh converts a test mesh to
 * float buffers, and newScene builds a scene that reads them in place with recordAndReject as its
 * filter. castAllHits passes its output vector to that filter through an extended intersection
 * context. As the filter rejects each hit it records, the ray is never shortened and traversal
 * goes on to the far end.
 */
#include "BareEmbree.h"

namespace bench {
namespace {

struct RecordingContext {
  RTCIntersectContext context;  // first: Embree hands its address back to the filter
  std::vector<BareHit>* hits;
};

void recordAndReject(const RTCFilterFunctionNArguments* args) {
  // Valid because `context` is the first member: the address Embree passes is also that of the
  // whole RecordingContext. The filter must therefore only run on casts started with such a
  // context.
  auto* recording = reinterpret_cast<RecordingContext*>(args->context);
  for (unsigned i = 0; i < args->N; ++i) {
    if (args->valid[i] == 0) continue;
    recording->hits->push_back(
        {RTCRayN_tfar(args->ray, args->N, i), RTCHitN_primID(args->hit, args->N, i)});
    // Zero marks the hit as rejected, so Embree keeps the old tfar and goes on searching.
    args->valid[i] = 0;
  }
}

}  // namespace

RTCDevice bareDevice() {
  // Created on the first call and shared by all scenes; it is not released.
  static const RTCDevice device = rtcNewDevice(nullptr);
  return device;
}

BareEmbreeMesh::BareEmbreeMesh(const testmesh::TriMesh& mesh)
    : vertexCount_(mesh.vertices.size()), triangleCount_(mesh.triangles.size()) {
  for (const MPoint& p : mesh.vertices)
    for (const double c : {p.x, p.y, p.z, 1.0}) vertices_.push_back(static_cast<float>(c));
  for (const auto& t : mesh.triangles)
    for (const int v : t) indices_.push_back(static_cast<unsigned>(v));
  indices_.push_back(0);  // padding for 16-byte loads of the last triangle
}

RTCScene BareEmbreeMesh::newScene() const {
  RTCScene scene = rtcNewScene(bareDevice());
  rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
  RTCGeometry geometry = rtcNewGeometry(bareDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                             vertices_.data(), 0, 4 * sizeof(float), vertexCount_);
  rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                             indices_.data(), 0, 3 * sizeof(unsigned), triangleCount_);
  rtcSetGeometryIntersectFilterFunction(geometry, recordAndReject);
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  // The scene holds its own reference once the geometry is attached, so releasing the scene later
  // frees both.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);
  return scene;
}

void castAllHits(RTCScene scene, const float org[3], const float dir[3],
                 std::vector<BareHit>& hits) {
  hits.clear();
  RecordingContext recording;
  rtcInitIntersectContext(&recording.context);
  recording.hits = &hits;
  RTCRayHit rayHit;
  rayHit.ray.org_x = org[0];
  rayHit.ray.org_y = org[1];
  rayHit.ray.org_z = org[2];
  rayHit.ray.tnear = 0.0f;
  rayHit.ray.dir_x = dir[0];
  rayHit.ray.dir_y = dir[1];
  rayHit.ray.dir_z = dir[2];
  rayHit.ray.time = 0.0f;
  // With `dir` not normalised, t is the fraction of the segment: for dir (4, 0, 0), a hit at t =
  // 0.25 lies 1 unit from org.
  rayHit.ray.tfar = 1.0f;
  rayHit.ray.mask = ~0u;
  rayHit.ray.id = 0;
  rayHit.ray.flags = 0;
  rayHit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rayHit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(scene, &recording.context, &rayHit);
}

}  // namespace bench
