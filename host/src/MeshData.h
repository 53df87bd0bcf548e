#pragma once
// Mesh data: the value of a mesh-typed attribute.
//
// The geometry (vertices, polygons and their fan triangulation) is immutable once built and
// shared between the copies of a data object, so the graph copies meshes across connections
// for the price of a reference count. The ray-query structure of a data object is its own: a
// copy starts without one (it would be built for that copy's queries).

#include "Object.h"

#include <maya/MFloatPoint.h>
#include <maya/MPoint.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace host {

class RayAccelerator;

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
