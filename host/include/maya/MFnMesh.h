#pragma once
// Polygon meshes: vertex positions, polygons and their triangles, and ray queries.
//
// allIntersections runs on an Embree scene. A call that passes acceleration parameters builds
// the scene on its first cast and keeps it on the mesh data for later casts, until
// freeCachedIntersectionAccelerator or a new create on that data; a call without them uses
// the kept scene if there is one and otherwise builds a temporary one. Hits come sorted; a
// crossing at an edge or vertex shared by several faces is reported once, and a ray that only
// touches the surface there (a graze along a ridge) gets no hit; on a closed mesh a segment
// between points outside its box always gets an even number of crossings. (The scene's
// single-precision test can let a ray that passes within rounding of a vertex slip between
// the faces around it, and can misplace a crossing where the ray meets a face at a grazing
// angle; such a segment, found by its odd count or its grazing hit, is decided again by exact
// tests on the original segment, or failing that by a cast a few float steps beside it.)
// Mesh data has no transforms: every space is object space. One thread at a time may query a
// mesh data object.

#include <maya/MFloatArray.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVector.h>
#include <maya/MFnBase.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>

// Which acceleration structure a ray query is to build. The stand-in builds one kind (an
// Embree BVH) whatever is asked; passing parameters marks the query as one of many on the
// same mesh, so the structure is kept.
class MMeshIsectAccelParams {
public:
  MMeshIsectAccelParams() = default;
  MMeshIsectAccelParams(int xDivisions, int yDivisions, int zDivisions)
      : xDivs_(xDivisions), yDivs_(yDivisions), zDivs_(zDivisions) {}
  bool isAuto() const { return xDivs_ == 0; }
  int xDivisions() const { return xDivs_; }
  int yDivisions() const { return yDivs_; }
  int zDivisions() const { return zDivs_; }

private:
  int xDivs_ = 0, yDivs_ = 0, zDivs_ = 0;  // 0: the host chooses
};

class MFnMesh : public MFnBase {
public:
  MFnMesh() = default;
  // Attaches to a mesh data object; a null or other object leaves the set attached to no mesh,
  // on which queries report no vertices, no faces and no hits.
  explicit MFnMesh(const MObject& object, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kMesh; }

  // Builds a mesh in `parentOrOwner` (a mesh data object, or null for a new one) from
  // polygons: polygonCounts[i] vertices each, their vertex indices in polygonConnects, the
  // first numVertices entries of vertexArray as positions. Polygons of more than three
  // vertices are split into fans around their first vertex. Returns the mesh data object and
  // attaches the set to it. Fails, with a message, on an index outside the vertex array, a
  // count below 3, counts that disagree with the arrays, a non-finite position or an owner
  // that is not mesh data; the owner then keeps its mesh.
  MObject create(int numVertices, int numPolygons, const MFloatPointArray& vertexArray,
                 const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                 MObject parentOrOwner, MStatus* status = nullptr);
  MObject create(int numVertices, int numPolygons, const MPointArray& vertexArray,
                 const MIntArray& polygonCounts, const MIntArray& polygonConnects,
                 MObject parentOrOwner, MStatus* status = nullptr);

  int numVertices(MStatus* status = nullptr) const;
  int numPolygons(MStatus* status = nullptr) const;
  MStatus getPoints(MPointArray& points, MSpace::Space space = MSpace::kObject) const;
  MStatus getPoints(MFloatPointArray& points, MSpace::Space space = MSpace::kObject) const;
  // Per polygon its number of triangles, and the vertex indices of all triangles in order.
  MStatus getTriangles(MIntArray& triangleCounts, MIntArray& triangleVertices) const;

  // Every crossing of the ray from raySource along rayDirection with the mesh's faces, for ray
  // parameters in [0, maxParam] (and [-maxParam, 0] when testBothDirections). The direction
  // need not be normalised: a hit at parameter t lies at raySource + t × rayDirection,
  // computed in single precision. Hits come in increasing t (whatever sortHits says).
  // faceIds, when given, restricts the query to those faces; triIds to those triangles of
  // each face (numbered within the face, as hitTriangles reports them); idsSorted is not
  // needed. Each output array that is given is emptied and then filled per hit: the ray
  // parameter, the face (polygon index), the triangle within the face, and the weights of
  // that triangle's second and third vertex (getTriangles order; the first vertex weighs
  // 1 - bary1 - bary2). Hits whose parameters differ by at most tolerance × maxParam and
  // whose triangles share a vertex are one crossing (or a graze). A closed mesh is one whose
  // every edge is used by exactly two triangles (however they are wound); when it is closed,
  // testBothDirections is false, no ids restrict the query, and the source and the end
  // raySource + maxParam × rayDirection both lie outside the box of its vertices, the number
  // of hits is even. Returns whether there was a hit. Fails, with a message and no hits, on a
  // set attached to no mesh, a non-finite source or direction, a negative maxParam or an id
  // outside the mesh; a zero direction gives no hits.
  bool allIntersections(const MFloatPoint& raySource, const MFloatVector& rayDirection,
                        const MIntArray* faceIds, const MIntArray* triIds, bool idsSorted,
                        MSpace::Space space, float maxParam, bool testBothDirections,
                        MMeshIsectAccelParams* accelParams, bool sortHits,
                        MFloatPointArray& hitPoints, MFloatArray* hitRayParams,
                        MIntArray* hitFaces, MIntArray* hitTriangles, MFloatArray* hitBary1s,
                        MFloatArray* hitBary2s, float tolerance = 1e-6f,
                        MStatus* status = nullptr);

  static MMeshIsectAccelParams autoUniformGridParams();
  static MMeshIsectAccelParams uniformGridParams(int xDivisions, int yDivisions,
                                                 int zDivisions);
  // Releases the acceleration structure kept by earlier queries, if any.
  MStatus freeCachedIntersectionAccelerator();

protected:
  bool accepts(const MObject& object) const override;
};
