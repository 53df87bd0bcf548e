// Mesh data objects, MFnMeshData, and the parts of MFnMesh that build and read a mesh. Polygons
// are split into triangle fans around their first vertex, as the host does for convex
// polygons. (The ray queries are in MeshQuery.cpp.)

#include "mesh/MeshData.h"

#include "mesh/MeshQuery.h"

#include <common/Check.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

namespace host {

namespace {

// Closed: every undirected edge used exactly twice. The edges go into an open-addressing hash
// (linear probing) with a use count each; a third use ends the search early.
MeshClosure computeClosure(const MeshGeometry& g) {
  // The result starts as not closed with an empty box, so an early return needs to fill in only
  // what it knows. The box is finished in a pass of its own because the edge search below may stop
  // halfway.
  MeshClosure result;
  const auto numTriangles = static_cast<std::size_t>(g.numTriangles());
  for (std::size_t t = 0; t < numTriangles; ++t) {
    const int* v = g.triangle(static_cast<int>(t));
    for (int k = 0; k < 3; ++k) {
      // Corners are reached through the triangles, so a vertex that no triangle uses does not
      // widen the box.
      const MFloatPoint& p = g.floatPoints[static_cast<std::size_t>(v[k])];
      const float c[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        // The first corner overwrites the empty box (0 to -1). Taking min and max against those
        // values would pull the origin into the box.
        if (t == 0 && k == 0) {
          result.boxMin[axis] = result.boxMax[axis] = c[axis];
        } else {
          result.boxMin[axis] = std::min(result.boxMin[axis], c[axis]);
          result.boxMax[axis] = std::max(result.boxMax[axis], c[axis]);
        }
      }
    }
  }
  // Without triangles the mesh counts as not closed, and the box keeps min > max.
  if (numTriangles == 0) return result;

  // At most 3 × triangles edges; a table at least 4/3 that size stays under 3/4 full.
  const std::size_t edges = 3 * numTriangles;
  // For a tetrahedron, 4 triangles give 12 edge uses and 12 + 4 = 16, so 4 bits (16 slots) are
  // enough. Some slots must stay free, since a probe for a new edge ends only at an empty one.
  int bits = 4;
  while ((std::size_t{1} << bits) < edges + edges / 3) ++bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no pair of int indices makes it
  std::vector<std::uint64_t> keys(mask + 1, kEmpty);
  std::vector<std::uint8_t> uses(mask + 1, 0);
  // Number of edges seen exactly once so far; keeping it up to date saves a final scan of the
  // table.
  std::size_t usedOnce = 0;
  for (std::size_t t = 0; t < numTriangles; ++t) {
    const int* v = g.triangle(static_cast<int>(t));
    for (int k = 0; k < 3; ++k) {
      const auto a = static_cast<std::uint32_t>(v[k]);
      const auto b = static_cast<std::uint32_t>(v[(k + 1) % 3]);
      // The smaller index goes into the high half, so the edge has one key whichever way a
      // triangle runs along it: 7 to 3 and 3 to 7 both give 3 << 32 | 7.
      const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
      // Fibonacci hashing: the top bits of the product spread neighbouring indices.
      std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
      while (keys[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) & mask;
      if (keys[slot] == kEmpty) {
        keys[slot] = key;
        uses[slot] = 1;
        ++usedOnce;
      } else if (uses[slot] == 1) {
        uses[slot] = 2;
        --usedOnce;
      } else {
        return result;  // a third triangle on this edge: not closed
      }
    }
  }
  // A third use has already returned, so with no edge left at one use, each edge has exactly two.
  result.closed = usedOnce == 0;
  return result;
}

// A counting sort in three passes: count the corners at each vertex, sum the counts into start
// offsets, then drop each triangle into its vertices' ranges. Triangles (0,1,2) and (0,2,3) give
// counts 2, 1, 2, 1, then first = 0, 2, 3, 5, 6 and triangles = 0, 1, 0, 0, 1, 1.
VertexFans computeFans(const MeshGeometry& g) {
  VertexFans fans;
  const auto numVertices = static_cast<std::size_t>(g.numVertices());
  const int numTriangles = g.numTriangles();
  // Counts are stored one place up, at v + 1, so that the running sum leaves the start of vertex v
  // at first[v] and the total in the last entry.
  fans.first.assign(numVertices + 1, 0);
  for (int t = 0; t < numTriangles; ++t)
    for (int k = 0; k < 3; ++k) ++fans.first[static_cast<std::size_t>(g.triangle(t)[k]) + 1];
  for (std::size_t v = 0; v < numVertices; ++v) fans.first[v + 1] += fans.first[v];
  fans.triangles.resize(static_cast<std::size_t>(fans.first[numVertices]));
  // A separate write position for each vertex, because first must keep the range starts. The
  // closing total is left out, as no vertex writes there.
  std::vector<int> next(fans.first.begin(), fans.first.end() - 1);
  for (int t = 0; t < numTriangles; ++t) {
    for (int k = 0; k < 3; ++k) {
      // Taken by reference so that the increment moves the vertex's position on. Triangles are
      // visited in rising order, so each vertex's list is sorted too.
      int& slot = next[static_cast<std::size_t>(g.triangle(t)[k])];
      fans.triangles[static_cast<std::size_t>(slot++)] = t;
    }
  }
  return fans;
}

std::shared_ptr<const MeshGeometry> emptyGeometry() {
  // An empty mesh still has the one-past-the-end entry of its polygon table and the padding.
  auto g = std::make_shared<MeshGeometry>();
  // numPolygons() is the size of this table minus one; without the entry an empty mesh would
  // report -1 polygons.
  g->polygonFirstTriangle.push_back(0);
  g->triangleVertices.push_back(0);
  return g;
}

}  // namespace

// The first call runs computeClosure under a once flag, and threads arriving meanwhile wait for
// it. Later calls return the same stored object, so the reference is good only as long as this
// geometry lives and is not assigned to.
const MeshClosure& MeshGeometry::closure() const {
  return derived_.closure([this] { return computeClosure(*this); });
}

// Has its own once flag, so asking for the closure does not build the fans, nor the other way
// round.
const VertexFans& MeshGeometry::vertexFans() const {
  return derived_.fans([this] { return computeFans(*this); });
}

MeshDataObject::MeshDataObject() : geometry_(emptyGeometry()) {}

MeshDataObject::MeshDataObject(std::shared_ptr<const MeshGeometry> geometry)
    : geometry_(std::move(geometry)) {
  MF_CHECK(geometry_ != nullptr);
}

// Defined here rather than in the header, where RayAccelerator is only declared: destroying the
// unique_ptr needs the complete type.
MeshDataObject::~MeshDataObject() = default;

// Passes on the pointer, not the arrays. A later setGeometry on either object only swaps that
// object's pointer, so the other keeps its mesh. The copy's build count starts at zero.
std::shared_ptr<DataObject> MeshDataObject::duplicate() const {
  return std::make_shared<MeshDataObject>(geometry_);
}

// The cached structure must go with the old geometry, or later queries would report triangles of a
// mesh this object no longer holds. It keeps its own reference to that geometry, so its buffers
// are still alive when it is freed after the swap.
void MeshDataObject::setGeometry(std::shared_ptr<const MeshGeometry> geometry) {
  MF_CHECK(geometry != nullptr);
  geometry_ = std::move(geometry);
  freeAccelerator();
}

// Takes ownership and destroys the structure held before. The caller must have built it from the
// current geometry; nothing here compares the two.
void MeshDataObject::setAccelerator(std::unique_ptr<RayAccelerator> accelerator) {
  accelerator_ = std::move(accelerator);
}

void MeshDataObject::freeAccelerator() { accelerator_.reset(); }

}  // namespace host

namespace {

using host::MeshDataObject;
using host::MeshGeometry;

MStatus invalid(const std::string& message) {
  return MStatus(MStatus::kInvalidParameter, MString(message));
}

MStatus noMesh(const char* operation) {
  return invalid(std::string("MFnMesh::") + operation +
                 ": the function set is attached to no mesh data; nothing was read");
}

// The pointer is borrowed: it holds only while the data object lives and keeps this geometry, so
// don't keep it across a create on the same object.
const MeshGeometry* geometryOf(const MObject& object) {
  const auto* data = host::objectAs<MeshDataObject>(object);
  return data ? &data->geometry() : nullptr;
}

double coordinate(const MPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
// This pair of overloads lets buildGeometry take both point types. Both return a copy, so making
// it cartesian leaves the caller's array unchanged.
MPoint widened(const MPoint& p) { return p; }
MPoint widened(const MFloatPoint& p) { return MPoint(p); }

// Checks the polygon description and builds the geometry; on bad input returns null and a
// status that says which number is wrong.
template <typename PointArray>
std::shared_ptr<const MeshGeometry> buildGeometry(int numVertices, int numPolygons,
                                                  const PointArray& vertexArray,
                                                  const MIntArray& polygonCounts,
                                                  const MIntArray& polygonConnects,
                                                  MStatus& status) {
  std::ostringstream why;
  // The sign is tested first, since the cast would turn a negative number into a huge one. A
  // longer vertex array is accepted and its tail ignored (10 points with numVertices 8 use the
  // first 8), whereas the polygon counts must match exactly.
  if (numVertices < 0 || static_cast<unsigned>(numVertices) > vertexArray.length()) {
    why << "MFnMesh::create: " << numVertices << " vertices asked for, but the vertex array has "
        << vertexArray.length() << "; no mesh was made";
  } else if (numPolygons < 0 || static_cast<unsigned>(numPolygons) != polygonCounts.length()) {
    why << "MFnMesh::create: " << numPolygons << " polygons asked for, but " << polygonCounts.length()
        << " polygon counts given; no mesh was made";
  }
  // A non-empty message is the sign that one of the two checks failed.
  if (!why.str().empty()) {
    status = invalid(why.str());
    return nullptr;
  }

  auto g = std::make_shared<MeshGeometry>();
  g->points.reserve(static_cast<std::size_t>(numVertices));
  g->floatPoints.reserve(static_cast<std::size_t>(numVertices));
  for (int i = 0; i < numVertices; ++i) {
    // Divides out w, so that (2, 4, 6) with w = 2 is stored as (1, 2, 3).
    const MPoint p = widened(vertexArray[static_cast<unsigned>(i)]).cartesianize();
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(coordinate(p, axis))) {
        why << "MFnMesh::create: vertex " << i << " is not finite " << p << "; no mesh was made";
        status = invalid(why.str());
        return nullptr;
      }
    }
    g->points.push_back(MPoint(p.x, p.y, p.z));
    // Both arrays grow together, so an index names the same vertex in double and in single
    // precision.
    g->floatPoints.push_back(MFloatPoint(g->points.back()));
  }

