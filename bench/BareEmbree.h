#pragma once
// Embree alone, as the baselines of the ray benchmarks use it: a test mesh in a robust scene
// whose intersection filter records every hit and rejects it, so that one traversal collects
// all hits of a segment.

#include "TestMeshes.h"

#include <embree3/rtcore.h>

#include <cstddef>
#include <vector>

namespace bench {

struct BareHit {
  float t;
  unsigned primitive;
};

// One device for the process, in its default configuration (as the host's).
RTCDevice bareDevice();

// A mesh in the buffers Embree reads: x, y, z, w floats a vertex, three indices a triangle.
class BareEmbreeMesh {
public:
  explicit BareEmbreeMesh(const testmesh::TriMesh& mesh);

  // A new committed scene over these buffers (which must outlive it); the caller releases it.
  RTCScene newScene() const;

private:
  std::vector<float> vertices_;
  std::vector<unsigned> indices_;
  std::size_t vertexCount_ = 0, triangleCount_ = 0;
};

// Every hit of the segment org + t dir, 0 <= t <= 1, into `hits` (emptied first), in the
// order traversal meets them.
void castAllHits(RTCScene scene, const float org[3], const float dir[3],
                 std::vector<BareHit>& hits);

}  // namespace bench
