// Shells by union-find over shared vertices, the signed volume (Topology.h), and intersecting
// triangle pairs with CGAL's exact self-intersection test (box intersection, then exact
// triangle-triangle predicates) on the soup made a mesh.

#include "MeshSoundness.h"

#include <common/Check.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <numeric>
#include <vector>

namespace meshfill {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

class UnionFind {
public:
  explicit UnionFind(std::size_t n) : parent_(n) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

private:
  std::vector<std::size_t> parent_;
};

// Stops the enumeration once enough pairs are known.
struct Enough {};

// The mesh's points, as the search reads them for every pair of boxes that overlap, polling
// a stop request on the way: the search has no other hook, and ends by the exception.
struct Stopped {};
struct PointsPollingStop {
  using key_type = Mesh::Vertex_index;
  using value_type = Kernel::Point_3;
  using reference = const Kernel::Point_3&;
  using category = boost::readable_property_map_tag;
  const Mesh* mesh = nullptr;
  bool (*stop)() = nullptr;
  friend reference get(const PointsPollingStop& map, key_type v) {
    if (map.stop()) throw Stopped{};
    return map.mesh->point(v);
  }
};

}  // namespace

SoundnessReport analyzeSoundness(std::span<const MPoint> vertices,
                                 std::span<const std::array<int, 3>> triangles, bool (*stop)()) {
  SoundnessReport report;
  if (triangles.empty()) return report;

  UnionFind pieces(vertices.size());
  for (const auto& t : triangles) {
    pieces.join(static_cast<std::size_t>(t[0]), static_cast<std::size_t>(t[1]));
    pieces.join(static_cast<std::size_t>(t[0]), static_cast<std::size_t>(t[2]));
  }
  std::vector<bool> root(vertices.size(), false);
  for (const auto& t : triangles) root[pieces.find(static_cast<std::size_t>(t[0]))] = true;
  for (const bool r : root) report.shells += r;

  report.signedVolume = signedVolume(vertices, triangles);

  // The soup as a mesh: orienting it splits non-manifold vertices and edges apart, which the
  // face graph needs; faces keep their order, so face i is triangle i.
  std::vector<Kernel::Point_3> points;
  points.reserve(vertices.size());
  for (const MPoint& p : vertices) points.emplace_back(p.x, p.y, p.z);
  std::vector<std::array<std::size_t, 3>> faces;
  faces.reserve(triangles.size());
  for (const auto& t : triangles) {
    faces.push_back({static_cast<std::size_t>(t[0]), static_cast<std::size_t>(t[1]),
                     static_cast<std::size_t>(t[2])});
  }
  std::vector<std::size_t> shellOfFace;
  shellOfFace.reserve(faces.size());
  for (const auto& f : faces) shellOfFace.push_back(pieces.find(f[0]));
  namespace pmp = CGAL::Polygon_mesh_processing;
  pmp::orient_polygon_soup(points, faces);
  Mesh mesh;
  pmp::polygon_soup_to_polygon_mesh(points, faces, mesh);
  MF_CHECK_EQ(mesh.number_of_faces(), triangles.size());

  struct Counter {
    SoundnessReport* report;
    const std::vector<std::size_t>* shellOfFace;
    Counter& operator*() { return *this; }
    Counter& operator++() { return *this; }
    Counter operator++(int) { return *this; }
    Counter& operator=(const std::pair<Mesh::Face_index, Mesh::Face_index>& pair) {
      ++report->intersectingPairs;
      if ((*shellOfFace)[pair.first.idx()] != (*shellOfFace)[pair.second.idx()])
        ++report->pairsAcrossShells;
      if (report->intersectingPairs >= kMaxReportedIntersections) throw Enough{};
      return *this;
    }
  };
  try {
    if (stop != nullptr) {
      pmp::self_intersections(mesh, Counter{&report, &shellOfFace},
                              CGAL::parameters::vertex_point_map(PointsPollingStop{&mesh, stop}));
    } else {
      pmp::self_intersections(mesh, Counter{&report, &shellOfFace});
    }
  } catch (const Enough&) {
    report.intersectionsCapped = true;
  } catch (const Stopped&) {
  }
  return report;
}

}  // namespace meshfill