  // The sum is compared with the length of polygonConnects before any index is read, which is why
  // the loop that builds the triangles can read it without a bounds test.
  std::size_t connectsNeeded = 0;
  for (int p = 0; p < numPolygons; ++p) {
    const int count = polygonCounts[static_cast<unsigned>(p)];
    // Must come before the cast below, where a negative count would wrap. It also ensures that
    // each polygon yields at least one triangle.
    if (count < 3) {
      why << "MFnMesh::create: polygon " << p << " has " << count
          << " vertices, at least 3 are needed; no mesh was made";
      status = invalid(why.str());
      return nullptr;
    }
    connectsNeeded += static_cast<std::size_t>(count);
  }
  if (connectsNeeded != polygonConnects.length()) {
    why << "MFnMesh::create: the polygon counts add up to " << connectsNeeded
        << " vertex indices, but " << polygonConnects.length() << " given; no mesh was made";
    status = invalid(why.str());
    return nullptr;
  }

  // A fan over n vertices has n - 2 triangles. A cube of 6 quads has 24 indices, so 24 - 12 = 12
  // triangles.
  const std::size_t numTriangles = connectsNeeded - 2 * static_cast<std::size_t>(numPolygons);
  g->polygonFirstTriangle.reserve(static_cast<std::size_t>(numPolygons) + 1);
  g->triangleVertices.reserve(3 * numTriangles + 1);
  g->trianglePolygon.reserve(numTriangles);
  unsigned next = 0;
  for (int p = 0; p < numPolygons; ++p) {
    // Where this polygon's indices start in polygonConnects; next moves past them at the end of
    // the round.
    const unsigned first = next;
    const int count = polygonCounts[static_cast<unsigned>(p)];
    for (int k = 0; k < count; ++k) {
      const int v = polygonConnects[first + static_cast<unsigned>(k)];
      // The closure, the fans and the ray queries use these indices without checking them, so a
      // bad one has to be stopped here. A vertex repeated within a polygon is let through.
      if (v < 0 || v >= numVertices) {
        why << "MFnMesh::create: polygon " << p << " refers to vertex " << v << ", but there are "
            << numVertices << " vertices; no mesh was made";
        status = invalid(why.str());
        return nullptr;
      }
    }
    // numTriangles() counts the entries of trianglePolygon, so at this point it is the number of
    // triangles of all earlier polygons, which is this polygon's first triangle.
    g->polygonFirstTriangle.push_back(g->numTriangles());
    // A quad 4, 5, 6, 7 gives (4, 5, 6) and (4, 6, 7). The winding of the polygon is kept.
    for (int k = 1; k + 1 < count; ++k) {
      g->triangleVertices.push_back(polygonConnects[first]);
      g->triangleVertices.push_back(polygonConnects[first + static_cast<unsigned>(k)]);
      g->triangleVertices.push_back(polygonConnects[first + static_cast<unsigned>(k) + 1]);
      g->trianglePolygon.push_back(p);
    }
    next += static_cast<unsigned>(count);
  }
  // The closing entry lets the last polygon's range be read like the others: a cube's table is 0,
  // 2, 4, 6, 8, 10, 12.
  g->polygonFirstTriangle.push_back(g->numTriangles());
  g->triangleVertices.push_back(0);  // padding
  status = MStatus::kSuccess;
  return g;
}

}  // namespace

