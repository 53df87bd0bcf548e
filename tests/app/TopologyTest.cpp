// Edge topology and bounds on meshes whose answers are known: closed, open, with a fin, with a
// flipped triangle, and of genus 0 and 1.

#include "MeshSoundness.h"
#include "TestMeshes.h"
#include "Topology.h"

#include <gtest/gtest.h>

namespace {

using testmesh::TriMesh;

TriMesh cube() { return testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)); }

// Each face left out opens a rim of 4 edges and lowers the Euler characteristic by one: 2 for the
// whole cube, 1 without the top, 0 with both ends gone.
TriMesh openCube(bool withoutTop, bool withoutBottom) {
  return testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), withoutTop, withoutBottom);
}

TriMesh cubeWithFlippedTriangle() {
  TriMesh mesh = cube();
  // Swapping two corners reverses the winding but keeps the same three edges, so the mesh stays
  // closed. Each of those edges now runs the same way in both of its triangles, which gives the 3
  // misoriented edges expected below.
  std::swap(mesh.triangles[0][1], mesh.triangles[0][2]);
  return mesh;
}

// A fin: a third triangle on one edge of the cube, out to a new vertex.
TriMesh cubeWithFin() {
  TriMesh mesh = cube();
  const auto edge = mesh.triangles[0];
  mesh.vertices.emplace_back(5.0, 5.0, 5.0);
  // The vertex must be appended first, as the fin's third index is the last one. The shared edge
  // now has three triangles (1 non-manifold) and the fin's other two sides have one each (2 open).
  // The Euler characteristic stays 2: one vertex and one triangle more, two edges more. The fin
  // runs the shared edge in the same direction as triangle 0, yet the case expects 0 misoriented,
  // so a non-manifold edge is not counted there as well.
  mesh.triangles.push_back({edge[0], edge[1], static_cast<int>(mesh.vertices.size() - 1)});
  return mesh;
}

// Two cubes that share no vertex: closed, Euler characteristic 2 + 2.
TriMesh twoCubes() {
  TriMesh mesh = cube();
  const TriMesh other = testmesh::box(MPoint(3, 0, 0), MPoint(4, 1, 1));
  // Read before the insert, while the size is still the index that the other cube's first vertex
  // will get.
  const int offset = static_cast<int>(mesh.vertices.size());
  mesh.vertices.insert(mesh.vertices.end(), other.vertices.begin(), other.vertices.end());
  for (auto t : other.triangles)
    mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return mesh;
}

// A vertex no triangle uses does not count.
TriMesh cubeWithLooseVertex() {
  TriMesh mesh = cube();
  // Counted as a vertex, it would raise the Euler characteristic from 2 to 3.
  mesh.vertices.emplace_back(9.0, 9.0, 9.0);
  return mesh;
}

struct TopologyCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing; the mesh is built
  // when the test runs.
  TriMesh (*make)();
  std::size_t openEdges, nonManifoldEdges, misorientedEdges;
  std::int64_t euler;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type.
void PrintTo(const TopologyCase& c, std::ostream* os) { *os << c.name; }

class Topology : public ::testing::TestWithParam<TopologyCase> {};

TEST_P(Topology, CountsEdgesAsExpected) {
  const TopologyCase& c = GetParam();
  const TriMesh mesh = c.make();
  // The analysis gets a vertex count and indices but no positions, so its answers rest on shared
  // indices alone.
  const auto report = meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles);
  EXPECT_EQ(report.triangles, mesh.triangles.size());
  EXPECT_EQ(report.openEdges, c.openEdges);
  EXPECT_EQ(report.nonManifoldEdges, c.nonManifoldEdges);
  EXPECT_EQ(report.misorientedEdges, c.misorientedEdges);
  EXPECT_EQ(report.eulerCharacteristic(), c.euler);
  // Orientation plays no part in being closed: FlippedTriangle has 3 misoriented edges and still
  // counts as closed.
  EXPECT_EQ(report.closed(), c.openEdges == 0 && c.nonManifoldEdges == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, Topology,
    ::testing::Values(
        TopologyCase{"Cube", cube, 0, 0, 0, 2},
        TopologyCase{"CubeWithoutTop", [] { return openCube(true, false); }, 4, 0, 0, 1},
        TopologyCase{"TubeWithoutTopAndBottom", [] { return openCube(true, true); }, 8, 0, 0, 0},
        TopologyCase{"Sheet", [] { return testmesh::sheet(2.0, 0.0); }, 4, 0, 0, 1},
        TopologyCase{"Sphere",
                     [] { return testmesh::sphere(MPoint(0, 0, 0), 1.0, 8, 12); }, 0, 0, 0, 2},
        TopologyCase{"Torus",
                     [] { return testmesh::torus(MPoint(0, 0, 0), 2.0, 0.5, 16, 8); }, 0, 0, 0, 0},
        TopologyCase{"FlippedTriangle", cubeWithFlippedTriangle, 0, 0, 3, 2},
        TopologyCase{"Fin", cubeWithFin, 2, 1, 0, 2},
        TopologyCase{"TwoCubes", twoCubes, 0, 0, 0, 4},
        TopologyCase{"LooseVertex", cubeWithLooseVertex, 0, 0, 0, 2}),
    [](const ::testing::TestParamInfo<TopologyCase>& p) { return p.param.name; });

