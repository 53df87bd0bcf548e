#pragma once
// An inside test that shares no code with the system: CGAL's Side_of_triangle_mesh (ray
// parity over an AABB tree, with exact predicates), and the exact distance to the surface over
// the same tree. Tests and benchmarks hold the fillers and the voxelization to it. CGAL stays
// behind this header, so only one file compiles it.

#include "TestMeshes.h"

#include <maya/MPoint.h>

#include <memory>

namespace testmesh {

class ExactInside {
public:
  enum class Side { kInside, kOutside, kOnSurface };

  // Copies `mesh` into CGAL's mesh type and builds the tree. Precondition: `mesh` is closed,
  // consistently wound and has at least one triangle (checked).
  explicit ExactInside(const TriMesh& mesh);
  ~ExactInside();
  ExactInside(const ExactInside&) = delete;
  ExactInside& operator=(const ExactInside&) = delete;

  // Where `p` lies, decided exactly for the mesh's double coordinates.
  Side side(const MPoint& p) const;
  bool inside(const MPoint& p) const { return side(p) == Side::kInside; }
  // The distance from `p` to the nearest point of the surface.
  double distanceToSurface(const MPoint& p) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testmesh
