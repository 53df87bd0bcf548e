// CGAL's exact inside test and point-to-surface distance over one AABB tree.

#include "ExactInside.h"

#include <common/Check.h>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <vector>

namespace testmesh {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
using SideOf = CGAL::Side_of_triangle_mesh<Mesh, Kernel, CGAL::Default, Tree>;

// Member order matters: the tree's primitives refer to the mesh and sideOf refers to the tree, so
// reverse destruction drops each user before what it uses.
struct ExactInside::Impl {
  Mesh mesh;
  std::unique_ptr<Tree> tree;
  std::unique_ptr<SideOf> sideOf;
};

ExactInside::ExactInside(const TriMesh& mesh) : impl_(new Impl) {
  MF_CHECK(!mesh.triangles.empty());
  std::vector<Mesh::Vertex_index> vertices;
  vertices.reserve(mesh.vertices.size());
  // Handles are kept in input order, so triangle index i finds vertices[i]. Equal positions are
  // not merged: a seam with duplicated vertices stays a border and fails the closedness check
  // below.
  for (const MPoint& p : mesh.vertices) vertices.push_back(impl_->mesh.add_vertex(Point(p.x, p.y, p.z)));
  for (const auto& t : mesh.triangles) {
    const Mesh::Face_index f = impl_->mesh.add_face(vertices[static_cast<std::size_t>(t[0])],
                                                    vertices[static_cast<std::size_t>(t[1])],
                                                    vertices[static_cast<std::size_t>(t[2])]);
    // add_face returns the null face when the triangle would break the manifold, for example when
    // two triangles both run along the edge 0 to 1 in the same direction, so this also enforces
    // consistent winding.
    MF_CHECK(f != Mesh::null_face());
  }
  MF_CHECK(CGAL::is_closed(impl_->mesh));
  impl_->tree = std::make_unique<Tree>(faces(impl_->mesh).first, faces(impl_->mesh).second,
                                       impl_->mesh);
  impl_->tree->accelerate_distance_queries();
  impl_->sideOf = std::make_unique<SideOf>(*impl_->tree);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ExactInside::~ExactInside() = default;

ExactInside::Side ExactInside::side(const MPoint& p) const {
  switch ((*impl_->sideOf)(Point(p.x, p.y, p.z))) {
    case CGAL::ON_BOUNDED_SIDE: return Side::kInside;
    case CGAL::ON_UNBOUNDED_SIDE: return Side::kOutside;
    default: return Side::kOnSurface;
  }
}

double ExactInside::distanceToSurface(const MPoint& p) const {
  // Unsigned, so inside points also get a positive distance. The kernel's constructions and the
  // root round in double; only the predicates behind side() are exact.
  return std::sqrt(CGAL::to_double(impl_->tree->squared_distance(Point(p.x, p.y, p.z))));
}

}  // namespace testmesh
