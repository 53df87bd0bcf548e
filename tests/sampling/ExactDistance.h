#pragma once
// The distance from a point to a triangle mesh by CGAL, two ways: exactly (CGAL's exact
// point-triangle and point-segment distances, a triangle without area taken as its three edges,
// which CGAL's triangle distance does not take, over the triangles in the order of their boxes'
// distance), and by CGAL's AABB tree, which constructs the nearest point in doubles. It shares
// no code with the system's distance tree. CGAL stays behind this header, so only one file
// compiles it.

#include <cstddef>
#include <memory>
#include <span>

namespace testmesh {

class ExactDistance {
public:
  // x, y, z of each vertex; three vertex indices per triangle. Precondition: at least one
  // triangle; every index names a vertex.
  ExactDistance(std::span<const double> positions, std::span<const int> triangles);
  ~ExactDistance();
  ExactDistance(const ExactDistance&) = delete;
  ExactDistance& operator=(const ExactDistance&) = delete;

  // The distance from p to the surface: exact, then rounded to a double.
  double distance(const double p[3]) const;
  // CGAL's AABB tree's distance, over the triangles with area: good to the rounding of the
  // nearest point's coordinates. Precondition: some triangle has area.
  double treeDistance(const double p[3]) const;
  // The exact distance to triangle t alone.
  double toTriangle(std::size_t t, const double p[3]) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testmesh