TEST(Bounds, HoldEveryPointAndStartEmpty) {
  EXPECT_TRUE(meshfill::computeBounds({}).empty);

  const std::vector<MPoint> points = {MPoint(1, -2, 3), MPoint(-4, 5, 0.5), MPoint(0, 0, -6)};
  const meshfill::Bounds bounds = meshfill::computeBounds(points);
  EXPECT_FALSE(bounds.empty);
  // Each axis is taken on its own, so the corner need not be one of the points: x comes from the
  // second, y from the first, z from the third.
  EXPECT_EQ(bounds.min, MPoint(-4, -2, -6));
  EXPECT_EQ(bounds.max, MPoint(1, 5, 3));
  EXPECT_EQ(bounds.extents(), MPoint(5, 7, 9));

  const std::vector<MPoint> one = {MPoint(2, 3, 4)};
  EXPECT_EQ(meshfill::computeBounds(one).min, meshfill::computeBounds(one).max);
}


// ---- Shells, signed volume and triangles that cut through each other.

namespace soundness {

// `b` appended to `a`, sharing no vertex.
TriMesh joined(TriMesh a, const TriMesh& b) {
  // Taken before `a` grows; `a` is a copy, so the caller's mesh keeps its size.
  const int offset = static_cast<int>(a.vertices.size());
  a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (auto t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return a;
}

// With every triangle turned, neighbours still agree with each other, and the signed volume
// changes sign.
TriMesh flipped(TriMesh mesh) {
  for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

// The volume is signed and summed over shells. The two flags say whether crossing pairs exist, not
// how many, and acrossShells can hold only where intersecting does.
struct Case {
  const char* name;
  TriMesh mesh;
  std::size_t shells;
  double volume;
  bool intersecting;
  bool acrossShells;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

//   overlapping:  +-----+          nested:  +-----------+      cut through itself: a cube whose
//                 |  +--+--+                |  +-----+  |      top corner is pulled down
//                 +--+--+  |                |  |     |  |      through its bottom face
//                    +-----+                |  +-----+  |
//                                           +-----------+
std::vector<Case> cases() {
  const TriMesh unit = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  TriMesh pierced = unit;
  // Relies on the order in which box() lists its corners. The new place lies within the bottom's
  // unit square in x and y and below it in z, so the faces pulled along pass through the bottom
  // while the connectivity stays that of one shell.
  pierced.vertices[7] = MPoint(0.6, 0.6, -0.5);  // corner (1, 1, 1) through the bottom
  // Volumes add up by shell: Apart is 1 + 1*2*1 = 3, Overlapping is 1 + 1 = 2 with the shared
  // 0.125 counted twice, and NestedCavity is 27 - 1 = 26 because the inner cube is inside out.
  return {
      {"Cube", unit, 1, 1.0, false, false},
      {"InsideOut", flipped(unit), 1, -1.0, false, false},
      {"Apart", joined(unit, testmesh::box(MPoint(2, 0, 0), MPoint(3, 2, 1))), 2, 3.0, false,
       false},
      {"Overlapping", joined(unit, testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5))),
       2, 2.0, true, true},
      {"NestedCavity",
       joined(testmesh::box(MPoint(-1, -1, -1), MPoint(2, 2, 2)), flipped(unit)), 2, 26.0,
       false, false},
      {"CutThroughItself", pierced, 1, testmesh::volume(pierced), true, false},
  };
}

class Soundness : public ::testing::TestWithParam<Case> {};
INSTANTIATE_TEST_SUITE_P(Meshes, Soundness, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_P(Soundness, CountsShellsVolumeAndCrossingTriangles) {
  const Case& c = GetParam();
  const meshfill::SoundnessReport r =
      meshfill::analyzeSoundness(c.mesh.vertices, c.mesh.triangles);
  EXPECT_EQ(r.shells, c.shells);
  EXPECT_NEAR(r.signedVolume, c.volume, 1e-12);
  // Compared with zero because the number of pairs depends on how the faces are split into
  // triangles.
  EXPECT_EQ(r.intersectingPairs > 0, c.intersecting) << r.intersectingPairs;
  EXPECT_EQ(r.pairsAcrossShells > 0, c.acrossShells) << r.pairsAcrossShells;
  EXPECT_LE(r.pairsAcrossShells, r.intersectingPairs);
  EXPECT_FALSE(r.intersectionsCapped);
  // A stop that never comes changes nothing; one asked for ends the search for crossing
  // triangles before it finds any, while shells and volume are whole.
  const meshfill::SoundnessReport unstopped = meshfill::analyzeSoundness(
      c.mesh.vertices, c.mesh.triangles, [] { return false; });
  EXPECT_EQ(unstopped.intersectingPairs, r.intersectingPairs);
  EXPECT_EQ(unstopped.pairsAcrossShells, r.pairsAcrossShells);
  const meshfill::SoundnessReport stopped = meshfill::analyzeSoundness(
      c.mesh.vertices, c.mesh.triangles, [] { return true; });
  EXPECT_EQ(stopped.shells, c.shells);
  // Holds for Overlapping and CutThroughItself too, so zero pairs from a stopped search does not
  // mean that nothing crosses.
  EXPECT_EQ(stopped.intersectingPairs, 0u);
}

}  // namespace soundness

}  // namespace
