// Mesh data and MFnMesh: building, reading back, and the ray queries of allIntersections with
// their acceleration-structure cache.

#include "mesh/LineCrossing.h"
#include "mesh/MeshData.h"
#include "mesh/MeshQuery.h"
#include "graph/Object.h"
#include "TestMeshes.h"

#include <gtest/gtest.h>
#include <host/RayQueryStats.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnPointArrayData.h>

#include <algorithm>
#include <array>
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

// --- single chords through a cube and past blocks -------------------------------------------

struct ChordCase {
  const char* name;
  MFloatPoint source;
  MFloatVector direction;
  float maxParam;
  bool bothDirections;
  std::vector<float> expectedT;
  //   The unit cube [0, 1]^3, two triangles per face; the top and bottom faces are split along
  //   the diagonal x = y, so chords at x = y run through a shared edge.
  TriMesh mesh = testmesh::box(kLo, kHi);
};

void PrintTo(const ChordCase& c, std::ostream* os) { *os << c.name; }

class CubeChords : public testing::TestWithParam<ChordCase> {};

TEST_P(CubeChords, ReportEachCrossingOnceInOrder) {
  const ChordCase& c = GetParam();
  MObject data = testmesh::toMeshData(c.mesh);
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

// The last rows: chords past edges of blocks that do not touch, A (y 0..1, z 0..1) and B,
// seen along the x axis:
//
//     TouchingBothBlocks        TouchingAThenAcrossB      TouchingAThenShallowIntoB
//   z                         z                         z
//   1 +---+   +---+           1 +---+                   1 +---+
//     | A |   | B |             | A |                     | A |  +---------+  (B: x 0.5..1)
//   0 +---+   +---+           0 +---+   +---+           0 +---+  |    B    |
//                                       | B |                    |         |
//                            -1         +---+          -2        +---------+
//     0   1   2   3  y          0   1   2   3  y          0   1 1.25      3.5  y
//
// Each chord runs (., 0, 2) + t (., 4, -4) and so passes A's edge y = 1, z = 1 at t = 1/4.
// Each edge is reported by the two triangles beside it. At A's edge those face the ray from
// opposite sides: it touches A without entering (no hit).
// - Touching both: it touches B's edge y = 2, z = 0 the same way at t = 1/2: two such pairs,
//   an even count that gives no cause to decide the chord again; only the merge removes them.
// - Across B: it enters B through its edge y = 2, z = 0 at t = 1/2 and leaves through the edge
//   y = 3, z = -1 at t = 3/4: one hit each.
// - Shallow into B: a slight slope along x takes it through B's face x = 0.5 at t = 5/8, at
//   less than a degree to the face, which has the chord decided again exactly. It starts a
//   float step lower, so it cuts A's edge by that much: the exact test finds two crossings a
//   hair apart, entering and leaving, and only their merge (as on the common path) leaves B's
//   two hits (it leaves B through its face y = 3.5 at t = 7/8).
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
        ChordCase{"ZeroDirection", {0.3f, 0.6f, 0.5f}, {0.f, 0.f, 0.f}, 1.f, true, {}},
        ChordCase{"TouchingBothBlocks", {0.5f, 0.f, 2.f}, {0.f, 4.f, -4.f}, 1.f, false, {},
                  testmesh::blocks({0, 1}, {0, 1, 2, 3}, {0, 1}, {{"X", ".", "X"}})},
        ChordCase{"TouchingAThenAcrossB", {0.5f, 0.f, 2.f}, {0.f, 4.f, -4.f}, 1.f, false,
                  {0.5f, 0.75f},
                  testmesh::blocks({0, 1}, {0, 1, 2, 3}, {-1, 0, 1},
                                   {{".", ".", "X"}, {"X", ".", "."}})},
        // x = 0.490234375 + t / 64 reaches 0.5 at t = 5/8; z starts a float step below 2.
        ChordCase{"TouchingAThenShallowIntoB", {0.490234375f, 0.f, 1.99999976f},
                  {0.015625f, 4.f, -4.f}, 1.f, false, {0.625f, 0.875f},
                  testmesh::blocks({0, 0.5, 1}, {0, 1, 1.25, 3.5}, {-2, 0, 0.5, 1},
                                   {{"..", "..", ".X"}, {"XX", "..", ".X"}, {"XX", "..", ".."}})}),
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
    const double b1 = static_cast<double>(h.bary1[i]), b2 = static_cast<double>(h.bary2[i]);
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

