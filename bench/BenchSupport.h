#pragma once
// What the benchmark files share beside the ratios: the clock they time with, the host's
// OpenGL context, test meshes as the flat arrays the samplers read, and the median.

#include <common/Check.h>
#include <host/GLContext.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "TestMeshes.h"
#include "sampling/UniformSampler.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds from `start` to now.
inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the host has an OpenGL context (made on the first call); makes it current when it
// has.
inline bool haveGL() {
  static const bool available = host::initGL();
  if (available) host::makeGLCurrent();
  return available;
}

// A TriMesh as flat positions (x, y, z per vertex) and indices (three per triangle).
struct FlatMesh {
  std::vector<double> positions;
  std::vector<int> triangles;
  explicit FlatMesh(const testmesh::TriMesh& mesh) {
    for (const MPoint& p : mesh.vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  }
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
};

// The median of `values` (the upper one of an even count). Precondition: values not empty.
inline double median(std::vector<double> values) {
  MF_CHECK(!values.empty());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace bench
