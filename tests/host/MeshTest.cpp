// Mesh data and MFnMesh: building, reading back, and the ray queries of allIntersections with
// their acceleration-structure cache.

#include "Object.h"
#include "TestMeshes.h"

#include <gtest/gtest.h>
#include <host/RayQueryStats.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnPointArrayData.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using testmesh::TriMesh;

const MPoint kLo(0.0, 0.0, 0.0);
const MPoint kHi(1.0, 1.0, 1.0);

// The result of one query with every output asked for.
struct Hits {
  bool any = false;
  MStatus status;
  MFloatPointArray points;
  MFloatArray t;
  MIntArray faces, triangles;
  MFloatArray bary1, bary2;
};

struct Query {
  MFloatPoint source;
  MFloatVector direction;
  float maxParam = 1.0f;
  bool bothDirections = false;
  float tolerance = 1e-6f;
  const MIntArray* faceIds = nullptr;
  const MIntArray* triIds = nullptr;
  MMeshIsectAccelParams* accel = nullptr;
};

Hits cast(MFnMesh& mesh, const Query& q) {
  Hits h;
  h.any = mesh.allIntersections(q.source, q.direction, q.faceIds, q.triIds, false, MSpace::kWorld,
                                q.maxParam, q.bothDirections, q.accel, true, h.points, &h.t,
                                &h.faces, &h.triangles, &h.bary1, &h.bary2, q.tolerance,
                                &h.status);
  return h;
}

// --- the test meshes themselves ------------------------------------------------------------

