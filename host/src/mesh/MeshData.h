#pragma once
// Mesh data: the value of a mesh-typed attribute.
//
// The geometry (vertices, polygons and their fan triangulation) is immutable once built and
// shared between the copies of a data object, so the graph copies meshes across connections
// for the price of a reference count. The ray-query structure of a data object is its own: a
// copy starts without one (it would be built for that copy's queries).

#include "graph/Object.h"

#include <maya/MFloatPoint.h>
#include <maya/MPoint.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

class RayAccelerator;

// Whether a geometry's triangles close up, and the box they span.
struct MeshClosure {
  // Every edge (a pair of vertex indices) is used by exactly two triangles; how they are wound
  // does not matter. A segment between two points outside `box` then crosses the surface an
  // even number of times.
  bool closed = false;
  // The box of the single-precision vertices the triangles use (empty: min > max).
  float boxMin[3] = {0.0f, 0.0f, 0.0f};
  float boxMax[3] = {-1.0f, -1.0f, -1.0f};
};

// The triangles around each vertex: those of vertex v are
// triangles[first[v]] up to triangles[first[v + 1]] (a triangle that names a vertex twice is
// listed twice).
struct VertexFans {
  std::vector<int> first;
  std::vector<int> triangles;
};

namespace detail {

// What is derived from a geometry on first use. A copy starts empty: copies are made to be
// changed (a mesh moved into world space) before they are shared.
class DerivedTopology {
public:
  DerivedTopology() : state_(std::make_unique<State>()) {}
  DerivedTopology(const DerivedTopology&) : DerivedTopology() {}
  DerivedTopology& operator=(const DerivedTopology&) {
    state_ = std::make_unique<State>();
    return *this;
  }

  template <typename Build>
  const MeshClosure& closure(Build build) const {
    std::call_once(state_->closureOnce, [&] { state_->closure = build(); });
    return state_->closure;
  }
  template <typename Build>
  const VertexFans& fans(Build build) const {
    std::call_once(state_->fansOnce, [&] { state_->fans = build(); });
    return state_->fans;
  }

private:
  struct State {
    std::once_flag closureOnce, fansOnce;
    MeshClosure closure;
    VertexFans fans;
  };
  std::unique_ptr<State> state_;
};

}  // namespace detail

struct MeshGeometry {
  // Vertex positions as given, and the same narrowed to single precision with w = 1 (16 bytes
  // each: the ray-query structure reads this array in place).
  std::vector<MPoint> points;
  std::vector<MFloatPoint> floatPoints;
  // Triangles of polygon p: polygonFirstTriangle[p] up to polygonFirstTriangle[p + 1].
  std::vector<int> polygonFirstTriangle;
  // Three vertex indices per triangle, then one padding entry (SIMD loads of the last
  // triangle read 16 bytes).
  std::vector<int> triangleVertices;
  std::vector<int> trianglePolygon;

  int numVertices() const { return static_cast<int>(points.size()); }
  int numPolygons() const { return static_cast<int>(polygonFirstTriangle.size()) - 1; }
  int numTriangles() const { return static_cast<int>(trianglePolygon.size()); }
  const int* triangle(int t) const {
    return triangleVertices.data() + 3 * static_cast<std::size_t>(t);
  }
  // Index of triangle t within its polygon.
  int triangleInPolygon(int t) const {
    return t - polygonFirstTriangle[static_cast<std::size_t>(
                   trianglePolygon[static_cast<std::size_t>(t)])];
  }

  // Computed on the first call, in O(triangles) (the closure by a hash of the edges, the fans
  // by a counting sort), and kept: only queries that need them pay. Preconditions: the arrays
  // above are complete and no longer change.
  const MeshClosure& closure() const;
  const VertexFans& vertexFans() const;

private:
  detail::DerivedTopology derived_;
};

class MeshDataObject final : public DataObject {
public:
  MeshDataObject();
  explicit MeshDataObject(std::shared_ptr<const MeshGeometry> geometry);
  ~MeshDataObject() override;

  MFn::Type apiType() const override { return MFn::kMeshData; }
  // Shares the geometry; the copy has no ray-query structure yet.
  std::shared_ptr<DataObject> duplicate() const override;

  // Never null: a new data object holds an empty mesh.
  const MeshGeometry& geometry() const { return *geometry_; }
  const std::shared_ptr<const MeshGeometry>& sharedGeometry() const { return geometry_; }
  // Replaces the geometry and drops the ray-query structure built for the old one.
  void setGeometry(std::shared_ptr<const MeshGeometry> geometry);

  // The cached ray-query structure, or null. Not thread-safe: one thread at a time queries a
  // data object.
  RayAccelerator* accelerator() const { return accelerator_.get(); }
  void setAccelerator(std::unique_ptr<RayAccelerator> accelerator);
  void freeAccelerator();
  // Ray-query structures built for this object's queries (cached or temporary), since it was
  // made.
  std::size_t acceleratorBuilds() const { return builds_; }
  void countAcceleratorBuild() { ++builds_; }

private:
  std::shared_ptr<const MeshGeometry> geometry_;
  std::unique_ptr<RayAccelerator> accelerator_;
  std::size_t builds_ = 0;
};

}  // namespace host