// The vertices, with the mean normal of the faces around each.
std::vector<SurfacePoint> vertexPoints(const TriMesh& mesh) {
  std::vector<MVector> normal(mesh.vertices.size());
  for (const auto& t : mesh.triangles)
    for (const int v : t) normal[static_cast<std::size_t>(v)] += faceNormal(mesh, t);
  std::vector<SurfacePoint> points;
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
    points.push_back({mesh.vertices[v], normal[v].normal()});
  return points;
}

// Every `step`-th of the points.
std::vector<SurfacePoint> everyNth(const std::vector<SurfacePoint>& points, std::size_t step) {
  std::vector<SurfacePoint> some;
  for (std::size_t i = 0; i < points.size(); i += step) some.push_back(points[i]);
  return some;
}

// What chords made by chordsThrough gave: odd counts, counts other than two on a convex mesh,
// chords without a hit at their target (t = 0.5), and stretches between hits k and k + 1 whose
// midpoint is not inside exactly when k is even, by the reference mesh's parity test (when a
// reference is given; stretches shorter than 1e-3 of `size` are not judged).
struct AimedTally {
  int odd = 0, notTwo = 0, missed = 0, wrongInside = 0;
};

AimedTally castAimed(MFnMesh& mesh, const std::vector<Chord>& chords, bool convex,
                     const TriMesh* reference, double size) {
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  AimedTally tally;
  for (const Chord& chord : chords) {
    Query q{chord.source, chord.direction};
    q.accel = &accel;
    const Hits h = cast(mesh, q);
    const unsigned n = h.points.length();
    tally.odd += static_cast<int>(n % 2);
    tally.notTwo += convex && n != 2;
    bool atTarget = false;
    for (unsigned k = 0; k < n; ++k) atTarget = atTarget || std::fabs(h.t[k] - 0.5f) < 1e-5f;
    tally.missed += !atTarget;
    if (!reference) continue;
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (static_cast<double>(h.points[k].distanceTo(h.points[k + 1])) < 1e-3 * size) continue;
      const MFloatPoint mid = h.points[k] + (h.points[k + 1] - h.points[k]) * 0.5f;
      tally.wrongInside += testmesh::insideByParity(*reference, MPoint(mid)) != (k % 2 == 0);
    }
  }
  mesh.freeCachedIntersectionAccelerator();
  return tally;
}