struct FixtureCase {
  const char* name;
  TriMesh mesh;
  double volume;
  double volumeTolerance;  // the inscribed polyhedra fall a little short of the smooth solid
  std::vector<MPoint> inside, outside;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class TestMeshFixtures : public testing::TestWithParam<FixtureCase> {};

// Every edge is used once in each direction: closed, and wound the same way throughout.
TEST_P(TestMeshFixtures, AreClosedOutwardAndOfKnownVolume) {
  const FixtureCase& c = GetParam();
  std::map<std::pair<int, int>, int> directed;
  for (const auto& t : c.mesh.triangles)
    for (std::size_t k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
  for (const auto& [edge, uses] : directed) {
    EXPECT_EQ(uses, 1) << "edge " << edge.first << "-" << edge.second;
    EXPECT_EQ(directed.count({edge.second, edge.first}), 1u)
        << "edge " << edge.first << "-" << edge.second << " has no opposite";
  }
  EXPECT_NEAR(testmesh::volume(c.mesh), c.volume, c.volumeTolerance);  // positive: normals out
  for (const MPoint& p : c.inside) EXPECT_TRUE(testmesh::insideByParity(c.mesh, p)) << p;
  for (const MPoint& p : c.outside) EXPECT_FALSE(testmesh::insideByParity(c.mesh, p)) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, TestMeshFixtures,
    testing::Values(
        FixtureCase{"Box", testmesh::box(MPoint(-1, 0, 2), MPoint(2, 1, 4)), 6.0, 1e-12,
                    {MPoint(0.5, 0.5, 3.0), MPoint(1.99, 0.01, 3.99)},
                    {MPoint(0.5, 0.5, 4.01), MPoint(-1.01, 0.5, 3.0)}},
        FixtureCase{"Sphere", testmesh::sphere(MPoint(1, 2, 3), 2.0, 48, 64),
                    4.0 / 3.0 * std::numbers::pi * 8.0, 0.05 * 4.0 / 3.0 * std::numbers::pi * 8.0,
                    {MPoint(1, 2, 3), MPoint(2.9, 2, 3)},
                    {MPoint(1, 2, 5.1), MPoint(2.5, 3.5, 4.5)}},
        FixtureCase{"Torus", testmesh::torus(MPoint(0, 0, 1), 2.0, 0.5, 64, 32),
                    2.0 * std::numbers::pi * std::numbers::pi * 2.0 * 0.25,
                    0.02 * 2.0 * std::numbers::pi * std::numbers::pi * 2.0 * 0.25,
                    {MPoint(2, 0, 1), MPoint(0, -2.4, 1.1)},
                    {MPoint(0, 0, 1), MPoint(2, 0, 1.6)}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(TestMeshFixtures, OpenBoxesLackExactlyTheirCaps) {
  const auto capTriangles = [](const TriMesh& m, double z) {
    int count = 0;
    for (const auto& t : m.triangles) {
      bool all = true;
      for (const int v : t) all = all && m.vertices[static_cast<std::size_t>(v)].z == z;
      count += all;
    }
    return count;
  };
  const TriMesh noTop = testmesh::openBox(kLo, kHi, true, false);
  EXPECT_EQ(noTop.triangles.size(), 10u);
  EXPECT_EQ(capTriangles(noTop, 1.0), 0);
  EXPECT_EQ(capTriangles(noTop, 0.0), 2);
  const TriMesh noBottom = testmesh::openBox(kLo, kHi, false, true);
  EXPECT_EQ(capTriangles(noBottom, 1.0), 2);
  EXPECT_EQ(capTriangles(noBottom, 0.0), 0);
  EXPECT_EQ(testmesh::openBox(kLo, kHi, true, true).triangles.size(), 8u);

  const TriMesh s = testmesh::sheet(2.0, 0.5);
  EXPECT_EQ(s.vertices[0], MPoint(-1.0, -1.0, 0.5));
  EXPECT_EQ(s.vertices[2], MPoint(1.0, 1.0, 0.5));
  EXPECT_DOUBLE_EQ(testmesh::volume(s), 0.5 * 4.0 / 3.0);  // the cone to the origin: normal +z
}

// --- building and reading ------------------------------------------------------------------

TEST(MeshBuild, TrianglesReadBackExactly) {
  const TriMesh tm = testmesh::box(kLo, MPoint(1.0, 2.0, 0.1));
  MObject data = testmesh::toMeshData(tm);
  MStatus status;
  MFnMesh mesh(data, &status);
  ASSERT_TRUE(status);
  EXPECT_EQ(mesh.numVertices(), 8);
  EXPECT_EQ(mesh.numPolygons(), 12);

  MPointArray points;
  ASSERT_TRUE(mesh.getPoints(points, MSpace::kWorld));
  ASSERT_EQ(points.length(), 8u);
  MFloatPointArray floatPoints;
  ASSERT_TRUE(mesh.getPoints(floatPoints, MSpace::kWorld));
  ASSERT_EQ(floatPoints.length(), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(points[i], tm.vertices[i]) << "vertex " << i;  // double positions stay exact
    EXPECT_EQ(floatPoints[i], MFloatPoint(tm.vertices[i])) << "vertex " << i;
  }

  MIntArray counts, vertices;
  ASSERT_TRUE(mesh.getTriangles(counts, vertices));
  EXPECT_EQ(counts.items(), std::vector<int>(12, 1));
  std::vector<int> expected;
  for (const auto& t : tm.triangles) expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(vertices.items(), expected);
}

TEST(MeshBuild, PolygonsSplitIntoFansAroundTheirFirstVertex) {
  // A quad and a pentagon in the plane z = 0, from single-precision positions.
  MFloatPointArray points;
  for (const auto& [x, y] : {std::pair{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}, {2.f, 0.f},
                             {3.f, 1.f}, {2.f, 2.f}})
    points.append(MFloatPoint(x, y, 0.f));
  const MIntArray counts{4, 5};
  const MIntArray connects{0, 1, 2, 3, 1, 4, 5, 6, 2};
  MFnMesh mesh;
  MStatus status;
  const MObject data = mesh.create(7, 2, points, counts, connects, MObject(), &status);
  ASSERT_TRUE(status) << status.errorString().asChar();
  EXPECT_EQ(data.apiType(), MFn::kMeshData);  // a null owner gets a new mesh data object
  EXPECT_EQ(mesh.numPolygons(), 2);

  MIntArray triCounts, triVertices;
  ASSERT_TRUE(mesh.getTriangles(triCounts, triVertices));
  EXPECT_EQ(triCounts.items(), (std::vector<int>{2, 3}));
  EXPECT_EQ(triVertices.items(),
            (std::vector<int>{0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 6, 1, 6, 2}));

  MPointArray widened;
  ASSERT_TRUE(mesh.getPoints(widened));
  EXPECT_EQ(widened[5], MPoint(3.0, 1.0, 0.0));
}

struct BadCreate {
  const char* name;
  int numVertices;
  int numPolygons;
  std::vector<int> counts;
  std::vector<int> connects;
  bool nanVertex;
  std::vector<std::string> messageHas;
};

void PrintTo(const BadCreate& c, std::ostream* os) { *os << c.name; }

class MeshBuildErrors : public testing::TestWithParam<BadCreate> {};

TEST_P(MeshBuildErrors, FailWithTheNumbersAndKeepTheMesh) {
  const BadCreate& c = GetParam();
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  // Four points of the box's corner as the input.
  MPointArray points;
  for (const MPoint& p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(0, 1, 0), MPoint(0, 0, 1)})
    points.append(p);
  if (c.nanVertex) points[2].y = std::numeric_limits<double>::quiet_NaN();
  MIntArray counts, connects;
  for (int v : c.counts) counts.append(v);
  for (int v : c.connects) connects.append(v);

  MFnMesh mesh;
  MStatus status;
  const MObject made =
      mesh.create(c.numVertices, c.numPolygons, points, counts, connects, data, &status);
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  EXPECT_TRUE(made.isNull());
  const std::string message = status.errorString().asChar();
  for (const std::string& part : c.messageHas)
    EXPECT_NE(message.find(part), std::string::npos) << "'" << part << "' not in: " << message;

  MFnMesh kept(data);
  EXPECT_EQ(kept.numVertices(), 8);
  EXPECT_EQ(kept.numPolygons(), 12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshBuildErrors,
    testing::Values(
        BadCreate{"IndexPastTheEnd", 4, 2, {3, 3}, {0, 1, 2, 0, 1, 4}, false,
                  {"polygon 1", "vertex 4", "4 vertices"}},
        BadCreate{"NegativeIndex", 4, 1, {3}, {0, -1, 2}, false, {"vertex -1"}},
        BadCreate{"PolygonOfTwo", 4, 2, {3, 2}, {0, 1, 2, 0, 3}, false,
                  {"polygon 1 has 2 vertices"}},
        BadCreate{"MoreVerticesThanGiven", 5, 1, {3}, {0, 1, 2}, false,
                  {"5 vertices", "has 4"}},
        BadCreate{"CountsDisagreeWithConnects", 4, 2, {3, 3}, {0, 1, 2, 0, 1}, false,
                  {"6 vertex indices", "5 given"}},
        BadCreate{"PolygonCountMismatch", 4, 3, {3, 3}, {0, 1, 2, 0, 1, 3}, false,
                  {"3 polygons", "2 polygon counts"}},
        BadCreate{"NonFiniteVertex", 4, 1, {3}, {0, 1, 2}, true, {"vertex 2 is not finite"}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(MeshBuild, OtherObjectsAreNotMeshes) {
  MFnPointArrayData pointsFn;
  const MObject notMesh = pointsFn.create();
  MStatus status;
  MFnMesh attached(notMesh, &status);
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  EXPECT_EQ(attached.numVertices(), 0);

  const TriMesh tm = testmesh::box(kLo, kHi);
  MPointArray points;
  for (const MPoint& p : tm.vertices) points.append(p);
  MFnMesh mesh;
  const MObject made =
      mesh.create(8, 1, points, MIntArray{3}, MIntArray{0, 1, 2}, notMesh, &status);
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  EXPECT_NE(std::string(status.errorString().asChar()).find("not mesh data"), std::string::npos);
  EXPECT_TRUE(made.isNull());
  EXPECT_EQ(mesh.numVertices(), 0);
}

TEST(MeshBuild, UnattachedSetReportsNothingAndDoesNotCrash) {
  MStatus status;
  MFnMesh mesh(MObject(), &status);
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  EXPECT_EQ(mesh.numVertices(&status), 0);
  EXPECT_FALSE(status);
  EXPECT_EQ(mesh.numPolygons(), 0);
  MPointArray points{MPoint(1, 2, 3)};
  EXPECT_FALSE(mesh.getPoints(points));
  EXPECT_EQ(points.length(), 0u);
  MIntArray counts{1}, vertices{1};
  EXPECT_FALSE(mesh.getTriangles(counts, vertices));
  EXPECT_EQ(counts.length() + vertices.length(), 0u);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  Query q{MFloatPoint(0.5f, 0.5f, -1.f), MFloatVector(0.f, 0.f, 3.f)};
  q.accel = &accel;
  const Hits h = cast(mesh, q);
  EXPECT_FALSE(h.any);
  EXPECT_FALSE(h.status);
  EXPECT_EQ(h.points.length(), 0u);
  EXPECT_FALSE(mesh.freeCachedIntersectionAccelerator());
}

TEST(MeshBuild, EmptyMeshDataHasNoVerticesAndNoHits) {
  MFnMeshData dataFn;
  MObject data = dataFn.create();
  MFnMesh mesh(data);
  MStatus status;
  EXPECT_EQ(mesh.numVertices(&status), 0);
  EXPECT_TRUE(status);
  const Hits h = cast(mesh, {MFloatPoint(0.f, 0.f, -1.f), MFloatVector(0.f, 0.f, 2.f)});
  EXPECT_TRUE(h.status);
  EXPECT_FALSE(h.any);
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 0u);
}

// --- single chords through a cube ----------------------------------------------------------

struct ChordCase {
  const char* name;
  MFloatPoint source;
  MFloatVector direction;
  float maxParam;
  bool bothDirections;
  std::vector<float> expectedT;
};

void PrintTo(const ChordCase& c, std::ostream* os) { *os << c.name; }

class CubeChords : public testing::TestWithParam<ChordCase> {};

//   The unit cube [0, 1]^3, two triangles per face; the top and bottom faces are split along
//   the diagonal x = y, so chords at x = y run through a shared edge.
TEST_P(CubeChords, ReportEachCrossingOnceInOrder) {
  const ChordCase& c = GetParam();
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  MFnMesh mesh(data);
  Query q{c.source, c.direction, c.maxParam, c.bothDirections};
  const Hits h = cast(mesh, q);
  ASSERT_TRUE(h.status) << h.status.errorString().asChar();
  EXPECT_EQ(h.any, !c.expectedT.empty());
  ASSERT_EQ(h.points.length(), c.expectedT.size());
  ASSERT_EQ(h.t.length(), c.expectedT.size());
  for (unsigned i = 0; i < h.t.length(); ++i) {
    EXPECT_NEAR(h.t[i], c.expectedT[i], 1e-6f) << "hit " << i;
    const MFloatPoint expected = c.source + c.direction * h.t[i];
    EXPECT_EQ(h.points[i], expected) << "hit " << i;
    EXPECT_EQ(h.faces.length(), h.t.length());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CubeChords,
    testing::Values(
        ChordCase{"ThroughTwoFaces", {0.3f, 0.6f, -1.f}, {0.f, 0.f, 3.f}, 1.f, false,
                  {1.f / 3.f, 2.f / 3.f}},
        ChordCase{"ReversedComesSortedFromTheSource", {0.3f, 0.6f, 2.f}, {0.f, 0.f, -3.f}, 1.f,
                  false, {1.f / 3.f, 2.f / 3.f}},
        ChordCase{"UnnormalisedDirection", {0.3f, -1.f, 0.6f}, {0.f, 0.5f, 0.f}, 10.f, false,
                  {2.f, 4.f}},
        ChordCase{"Miss", {2.f, 2.f, -1.f}, {0.f, 0.f, 3.f}, 1.f, false, {}},
        ChordCase{"MaxParamCutsTheSecond", {0.3f, 0.6f, -1.f}, {0.f, 0.f, 3.f}, 0.5f, false,
                  {1.f / 3.f}},
        ChordCase{"MaxParamShortOfTheSurface", {0.3f, 0.6f, -1.f}, {0.f, 0.f, 3.f}, 0.3f, false,
                  {}},
        ChordCase{"FromInsideOneWay", {0.3f, 0.6f, 0.5f}, {0.f, 0.f, 1.f}, 1.f, false, {0.5f}},
        ChordCase{"FromInsideBothWays", {0.3f, 0.6f, 0.5f}, {0.f, 0.f, 1.f}, 1.f, true,
                  {-0.5f, 0.5f}},
        ChordCase{"SourceOnTheSurface", {0.3f, 0.6f, 0.f}, {0.f, 0.f, 2.f}, 1.f, false,
                  {0.f, 0.5f}},
        ChordCase{"ThroughFaceDiagonals", {0.25f, 0.25f, -1.f}, {0.f, 0.f, 3.f}, 1.f, false,
                  {1.f / 3.f, 2.f / 3.f}},
        ChordCase{"ThroughCornersAlongTheSpaceDiagonal", {-1.f, -1.f, -1.f}, {3.f, 3.f, 3.f}, 1.f,
                  false, {1.f / 3.f, 2.f / 3.f}},
        // Into the cube at the corner (0, 0, 0), where six triangles meet, and out through
        // the face x = 1.
        ChordCase{"ThroughACornerObliquely", {-1.f, -0.5f, -0.25f}, {4.f, 2.f, 1.f}, 1.f, false,
                  {0.25f, 0.5f}},
        // Into the cube across its edge y = 1, z = 1 and out across the edge y = 0, z = 0.
        ChordCase{"AcrossRidgeEdges", {0.5f, 2.f, 2.f}, {0.f, -2.f, -2.f}, 1.f, false,
                  {0.5f, 1.f}},
        // Touching the edge y = 1, z = 1 from outside: the faces on either side of it face
        // the ray from opposite sides, so the ray never enters.
        ChordCase{"GrazingARidge", {0.5f, 0.f, 2.f}, {0.f, 2.f, -2.f}, 1.f, false, {}},
        ChordCase{"GrazingAnUprightEdge", {-0.5f, -1.5f, 0.5f}, {3.f, 3.f, 0.f}, 1.f, false, {}},
        ChordCase{"GrazingACorner", {0.f, 2.f, 0.f}, {2.f, -2.f, 2.f}, 1.f, false, {}},
        ChordCase{"ZeroDirection", {0.3f, 0.6f, 0.5f}, {0.f, 0.f, 0.f}, 1.f, true, {}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(MeshQuery, HitsNameTheirPolygonTriangleAndBarycentrics) {
  // The cube as six quads: the chords below cross the second triangle of the bottom quad and
  // the first of the top one.
  //   bottom (z = 0): 0 2 3 1 -> triangles (0 2 3), (0 3 1)
  //   top    (z = 1): 4 5 7 6 -> triangles (4 5 7), (4 7 6)
  const TriMesh corners = testmesh::box(kLo, kHi);
  MPointArray points;
  for (const MPoint& p : corners.vertices) points.append(p);
  const MIntArray counts{4, 4, 4, 4, 4, 4};
  const MIntArray connects{0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
  MFnMesh mesh;
  MStatus status;
  mesh.create(8, 6, points, counts, connects, MFnMeshData().create(), &status);
  ASSERT_TRUE(status);

  const Hits h = cast(mesh, {MFloatPoint(0.75f, 0.25f, -1.f), MFloatVector(0.f, 0.f, 3.f)});
  ASSERT_EQ(h.points.length(), 2u);
  EXPECT_EQ(h.faces.items(), (std::vector<int>{0, 1}));
  EXPECT_EQ(h.triangles.items(), (std::vector<int>{1, 0}));
  MIntArray triCounts, triVertices;
  mesh.getTriangles(triCounts, triVertices);
  const int firstTriangle[2] = {1, 2};  // global indices of the hit triangles
  for (unsigned i = 0; i < 2; ++i) {
    const int* v = &triVertices[3 * static_cast<unsigned>(firstTriangle[i])];
    const double b1 = h.bary1[i], b2 = h.bary2[i];
    const MPoint p = MPoint(MVector(points[static_cast<unsigned>(v[0])]) * (1.0 - b1 - b2) +
                            MVector(points[static_cast<unsigned>(v[1])]) * b1 +
                            MVector(points[static_cast<unsigned>(v[2])]) * b2);
    EXPECT_NEAR(p.x, h.points[i].x, 1e-6) << "hit " << i;
    EXPECT_NEAR(p.y, h.points[i].y, 1e-6) << "hit " << i;
    EXPECT_NEAR(p.z, h.points[i].z, 1e-6) << "hit " << i;
  }

  // The same chord through the shared diagonal of both quads is still one hit per quad.
  const Hits diagonal = cast(mesh, {MFloatPoint(0.5f, 0.5f, -1.f), MFloatVector(0.f, 0.f, 3.f)});
  EXPECT_EQ(diagonal.faces.items(), (std::vector<int>{0, 1}));
}

TEST(MeshQuery, FaceAndTriangleIdsRestrictTheQuery) {
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  MFnMesh mesh(data);
  // Triangles 0, 1: bottom; 2, 3: top (each its own polygon here).
  const MFloatPoint s(0.75f, 0.25f, -1.f);  // crosses triangle 1 and triangle 2
  const MFloatVector d(0.f, 0.f, 3.f);
  const MIntArray top{2, 3};
  Query q{s, d};
  q.faceIds = &top;
  Hits h = cast(mesh, q);
  ASSERT_TRUE(h.status);
  EXPECT_EQ(h.faces.items(), std::vector<int>{2});
  EXPECT_NEAR(h.t[0], 2.f / 3.f, 1e-6f);

  const MIntArray bottomFirst{0};
  q.faceIds = &bottomFirst;  // the bottom triangle the chord misses
  h = cast(mesh, q);
  EXPECT_TRUE(h.status);
  EXPECT_FALSE(h.any);

  const MIntArray firstOfEach{0};
  q.faceIds = nullptr;
  q.triIds = &firstOfEach;  // every polygon has one triangle, numbered 0 within it
  EXPECT_EQ(cast(mesh, q).points.length(), 2u);
  const MIntArray secondOfEach{1};
  q.triIds = &secondOfEach;
  EXPECT_FALSE(cast(mesh, q).any);

  const MIntArray outside{12};
  q.triIds = nullptr;
  q.faceIds = &outside;
  h = cast(mesh, q);
  EXPECT_EQ(h.status, MStatus::kInvalidParameter);
  EXPECT_NE(std::string(h.status.errorString().asChar()).find("face id 12"), std::string::npos);
  EXPECT_FALSE(h.any);
}

TEST(MeshQuery, BadArgumentsFailWithAMessage) {
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  MFnMesh mesh(data);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Query bad[] = {
      {MFloatPoint(nan, 0.f, 0.f), MFloatVector(0.f, 0.f, 1.f)},
      {MFloatPoint(0.5f, 0.5f, -1.f), MFloatVector(0.f, std::numeric_limits<float>::infinity(), 1.f)},
      {MFloatPoint(0.5f, 0.5f, -1.f), MFloatVector(0.f, 0.f, 3.f), -1.f},
  };
  for (const Query& q : bad) {
    const Hits h = cast(mesh, q);
    EXPECT_EQ(h.status, MStatus::kInvalidParameter);
    EXPECT_FALSE(h.any);
    EXPECT_NE(std::string(h.status.errorString().asChar()).find("no intersections"),
              std::string::npos);
  }
}

TEST(MeshQuery, CloseParallelSheetsStayTwoHits) {
  // Two sheets 1e-5 apart share no vertex: however wide the tolerance, they are two surfaces.
  TriMesh shell = testmesh::sheet(2.0, 0.0);
  const TriMesh upper = testmesh::sheet(2.0, 1e-5);
  for (const MPoint& p : upper.vertices) shell.vertices.push_back(p);
  for (const auto& t : upper.triangles) shell.triangles.push_back({t[0] + 4, t[1] + 4, t[2] + 4});
  MObject data = testmesh::toMeshData(shell);
  MFnMesh mesh(data);
  for (const float tolerance : {1e-6f, 1e-3f, 0.1f}) {
    Query q{MFloatPoint(0.3f, 0.2f, -1.f), MFloatVector(0.f, 0.f, 2.f)};
    q.tolerance = tolerance;
    const Hits h = cast(mesh, q);
    ASSERT_EQ(h.points.length(), 2u) << "tolerance " << tolerance;
    EXPECT_LT(h.t[0], h.t[1]);
    // Within a few float steps of 1, the size of the source's coordinate.
    EXPECT_NEAR(h.points[0].z, 0.f, 3e-7f);
    EXPECT_NEAR(h.points[1].z, 1e-5f, 3e-7f);
  }
}

// --- many chords: parity on closed meshes --------------------------------------------------

struct Chord {
  MFloatPoint source;
  MFloatVector direction;
};

// Chords between random points on opposite faces of the mesh's box grown by 1, as the ray
// sampler casts them.
std::vector<Chord> boxChords(const TriMesh& mesh, int count, unsigned seed) {
  MBoundingBox box;
  for (const MPoint& p : mesh.vertices) box.expand(p);
  const MPoint lo = box.min() - MVector(1, 1, 1), hi = box.max() + MVector(1, 1, 1);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Chord> chords;
  for (int i = 0; i < count; ++i) {
    const int axis = i % 3;
    double s[3], e[3];
    for (int a = 0; a < 3; ++a) {
      const double l = a == 0 ? lo.x : a == 1 ? lo.y : lo.z;
      const double h = a == 0 ? hi.x : a == 1 ? hi.y : hi.z;
      s[a] = a == axis ? l : l + u(rng) * (h - l);
      e[a] = a == axis ? h : l + u(rng) * (h - l);
    }
    const MFloatPoint fs(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]));
    const MFloatPoint fe(static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]));
    chords.push_back({fs, fe - fs});
  }
  return chords;
}

// A point on the surface with the direction a chord crosses it in.
struct SurfacePoint {
  MPoint position;
  MVector outward;  // unit
};

MVector faceNormal(const TriMesh& mesh, const std::array<int, 3>& t) {
  const MPoint& a = mesh.vertices[static_cast<std::size_t>(t[0])];
  return ((mesh.vertices[static_cast<std::size_t>(t[1])] - a) ^
          (mesh.vertices[static_cast<std::size_t>(t[2])] - a))
      .normal();
}

// The midpoint of every edge, with the mean normal of its two faces.
std::vector<SurfacePoint> edgeMidpoints(const TriMesh& mesh) {
  std::map<std::pair<int, int>, MVector> edgeNormal;
  for (const auto& t : mesh.triangles) {
    const MVector n = faceNormal(mesh, t);
    for (std::size_t k = 0; k < 3; ++k) {
      const int a = t[k], b = t[(k + 1) % 3];
      edgeNormal[{std::min(a, b), std::max(a, b)}] += n;
    }
  }
  std::vector<SurfacePoint> points;
  for (const auto& [edge, n] : edgeNormal) {
    const MVector mid = (MVector(mesh.vertices[static_cast<std::size_t>(edge.first)]) +
                         MVector(mesh.vertices[static_cast<std::size_t>(edge.second)])) * 0.5;
    points.push_back({MPoint(mid), n.normal()});
  }
  return points;
}

// Chords that cross the surface exactly at the given points (at t = 0.5), inwards along the
// normal tilted at random by less than the angle between the normal and any face there, and
// that start and end outside the mesh's box: the hardest cases for duplicate and missed hits.
std::vector<Chord> chordsThrough(const TriMesh& mesh, const std::vector<SurfacePoint>& targets,
                                 unsigned seed) {
  MBoundingBox box;
  for (const MPoint& p : mesh.vertices) box.expand(p);
  const double reach = (box.max() - box.min()).length() + 2.0;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> tilt(-0.2, 0.2);
  std::vector<Chord> chords;
  for (const SurfacePoint& target : targets) {
    const MVector d = (MVector(tilt(rng), tilt(rng), tilt(rng)) - target.outward).normal();
    const MFloatPoint s(target.position - d * reach);
    const MFloatPoint e(target.position + d * reach);
    chords.push_back({s, e - s});
  }
  return chords;
}

struct ParityCase {
  const char* name;
  TriMesh mesh;
  bool convex;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class ClosedMeshParity : public testing::TestWithParam<ParityCase> {};

TEST_P(ClosedMeshParity, RandomChordsCrossAnEvenNumberOfTimes) {
  const ParityCase& c = GetParam();
  MObject data = testmesh::toMeshData(c.mesh);
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  const std::vector<Chord> chords = boxChords(c.mesh, 5000, 7);
  int odd = 0, tooMany = 0, unsorted = 0, wrongInside = 0, withHits = 0;
  for (std::size_t i = 0; i < chords.size(); ++i) {
    Query q{chords[i].source, chords[i].direction};
    q.accel = &accel;
    const Hits h = cast(mesh, q);
    ASSERT_TRUE(h.status);
    const unsigned n = h.points.length();
    withHits += n > 0;
    odd += static_cast<int>(n % 2);
    tooMany += c.convex && n > 2;
    for (unsigned k = 1; k < n; ++k) unsorted += h.t[k] < h.t[k - 1];
    // Between hits 0 and 1 the chord is inside, between 1 and 2 outside (checked where the
    // stretch is long enough for the reference test to be certain, on every eighth chord).
    if (i % 8 != 0) continue;
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (h.points[k].distanceTo(h.points[k + 1]) < 1e-3f) continue;
      const MFloatPoint mid = h.points[k] + (h.points[k + 1] - h.points[k]) * 0.5f;
      wrongInside += testmesh::insideByParity(c.mesh, MPoint(mid)) != (k % 2 == 0);
    }
  }
  EXPECT_EQ(odd, 0) << "of " << chords.size() << " chords";
  EXPECT_EQ(tooMany, 0);
  EXPECT_EQ(unsorted, 0);
  EXPECT_EQ(wrongInside, 0);
  EXPECT_GT(withHits, static_cast<int>(chords.size()) / 4);  // the chords do meet the mesh
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 1u);
  mesh.freeCachedIntersectionAccelerator();
}

// Rays through an edge, within rounding, meet both of its triangles or one of them, never
// neither (the robust scene's test is watertight across edges). Exactly at a vertex a ray can
// still slip between the triangles around it, within rounding; random chords practically
// never pass that close to a vertex, and the exact cases are in CubeChords.
TEST_P(ClosedMeshParity, ChordsThroughEdgesCountThemOnce) {
  const ParityCase& c = GetParam();
  MObject data = testmesh::toMeshData(c.mesh);
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  const std::vector<Chord> chords = chordsThrough(c.mesh, edgeMidpoints(c.mesh), 11);
  int odd = 0, notTwo = 0, missed = 0;
  for (const Chord& chord : chords) {
    Query q{chord.source, chord.direction};
    q.accel = &accel;
    const Hits h = cast(mesh, q);
    const unsigned n = h.points.length();
    odd += static_cast<int>(n % 2);
    notTwo += c.convex && n != 2;
    bool atTarget = false;
    for (unsigned k = 0; k < n; ++k) atTarget = atTarget || std::fabs(h.t[k] - 0.5f) < 1e-5f;
    missed += !atTarget;
  }
  EXPECT_EQ(odd, 0) << "of " << chords.size() << " chords";
  EXPECT_EQ(notTwo, 0);
  EXPECT_EQ(missed, 0);
  mesh.freeCachedIntersectionAccelerator();
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ClosedMeshParity,
    testing::Values(ParityCase{"Cube", testmesh::box(MPoint(-1, -2, -3), MPoint(2, 1, 0)), true},
                    ParityCase{"Sphere", testmesh::sphere(MPoint(0.5, -0.25, 1), 1.5, 24, 32),
                               true},
                    ParityCase{"Torus", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24),
                               false}),
    [](const auto& c) { return std::string(c.param.name); });

// --- the acceleration-structure cache ------------------------------------------------------

TEST(MeshQueryCache, OneStructurePerCallUntilFreed) {
  MObject data = testmesh::toMeshData(testmesh::sphere(MPoint(0, 0, 0), 1.0, 8, 12));
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  const std::size_t liveBefore = host::liveRayAccelerators();
  Query q{MFloatPoint(-2.f, 0.1f, 0.2f), MFloatVector(4.f, 0.f, 0.f)};
  q.accel = &accel;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(cast(mesh, q).points.length(), 2u);
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 1u);
  EXPECT_TRUE(host::hasCachedRayAccelerator(data));
  EXPECT_EQ(host::liveRayAccelerators(), liveBefore + 1);

  // A query without parameters uses the kept structure.
  q.accel = nullptr;
  EXPECT_EQ(cast(mesh, q).points.length(), 2u);
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 1u);

  // Another function set on the same data sees the same cache.
  EXPECT_TRUE(MFnMesh(data).freeCachedIntersectionAccelerator());
  EXPECT_FALSE(host::hasCachedRayAccelerator(data));
  EXPECT_EQ(host::liveRayAccelerators(), liveBefore);
  EXPECT_TRUE(mesh.freeCachedIntersectionAccelerator());  // freeing twice is harmless

  // Without parameters and without a cache, each query indexes the mesh for itself only.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cast(mesh, q).points.length(), 2u);
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 4u);
  EXPECT_FALSE(host::hasCachedRayAccelerator(data));
  EXPECT_EQ(host::liveRayAccelerators(), liveBefore);

  // With parameters again: one new structure.
  q.accel = &accel;
  for (int i = 0; i < 5; ++i) cast(mesh, q);
  EXPECT_EQ(host::rayAcceleratorBuilds(data), 5u);
  mesh.freeCachedIntersectionAccelerator();
}

TEST(MeshQueryCache, CopiesShareGeometryButNotTheStructure) {
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  Query q{MFloatPoint(0.3f, 0.6f, -1.f), MFloatVector(0.f, 0.f, 3.f)};
  q.accel = &accel;
  cast(mesh, q);
  ASSERT_TRUE(host::hasCachedRayAccelerator(data));

  const auto* original = host::objectAs<host::DataObject>(data);
  ASSERT_NE(original, nullptr);
  MObject copy(original->duplicate());
  EXPECT_EQ(copy.apiType(), MFn::kMeshData);
  EXPECT_FALSE(host::hasCachedRayAccelerator(copy));
  MFnMesh copyMesh(copy);
  EXPECT_EQ(copyMesh.numPolygons(), 12);
  EXPECT_EQ(cast(copyMesh, q).points.length(), 2u);
  EXPECT_EQ(host::rayAcceleratorBuilds(copy), 1u);

  // Freeing the copy's structure leaves the original's.
  copyMesh.freeCachedIntersectionAccelerator();
  EXPECT_TRUE(host::hasCachedRayAccelerator(data));
  mesh.freeCachedIntersectionAccelerator();
}

TEST(MeshQueryCache, NewGeometryDropsTheStaleStructure) {
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  Query q{MFloatPoint(0.3f, 0.6f, -1.f), MFloatVector(0.f, 0.f, 3.f)};
  q.accel = &accel;
  ASSERT_EQ(cast(mesh, q).points.length(), 2u);

  // Rebuild the same data object as a box that the chord misses.
  const TriMesh moved = testmesh::box(MPoint(5, 5, 5), MPoint(6, 6, 6));
  MPointArray points;
  for (const MPoint& p : moved.vertices) points.append(p);
  MIntArray counts, connects;
  for (const auto& t : moved.triangles) {
    counts.append(3);
    for (int v : t) connects.append(v);
  }
  MStatus status;
  mesh.create(8, 12, points, counts, connects, data, &status);
  ASSERT_TRUE(status);
  EXPECT_FALSE(host::hasCachedRayAccelerator(data));
  EXPECT_FALSE(cast(mesh, q).any);
  q.source = MFloatPoint(5.5f, 5.5f, 4.f);
  EXPECT_EQ(cast(mesh, q).points.length(), 2u);
  mesh.freeCachedIntersectionAccelerator();
}

}  // namespace