// --- MFnMeshData ---------------------------------------------------------------------------

MFnMeshData::MFnMeshData(const MObject& object, MStatus* status) {
  if (accepts(object)) {
    object_ = object;
    setStatus(status, MStatus::kSuccess);
  } else {
    setStatus(status, invalid("MFnMeshData: the object is not mesh data; the function set stays "
                              "unattached"));
  }
}

MObject MFnMeshData::create(MStatus* status) {
  object_ = MObject(std::make_shared<MeshDataObject>());
  setStatus(status, MStatus::kSuccess);
  return object_;
}

bool MFnMeshData::accepts(const MObject& object) const {
  return host::objectAs<MeshDataObject>(object) != nullptr;
}

// --- MFnMesh: building and reading ---------------------------------------------------------

MFnMesh::MFnMesh(const MObject& object, MStatus* status) {
  if (accepts(object)) {
    object_ = object;
    setStatus(status, MStatus::kSuccess);
  } else {
    // A null object gets its own message, so a caller can tell a missing mesh from an object of
    // the wrong type.
    setStatus(status,
              invalid(object.isNull()
                          ? "MFnMesh: the object is null; the function set stays unattached"
                          : "MFnMesh: the object is not mesh data; the function set stays "
                            "unattached"));
  }
}

bool MFnMesh::accepts(const MObject& object) const {
  return host::objectAs<MeshDataObject>(object) != nullptr;
}

