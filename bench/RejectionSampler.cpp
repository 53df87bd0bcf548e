// Rejection sampling of a closed mesh's interior with CGAL's exact inside test.

#include "RejectionSampler.h"

#include "BenchSupport.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <common/Check.h>

#include <algorithm>
#include <random>

namespace bench {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using InsideTest = CGAL::Side_of_triangle_mesh<Mesh, Kernel>;

// The mesh and its box are filled once by the constructor, while the inside test comes and goes
// between buildInsideTest and releaseInsideTest. The test refers to the mesh, so it is declared
// after it and destroyed first.
struct RejectionSampler::Impl {
  Mesh mesh;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  std::unique_ptr<InsideTest> inside;
};

RejectionSampler::RejectionSampler(const testmesh::TriMesh& mesh) : impl_(new Impl) {
  MF_CHECK(!mesh.triangles.empty());
  std::vector<Mesh::Vertex_index> vertices;
  vertices.reserve(mesh.vertices.size());
  const MPoint& first = mesh.vertices.front();
  // Both corners start at a real vertex; starting from the zeros would stretch the box to the
  // origin, so x from 5 to 6 would become 0 to 6.
  for (double* corner : {impl_->lo, impl_->hi}) {
    corner[0] = first.x;
    corner[1] = first.y;
    corner[2] = first.z;
  }
  for (const MPoint& p : mesh.vertices) {
    vertices.push_back(impl_->mesh.add_vertex(Point(p.x, p.y, p.z)));
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      impl_->lo[a] = std::min(impl_->lo[a], c[a]);
      impl_->hi[a] = std::max(impl_->hi[a], c[a]);
    }
  }
  for (const auto& t : mesh.triangles) {
    const Mesh::Face_index f =
        impl_->mesh.add_face(vertices[static_cast<std::size_t>(t[0])],
                             vertices[static_cast<std::size_t>(t[1])],
                             vertices[static_cast<std::size_t>(t[2])]);
    // CGAL returns the null face when a triangle would make the surface non-manifold, such as a
    // third one on an edge.
    MF_CHECK(f != Mesh::null_face());
  }
  MF_CHECK(CGAL::is_closed(impl_->mesh));
}

RejectionSampler::~RejectionSampler() = default;

// The answer of the one query is dropped: it is there so that the tree's cost falls in the
// returned seconds and not in the first sample() call.
double RejectionSampler::buildInsideTest() {
  const Clock::time_point start = Clock::now();
  impl_->inside = std::make_unique<InsideTest>(impl_->mesh);
  // The tree is built on the first query.
  (*impl_->inside)(Point(impl_->lo[0], impl_->lo[1], impl_->lo[2]));
  return since(start);
}

// Needs buildInsideTest first. Returns all draws, kept or not: a sphere fills about 52% of its
// box, so 100,000 points take about 191,000 draws.
std::size_t RejectionSampler::sample(std::size_t count, std::uint32_t seed,
                                     std::vector<std::array<double, 3>>& points) const {
  MF_CHECK(impl_->inside != nullptr);
  points.clear();
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> u[3] = {
      std::uniform_real_distribution<double>(impl_->lo[0], impl_->hi[0]),
      std::uniform_real_distribution<double>(impl_->lo[1], impl_->hi[1]),
      std::uniform_real_distribution<double>(impl_->lo[2], impl_->hi[2])};
  std::size_t drawn = 0;
  while (points.size() < count) {
    const double x = u[0](generator), y = u[1](generator), z = u[2](generator);
    ++drawn;
    // Points exactly on the surface are rejected too.
    if ((*impl_->inside)(Point(x, y, z)) == CGAL::ON_BOUNDED_SIDE) points.push_back({x, y, z});
  }
  return drawn;
}

// The mesh and box stay, so a later buildInsideTest times only the test itself.
void RejectionSampler::releaseInsideTest() { impl_->inside.reset(); }

}  // namespace bench
