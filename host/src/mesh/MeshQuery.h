#pragma once
// Ray queries on mesh data, on Embree: a scene over the mesh's triangles whose intersection
// filter records each candidate crossing and rejects it, so one traversal visits every
// crossing of the segment.

#include "mesh/MeshData.h"

#include <embree3/rtcore.h>
#include <maya/MFloatVector.h>

#include <cstddef>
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
  // limits the query to the flagged ones. Returns whether one of them was grazing: the ray
  // nearly parallel to the triangle (see MeshQuery.cpp), where its parameter may be far off.
  bool collect(const float origin[3], const float direction[3], float tMax,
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

// How a segment with an odd count or a grazing hit was dealt with (see MeshQuery.cpp).
enum class Redecision {
  notApplicable,  // an open mesh, or an end of the segment inside the mesh's box
  exact,          // decided by exact tests on the original segment
  nudged,         // (odd counts) taken from a cast moved off the segment by a tiny offset
  unresolved,     // neither gave an even count: the hits stay as they were
};

// `hits` are the merged hits of the segment origin + t × direction, 0 <= t <= tMax, over all
// triangles; `window` is the merging window they were resolved with. On a closed mesh, with
// both ends of the segment outside its box, replaces them by an even set of crossings of the
// same segment where one can be found.
Redecision redecideCrossings(const RayAccelerator& accelerator, const float origin[3],
                             const float direction[3], float tMax, float window,
                             std::vector<RayHit>& hits);

// Segments decided again by allIntersections since the process started, by outcome.
struct RedecisionCounts {
  std::size_t notApplicable = 0, exact = 0, nudged = 0, unresolved = 0;
};
RedecisionCounts redecisionCounts();

}  // namespace host