namespace {

// Shared body of both create overloads. The geometry is built in full before anything is changed,
// so on failure the owner keeps its old mesh, the function set stays attached as it was, and a
// null object comes back.
template <typename PointArray>
MObject createMesh(MObject& attached, int numVertices, int numPolygons,
                   const PointArray& vertexArray, const MIntArray& polygonCounts,
                   const MIntArray& polygonConnects, const MObject& parentOrOwner,
                   MStatus* status) {
  // With a null owner a new data object is made; otherwise the mesh replaces the one in the owner
  // given.
  MObject target = parentOrOwner;
  if (target.isNull()) {
    target = MObject(std::make_shared<MeshDataObject>());
  } else if (!host::objectAs<MeshDataObject>(target)) {
    setStatus(status, invalid("MFnMesh::create: the owner is not mesh data; no mesh was made"));
    return MObject();
  }
  MStatus built;
  auto geometry = buildGeometry(numVertices, numPolygons, vertexArray, polygonCounts,
                                polygonConnects, built);
  if (!geometry) {
    setStatus(status, built);
    return MObject();
  }
  // Also drops the owner's cached ray-query structure, which belonged to the mesh being replaced.
  host::objectAs<MeshDataObject>(target)->setGeometry(std::move(geometry));
  attached = target;
  setStatus(status, MStatus::kSuccess);
  return target;
}

}  // namespace

