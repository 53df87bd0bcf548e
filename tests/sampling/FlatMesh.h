#pragma once
// A test mesh as the flat arrays the samplers and the distance tree read, and the mesh helpers
// the sampling tests build their shapes with.

#include "TestMeshes.h"
#include "sampling/UniformSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace testmesh {

// A TriMesh as flat positions (x, y, z per vertex) and indices (three per triangle).
struct FlatMesh {
  std::vector<double> positions;
  std::vector<int> triangles;
  explicit FlatMesh(const TriMesh& mesh) {
    for (const MPoint& p : mesh.vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  }
  FlatMesh(std::vector<double> p, std::vector<int> t)
      : positions(std::move(p)), triangles(std::move(t)) {}
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
  // Corner k (0..2) of triangle t, as a pointer to its x, y, z.
  const double* corner(std::size_t t, int k) const {
    return &positions[3 * static_cast<std::size_t>(triangles[3 * t + static_cast<std::size_t>(k)])];
  }
  std::size_t triangleCount() const { return triangles.size() / 3; }
  // The diagonal of the vertices' bounding box.
  double diagonal() const {
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::numeric_limits<double>::infinity();
      hi[i] = -lo[i];
    }
    for (std::size_t v = 0; v < positions.size(); v += 3) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], positions[v + static_cast<std::size_t>(i)]);
        hi[i] = std::max(hi[i], positions[v + static_cast<std::size_t>(i)]);
      }
    }
    return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  }
  // (b - a) x (c - a) of triangle t, in long double.
  std::array<long double, 3> normal(std::size_t t) const {
    long double e[2][3];
    for (int i = 0; i < 3; ++i) {
      const auto origin = static_cast<long double>(corner(t, 0)[i]);
      e[0][i] = static_cast<long double>(corner(t, 1)[i]) - origin;
      e[1][i] = static_cast<long double>(corner(t, 2)[i]) - origin;
    }
    return {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
            e[0][0] * e[1][1] - e[0][1] * e[1][0]};
  }
  double area(std::size_t t) const {
    const auto n = normal(t);
    return static_cast<double>(0.5L * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
  }
};

// The parts as one mesh, their vertices and triangles one after the other.
inline TriMesh merged(const std::vector<TriMesh>& parts) {
  TriMesh all;
  for (const TriMesh& part : parts) {
    const int base = static_cast<int>(all.vertices.size());
    all.vertices.insert(all.vertices.end(), part.vertices.begin(), part.vertices.end());
    for (const auto& t : part.triangles)
      all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return all;
}

// `mesh` with every triangle's winding reversed.
inline TriMesh inverted(TriMesh mesh) {
  for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

}  // namespace testmesh
