#pragma once
// Ray queries on mesh data, on Embree: a scene over the mesh's triangles whose intersection
// filter records each candidate crossing and rejects it, so one traversal visits every
// crossing of the segment.

#include "MeshData.h"

#include <embree3/rtcore.h>
#include <maya/MFloatVector.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

// One crossing as the traversal reports it: ray parameter, triangle, and the weights of the
// triangle's second and third vertex.
struct RayHit {
  float t;
  int triangle;
  float u, v;
};

class RayAccelerator {
public:
  // Null, with the reason in `error`, when Embree cannot be set up. Precondition: the geometry
  // has at least one triangle.
  static std::unique_ptr<RayAccelerator> build(std::shared_ptr<const MeshGeometry> geometry,
                                               std::string& error);
  ~RayAccelerator();
  RayAccelerator(const RayAccelerator&) = delete;
  RayAccelerator& operator=(const RayAccelerator&) = delete;

  // Appends to `hits` every crossing of origin + t × direction with 0 <= t <= tMax, in the
  // order the traversal meets them; `allowed`, when not null, holds one flag per triangle and
  // limits the query to the flagged ones.
  void collect(const float origin[3], const float direction[3], float tMax,
               const unsigned char* allowed, std::vector<RayHit>& hits) const;

  const MeshGeometry& geometry() const { return *geometry_; }

private:
  RayAccelerator(std::shared_ptr<const MeshGeometry> geometry, RTCScene scene);

  std::shared_ptr<const MeshGeometry> geometry_;  // Embree reads its arrays in place
  RTCScene scene_;
};

// Sorts `hits` by t and reports each crossing once (see MeshQuery.cpp): hits within `window`
// of each other in t whose triangles share a vertex are one crossing when the ray passes
// through the surface there, and none when it only touches it.
void resolveCoincidentHits(std::vector<RayHit>& hits, const MeshGeometry& geometry,
                           const MFloatVector& direction, float window);

}  // namespace host