// Passes object_ by reference so that createMesh can attach this function set to the result. The
// double-precision points are widened from the floats given.
MObject MFnMesh::create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                        MObject parentOrOwner, MStatus* status) {
  return createMesh(object_, numVertices, numPolygons, vertexArray, polygonCounts,
                    polygonConnects, parentOrOwner, status);
}

// Here the positions keep their double precision in points; the ray-query structure still reads
// the narrowed copy.
MObject MFnMesh::create(int numVertices, int numPolygons, const MPointArray& vertexArray,
                        const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                        MObject parentOrOwner, MStatus* status) {
  return createMesh(object_, numVertices, numPolygons, vertexArray, polygonCounts,
                    polygonConnects, parentOrOwner, status);
}

// Zero is returned both for an empty mesh and for an unattached function set; only the status
// tells them apart.
int MFnMesh::numVertices(MStatus* status) const {
  const MeshGeometry* g = geometryOf(object_);
  setStatus(status, g ? MStatus(MStatus::kSuccess) : noMesh("numVertices"));
  return g ? g->numVertices() : 0;
}

int MFnMesh::numPolygons(MStatus* status) const {
  const MeshGeometry* g = geometryOf(object_);
  setStatus(status, g ? MStatus(MStatus::kSuccess) : noMesh("numPolygons"));
  return g ? g->numPolygons() : 0;
}

// There are no transforms on mesh data, so every space is object space.
MStatus MFnMesh::getPoints(MPointArray& points, MSpace::Space) const {
  // Cleared before the attachment check, so a failed call leaves an empty array rather than old
  // points.
  points.clear();
  const MeshGeometry* g = geometryOf(object_);
  if (!g) return noMesh("getPoints");
  points.items().assign(g->points.begin(), g->points.end());
  return MStatus::kSuccess;
}

MStatus MFnMesh::getPoints(MFloatPointArray& points, MSpace::Space) const {
  points.clear();
  const MeshGeometry* g = geometryOf(object_);
  if (!g) return noMesh("getPoints");
  // These are the same single-precision positions that the ray-query structure is built on.
  points.items().assign(g->floatPoints.begin(), g->floatPoints.end());
  return MStatus::kSuccess;
}

MStatus MFnMesh::getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const {
  triangleCounts.clear();
  triangleVertices.clear();
  const MeshGeometry* g = geometryOf(object_);
  if (!g) return noMesh("getTriangles");
  auto& counts = triangleCounts.items();
  counts.reserve(static_cast<std::size_t>(g->numPolygons()));
  // Neighbouring entries differ by the polygon's triangle count: 2 for a quad, 3 for a pentagon.
  // Writing the test as p + 1 < size avoids subtracting from an unsigned size.
  for (std::size_t p = 0; p + 1 < g->polygonFirstTriangle.size(); ++p)
    counts.push_back(g->polygonFirstTriangle[p + 1] - g->polygonFirstTriangle[p]);
  // Stops at three entries per triangle, so the padding entry at the end is not handed to the
  // caller.
  triangleVertices.items().assign(
      g->triangleVertices.begin(),
      g->triangleVertices.begin() + 3 * static_cast<std::ptrdiff_t>(g->numTriangles()));
  return MStatus::kSuccess;
}
