#pragma once
// Open meshes made in code for the winding-number tests: meshes with holes, a bowl, a flat disc
// and soups, each from the closed test meshes, with the arrays the samplers read.

#include "FlatMesh.h"
#include "TestMeshes.h"
#include "sampling/UniformSampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace openmesh {

using testmesh::FlatMesh;
using testmesh::TriMesh;

// `mesh` without `count` of its triangles, spread evenly over its list (so that no two removed
// triangles of a UV sphere share an edge when count is well below a tenth of them).
inline TriMesh withoutTriangles(const TriMesh& mesh, int count) {
  TriMesh open;
  open.vertices = mesh.vertices;
  const std::size_t n = mesh.triangles.size();
  const std::size_t stride = n / static_cast<std::size_t>(count);
  for (std::size_t t = 0; t < n; ++t) {
    const bool removed = t % stride == stride / 2 && t / stride < static_cast<std::size_t>(count);
    if (!removed) open.triangles.push_back(mesh.triangles[t]);
  }
  return open;
}

// The triangles of `mesh` whose corners all lie at or below `height`: of a sphere about the
// origin at height 0, the lower hemisphere, an open bowl wound outwards.
inline TriMesh below(const TriMesh& mesh, double height) {
  TriMesh part;
  part.vertices = mesh.vertices;
  for (const auto& t : mesh.triangles)
    if (std::all_of(t.begin(), t.end(), [&](int v) {
          return mesh.vertices[static_cast<std::size_t>(v)].z <= height + 1e-12;
        }))
      part.triangles.push_back(t);
  return part;
}

// A disc of radius r in the plane z = 0 about the origin, as a fan of `segments` triangles,
// its normal +z.
inline TriMesh disc(double r, int segments) {
  TriMesh mesh;
  mesh.vertices.emplace_back(0.0, 0.0, 0.0);
  for (int j = 0; j < segments; ++j) {
    const double phi = 2.0 * std::numbers::pi * j / segments;
    mesh.vertices.emplace_back(r * std::cos(phi), r * std::sin(phi), 0.0);
  }
  for (int j = 0; j < segments; ++j) mesh.triangles.push_back({0, 1 + j, 1 + (j + 1) % segments});
  return mesh;
}

// `mesh` as a soup: each triangle with three vertices of its own, the triangles shuffled and
// each one's corners rotated, all by `seed`.
inline TriMesh soup(const TriMesh& mesh, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::array<int, 3>> triangles = mesh.triangles;
  std::shuffle(triangles.begin(), triangles.end(), random);
  TriMesh result;
  for (const auto& t : triangles) {
    const std::size_t turn = random() % 3;
    const int base = static_cast<int>(result.vertices.size());
    for (std::size_t c = 0; c < 3; ++c)
      result.vertices.push_back(mesh.vertices[static_cast<std::size_t>(t[(c + turn) % 3])]);
    result.triangles.push_back({base, base + 1, base + 2});
  }
  return result;
}

}  // namespace openmesh