struct ParityCase {
  const char* name;
  TriMesh mesh;
  bool convex;
  // Triangles that the mesh data winds the other way (chords and the inside test use `mesh`).
  std::vector<int> flipped = {};
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

MObject meshDataOf(const ParityCase& c) {
  TriMesh wound = c.mesh;
  for (const int t : c.flipped) std::swap(wound.triangles[static_cast<std::size_t>(t)][1],
                                          wound.triangles[static_cast<std::size_t>(t)][2]);
  return testmesh::toMeshData(wound);
}

class ClosedMeshParity : public testing::TestWithParam<ParityCase> {};

TEST_P(ClosedMeshParity, RandomChordsCrossAnEvenNumberOfTimes) {
  const ParityCase& c = GetParam();
  MObject data = meshDataOf(c);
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

// Chords through an edge or a vertex, within float rounding of it (their ends are rounded to
// floats). The robust scene's test is watertight across edges but can let a ray slip between
// the triangles around a vertex; and where triangles are wound against their neighbours, the
// hits at their shared edge face the ray from opposite sides and merge into a graze. Either
// way the count comes out odd, and the query decides it again.
TEST_P(ClosedMeshParity, ChordsThroughEdgesAndVerticesCountThemOnce) {
  const ParityCase& c = GetParam();
  MObject data = meshDataOf(c);
  MFnMesh mesh(data);
  MBoundingBox box;
  for (const MPoint& p : c.mesh.vertices) box.expand(p);
  const double size = (box.max() - box.min()).length();
  const std::pair<const char*, std::vector<SurfacePoint>> targets[] = {
      {"edge midpoints", edgeMidpoints(c.mesh)}, {"vertices", vertexPoints(c.mesh)}};
  for (const auto& [what, points] : targets) {
    const std::vector<Chord> chords = chordsThrough(c.mesh, points, 11);
    const AimedTally tally = castAimed(mesh, chords, c.convex, &c.mesh, size);
    EXPECT_EQ(tally.odd, 0) << "of " << chords.size() << " chords through " << what;
    EXPECT_EQ(tally.notTwo, 0) << what;
    EXPECT_EQ(tally.missed, 0) << what;
    EXPECT_EQ(tally.wrongInside, 0) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ClosedMeshParity,
    testing::Values(ParityCase{"Cube", testmesh::box(MPoint(-1, -2, -3), MPoint(2, 1, 0)), true},
                    ParityCase{"Sphere", testmesh::sphere(MPoint(0.5, -0.25, 1), 1.5, 24, 32),
                               true},
                    ParityCase{"Torus", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24),
                               false},
                    // One triangle of each of three faces wound inwards.
                    ParityCase{"CubeWoundInconsistently",
                               testmesh::box(MPoint(-1, -2, -3), MPoint(2, 1, 0)), true,
                               {0, 5, 9}}),
    [](const auto& c) { return std::string(c.param.name); });

// Finely tessellated spheres, where chords aimed at vertices slip through in the scene's test
// now and then (about one in fifty): every one of them still crosses exactly twice, and the
// segments were decided again.
struct FineSphere {
  const char* name;
  MPoint centre;
  double radius;
  int rings, segments;
};

void PrintTo(const FineSphere& c, std::ostream* os) { *os << c.name; }

class FineSphereChords : public testing::TestWithParam<FineSphere> {};

TEST_P(FineSphereChords, ThroughVerticesAndEdgesAlwaysCrossTwice) {
  const FineSphere& c = GetParam();
  const TriMesh sphere = testmesh::sphere(c.centre, c.radius, c.rings, c.segments);
  MObject data = testmesh::toMeshData(sphere);
  MFnMesh mesh(data);
  const std::vector<SurfacePoint> vertices = vertexPoints(sphere);
  const std::vector<SurfacePoint> edges = edgeMidpoints(sphere);
  const std::pair<const char*, std::vector<Chord>> sets[] = {
      {"vertices", chordsThrough(sphere, everyNth(vertices, vertices.size() / 3000 + 1), 3)},
      {"edge midpoints", chordsThrough(sphere, everyNth(edges, edges.size() / 3000 + 1), 5)}};
  for (const auto& [what, chords] : sets) {
    const host::RedecisionCounts before = host::redecisionCounts();
    const AimedTally tally = castAimed(mesh, chords, true, nullptr, 2.0 * c.radius);
    const host::RedecisionCounts after = host::redecisionCounts();
    EXPECT_EQ(tally.odd, 0) << "of " << chords.size() << " chords through " << what;
    EXPECT_EQ(tally.notTwo, 0) << what;
    EXPECT_EQ(tally.missed, 0) << what;
    EXPECT_EQ(after.unresolved, before.unresolved) << what;
    EXPECT_EQ(after.notApplicable, before.notApplicable) << what;
    if (std::string(what) == "vertices") {
      EXPECT_GT(after.exact + after.nudged, before.exact + before.nudged)
          << "no chord needed deciding again: the test no longer shows the fault";
    }
  }
}

// Chords nearly tangent to the sphere (within about 1e-4 of a radian) through its vertices
// and edge midpoints: the triangles there are nearly parallel to them, where the scene's test
// can report a triangle whose edge a chord passes within rounding at the far point where the
// chord meets its plane. Every hit must lie on the surface, which is inside the sphere, and so
// must the stretches between hits 0 and 1, 2 and 3, ...
TEST_P(FineSphereChords, NearlyTangentChordsMeetTheSurfaceWhereItIs) {
  const FineSphere& c = GetParam();
  const TriMesh sphere = testmesh::sphere(c.centre, c.radius, c.rings, c.segments);
  MObject data = testmesh::toMeshData(sphere);
  MFnMesh mesh(data);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  const double reach = 2.0 * c.radius + 2.0;
  // Hit points are worked out in single precision at the chords' coordinates.
  const double largest = std::max({std::fabs(c.centre.x), std::fabs(c.centre.y),
                                   std::fabs(c.centre.z)}) + reach;
  const double allowed = c.radius + 4.0 * std::ldexp(1.0, std::ilogb(largest) - 23);
  std::vector<SurfacePoint> targets =
      everyNth(vertexPoints(sphere), sphere.vertices.size() / 2000 + 1);
  const std::vector<SurfacePoint> edges = edgeMidpoints(sphere);
  for (const SurfacePoint& e : everyNth(edges, edges.size() / 2000 + 1)) targets.push_back(e);
  std::mt19937 rng(23);
  std::normal_distribution<double> gauss(0.0, 1.0);
  int odd = 0, hitsOff = 0, stretchesOff = 0;
  double worst = 0.0;
  for (const SurfacePoint& target : targets) {
    const MVector random(gauss(rng), gauss(rng), gauss(rng));
    const MVector d = ((target.outward ^ random).normal() + target.outward * (1e-4 * gauss(rng)))
                          .normal();
    const MFloatPoint s(target.position - d * reach);
    const MFloatPoint e(target.position + d * reach);
    Query q{s, e - s};
    q.accel = &accel;
    const Hits h = cast(mesh, q);
    const unsigned n = h.points.length();
    odd += static_cast<int>(n % 2);
    for (unsigned k = 0; k < n; ++k) {
      const double r = MPoint(h.points[k]).distanceTo(c.centre);
      worst = std::max(worst, r - c.radius);
      hitsOff += r > allowed;
    }
    for (unsigned k = 0; k + 1 < n; k += 2) {
      const MFloatPoint mid = h.points[k] + (h.points[k + 1] - h.points[k]) * 0.5f;
      stretchesOff += MPoint(mid).distanceTo(c.centre) > allowed;
    }
  }
  mesh.freeCachedIntersectionAccelerator();
  EXPECT_EQ(odd, 0) << "of " << targets.size() << " chords";
  EXPECT_EQ(hitsOff, 0) << "the farthest lies " << worst << " outside the sphere";
  EXPECT_EQ(stretchesOff, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FineSphereChords,
    testing::Values(FineSphere{"Unit200kTriangles", MPoint(0, 0, 0), 1.0, 317, 316},
                    FineSphere{"TenthOfAUnit", MPoint(3, -2, 7), 0.05, 100, 100},
                    FineSphere{"ThousandUnits", MPoint(-200, 400, 100), 500.0, 100, 100}),
    [](const auto& c) { return std::string(c.param.name); });

// Open meshes: an odd count is what the segment meets there, and stays.
struct OpenCase {
  const char* name;
  TriMesh mesh;
  MFloatPoint source;
  MFloatVector direction;
  std::vector<float> expectedT;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenMeshChords : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenMeshChords, KeepTheirCounts) {
  const OpenCase& c = GetParam();
  MObject data = testmesh::toMeshData(c.mesh);
  MFnMesh mesh(data);
  const host::RedecisionCounts before = host::redecisionCounts();
  const Hits h = cast(mesh, {c.source, c.direction});
  const host::RedecisionCounts after = host::redecisionCounts();
  ASSERT_TRUE(h.status);
  ASSERT_EQ(h.t.length(), c.expectedT.size());
  for (unsigned i = 0; i < h.t.length(); ++i) EXPECT_NEAR(h.t[i], c.expectedT[i], 1e-6f);
  EXPECT_EQ(after.exact, before.exact);
  EXPECT_EQ(after.nudged, before.nudged);
  EXPECT_EQ(after.notApplicable - before.notApplicable, c.expectedT.size() % 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenMeshChords,
    testing::Values(
        OpenCase{"SheetInterior", testmesh::sheet(2.0, 0.0), {0.3f, 0.2f, -1.f}, {0.f, 0.f, 2.f},
                 {0.5f}},
        OpenCase{"SheetDiagonal", testmesh::sheet(2.0, 0.0), {0.25f, 0.25f, -1.f},
                 {0.f, 0.f, 2.f}, {0.5f}},
        OpenCase{"SheetObliquely", testmesh::sheet(2.0, 0.0), {-2.f, 0.5f, -2.f},
                 {3.f, -1.f, 4.f}, {0.5f}},
        // Up through the bottom of a box without a top, and out of its open side.
        OpenCase{"BoxWithoutTopUpwards", testmesh::openBox(kLo, kHi, true, false),
                 {0.3f, 0.6f, -1.f}, {0.f, 0.f, 3.f}, {1.f / 3.f}},
        OpenCase{"BoxWithoutTopThroughTheBottomDiagonal", testmesh::openBox(kLo, kHi, true, false),
                 {0.5f, 0.5f, -1.f}, {0.f, 0.f, 3.f}, {1.f / 3.f}},
        OpenCase{"BoxWithoutTopAcross", testmesh::openBox(kLo, kHi, true, false),
                 {-1.f, 0.5f, 0.5f}, {3.f, 0.f, 0.f}, {1.f / 3.f, 2.f / 3.f}}),
    [](const auto& c) { return std::string(c.param.name); });

// --- closedness and the exact crossing test -------------------------------------------------

struct ClosureCase {
  const char* name;
  TriMesh mesh;
  bool closed;
};

void PrintTo(const ClosureCase& c, std::ostream* os) { *os << c.name; }

TriMesh withTriangle(TriMesh mesh, std::array<int, 3> t) {
  mesh.triangles.push_back(t);
  return mesh;
}

TriMesh flippedFirst(TriMesh mesh) {
  std::swap(mesh.triangles[0][1], mesh.triangles[0][2]);
  return mesh;
}

// Two unit cubes side by side along x, sharing the four vertices of the face between them but
// keeping both of those faces: the shared face's edges are used by three or four triangles.
TriMesh twoCubesWithInnerFaces() {
  TriMesh m = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  const TriMesh right = testmesh::box(MPoint(1, 0, 0), MPoint(2, 1, 1));
  // Corner i of the right cube with bit 0 clear (x = 1) is corner i + 1 of the left one.
  std::vector<int> index(8);
  for (int i = 0; i < 8; ++i) {
    if ((i & 1) == 0) {
      index[static_cast<std::size_t>(i)] = i + 1;
    } else {
      index[static_cast<std::size_t>(i)] = static_cast<int>(m.vertices.size());
      m.vertices.push_back(right.vertices[static_cast<std::size_t>(i)]);
    }
  }
  for (const auto& t : right.triangles)
    m.triangles.push_back({index[static_cast<std::size_t>(t[0])],
                           index[static_cast<std::size_t>(t[1])],
                           index[static_cast<std::size_t>(t[2])]});
  return m;
}

class MeshClosedness : public testing::TestWithParam<ClosureCase> {};

TEST_P(MeshClosedness, EveryEdgeUsedTwice) {
  const ClosureCase& c = GetParam();
  MObject data = testmesh::toMeshData(c.mesh);
  const host::MeshGeometry& g = host::objectAs<host::MeshDataObject>(data)->geometry();
  const host::MeshClosure& closure = g.closure();
  EXPECT_EQ(closure.closed, c.closed);
  MBoundingBox box;
  for (const auto& t : c.mesh.triangles)
    for (const int v : t) box.expand(c.mesh.vertices[static_cast<std::size_t>(v)]);
  const MPoint lo = box.min(), hi = box.max();
  const double low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(closure.boxMin[axis], static_cast<float>(low[axis])) << "axis " << axis;
    EXPECT_EQ(closure.boxMax[axis], static_cast<float>(high[axis])) << "axis " << axis;
  }
  EXPECT_EQ(&g.closure(), &closure);  // kept

  // The fans list, for each vertex, exactly the triangles that name it.
  const host::VertexFans& fans = g.vertexFans();
  for (std::size_t v = 0; v < c.mesh.vertices.size(); ++v) {
    std::vector<int> expected, listed;
    for (std::size_t t = 0; t < c.mesh.triangles.size(); ++t)
      for (const int corner : c.mesh.triangles[t])
        if (corner == static_cast<int>(v)) expected.push_back(static_cast<int>(t));
    listed.assign(fans.triangles.begin() + fans.first[v],
                  fans.triangles.begin() + fans.first[v + 1]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << "vertex " << v;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, MeshClosedness,
    testing::Values(
        ClosureCase{"Box", testmesh::box(kLo, kHi), true},
        ClosureCase{"Sphere", testmesh::sphere(MPoint(1, 2, 3), 2.0, 6, 8), true},
        ClosureCase{"Torus", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.5, 8, 6), true},
        ClosureCase{"WoundInconsistently", flippedFirst(testmesh::box(kLo, kHi)), true},
        ClosureCase{"BoxWithoutTop", testmesh::openBox(kLo, kHi, true, false), false},
        ClosureCase{"Sheet", testmesh::sheet(2.0, 0.0), false},
        ClosureCase{"ATriangleTwice", withTriangle(testmesh::box(kLo, kHi), {0, 2, 3}), false},
        ClosureCase{"ThreeFacesOnAnEdge", twoCubesWithInnerFaces(), false}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(MeshClosedness, ACopyWorksOutItsOwn) {
  MObject data = testmesh::toMeshData(testmesh::box(kLo, kHi));
  const host::MeshGeometry& g = host::objectAs<host::MeshDataObject>(data)->geometry();
  ASSERT_EQ(g.closure().boxMax[0], 1.0f);
  host::MeshGeometry moved = g;  // as the world-space mesh is made: copied, then changed
  for (MFloatPoint& p : moved.floatPoints) p.x += 5.0f;
  EXPECT_EQ(moved.closure().boxMax[0], 6.0f);
  EXPECT_EQ(g.closure().boxMax[0], 1.0f);
}

// Lines exactly through vertices and along edges, decided by the exact test over every
// triangle: a closed mesh is crossed an even number of times, a convex one at most twice. The
// lines run through each vertex towards every other vertex (so along edges and diagonals, in
// the planes of faces) and along the axes and random directions.
struct ExactCase {
  const char* name;
  TriMesh mesh;
  bool convex;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactCrossing : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactCrossing, LinesThroughVerticesCrossClosedMeshesEvenly) {
  const ExactCase& c = GetParam();
  std::vector<std::array<float, 3>> v;
  for (const MPoint& p : c.mesh.vertices)
    v.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  const auto crossings = [&](const host::Line& line) {
    int n = 0;
    for (const auto& t : c.mesh.triangles)
      n += host::crossesExactly(line, v[static_cast<std::size_t>(t[0])].data(),
                                v[static_cast<std::size_t>(t[1])].data(),
                                v[static_cast<std::size_t>(t[2])].data());
    return n;
  };
  std::mt19937 rng(17);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  int lines = 0, odd = 0, tooMany = 0, crossedSomewhere = 0;
  for (std::size_t a = 0; a < v.size(); ++a) {
    std::vector<std::array<float, 3>> directions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) directions.push_back({gauss(rng), gauss(rng), gauss(rng)});
    for (std::size_t b = 0; b < v.size(); ++b)
      if (b != a) directions.push_back({v[b][0] - v[a][0], v[b][1] - v[a][1], v[b][2] - v[a][2]});
    for (const auto& d : directions) {
      const host::Line line{{v[a][0], v[a][1], v[a][2]}, {d[0], d[1], d[2]}};
      const int n = crossings(line);
      ++lines;
      odd += n % 2;
      tooMany += c.convex && n > 2;
      crossedSomewhere += n > 0;
    }
  }
  EXPECT_EQ(odd, 0) << "of " << lines << " lines";
  EXPECT_EQ(tooMany, 0);
  EXPECT_GT(crossedSomewhere, lines / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ExactCrossing,
    testing::Values(
        ExactCase{"Cube", testmesh::box(kLo, kHi), true},
        // The spheres' quads are planar only before their corners are rounded to floats, so
        // lines along them may cross a fold more than twice.
        ExactCase{"Sphere", testmesh::sphere(MPoint(0.5, -0.25, 1), 1.5, 6, 8), false},
        ExactCase{"Torus", testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 8, 6), false},
        // Small and far from the origin: its corners lie on a coarse float grid, where many
        // lines run exactly through further vertices and in the planes of faces.
        ExactCase{"SmallSphereFarAway", testmesh::sphere(MPoint(1000, -2000, 3000), 0.01, 6, 8),
                  false},
        ExactCase{"WoundInconsistently", flippedFirst(testmesh::box(kLo, kHi)), true}),
    [](const auto& c) { return std::string(c.param.name); });

//   A flat fan of six triangles around the origin in the plane z = 0 (a hexagon 0..5 around
//   vertex 6), for lines through its centre, a spoke and its rim.
TEST(ExactCrossing, ALineThroughASharedVertexOrEdgeCrossesOneTriangle) {
  std::vector<std::array<float, 3>> v;
  for (int k = 0; k < 6; ++k) {
    const double angle = std::numbers::pi / 3.0 * k;
    v.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.f});
  }
  v.push_back({0.f, 0.f, 0.f});
  const auto crossed = [&](const host::Line& line) {
    int n = 0;
    for (int k = 0; k < 6; ++k)
      n += host::crossesExactly(line, v[6].data(), v[static_cast<std::size_t>(k)].data(),
                                v[static_cast<std::size_t>((k + 1) % 6)].data());
    return n;
  };
  const struct {
    const char* name;
    host::Line line;
    int expected;
  } cases[] = {
      {"centre, upright", {{0.f, 0.f, -1.f}, {0.f, 0.f, 1.f}}, 1},
      {"centre, downwards", {{0.f, 0.f, 1.f}, {0.f, 0.f, -2.f}}, 1},
      {"centre, oblique", {{-0.5f, 0.25f, -1.f}, {0.5f, -0.25f, 1.f}}, 1},
      {"spoke to vertex 0", {{0.5f, 0.f, -1.f}, {0.f, 0.f, 1.f}}, 1},
      {"spoke, oblique", {{0.25f, 0.5f, -1.f}, {0.25f, -0.5f, 1.f}}, 1},
      {"in the plane", {{-2.f, 0.1f, 0.f}, {1.f, 0.f, 0.f}}, 0},
      {"through the centre in the plane", {{-2.f, 0.f, 0.f}, {1.f, 0.f, 0.f}}, 0},
      {"beside the fan", {{3.f, 0.f, -1.f}, {0.f, 0.f, 1.f}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(crossed(c.line), c.expected) << c.name;

  // Where a line crosses, its point and the weights agree.
  const host::Line line{{0.2f, 0.1f, -1.f}, {0.1f, 0.05f, 2.f}};
  ASSERT_TRUE(host::crossesExactly(line, v[6].data(), v[0].data(), v[1].data()));
  const host::CrossingPoint x = host::crossingPoint(line, v[6].data(), v[0].data(), v[1].data());
  EXPECT_NEAR(x.t, 0.5, 1e-12);
  for (int axis = 0; axis < 3; ++axis) {
    const auto i = static_cast<std::size_t>(axis);
    const auto wide = [](float f) { return static_cast<double>(f); };
    const double onLine = wide(line.origin[i]) + x.t * wide(line.direction[i]);
    const double weighted =
        (1.0 - x.u - x.v) * wide(v[6][i]) + x.u * wide(v[0][i]) + x.v * wide(v[1][i]);
    EXPECT_NEAR(onLine, weighted, 1e-7) << "axis " << axis;
  }
}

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
