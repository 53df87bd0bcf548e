// The DAG: transforms and their matrices, paths, parenting and its errors, and the mesh's
// world-space output following the transforms above it. No OpenGL.
//
//   |outer (translate) ── |inner (scale, rotate) ── |mesh1
//
// Expected positions are worked out by hand in the cases, not with the host's matrices.

#include "TestMeshes.h"

#include <host/Scene.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnTransform.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

class DagTest : public ::testing::Test {
protected:
  void SetUp() override {
    host::initialize();
    host::clearScene();
  }
  void TearDown() override { host::clearScene(); }

  MObject transform(const MObject& parent = MObject::kNullObj) {
    MStatus status;
    MObject node = dag.createNode("transform", parent, &status);
    EXPECT_TRUE(status) << status;
    return node;
  }

  MObject mesh(const MObject& parent) {
    MStatus status;
    MObject node = dag.createNode("mesh", parent, &status);
    EXPECT_TRUE(status) << status;
    MFnDependencyNode fn(node);
    const MObject data = testmesh::toMeshData(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
    EXPECT_TRUE(fn.findPlug("inMesh").setValue(data));
    return node;
  }

  static MDagPath pathTo(const MObject& node) {
    MDagPath path;
    EXPECT_TRUE(MDagPath::getAPathTo(node, path));
    return path;
  }

  // The world mesh's vertex nearest the input vertex 0 (the box corner at the origin) and
  // the one of the opposite corner (1, 1, 1): read through the plug, as a filler reads it.
  static void worldCorners(const MObject& meshNode, MPoint& low, MPoint& high) {
    MFnDependencyNode fn(meshNode);
    MStatus status;
    MObject world = fn.findPlug("worldMesh").asMObject(&status);
    ASSERT_TRUE(status) << status;
    MFnMesh mesh(world, &status);
    ASSERT_TRUE(status) << status;
    MPointArray points;
    mesh.getPoints(points, MSpace::kWorld);
    MPointArray input;
    MFnMesh(fn.findPlug("inMesh").asMObject()).getPoints(input, MSpace::kWorld);
    ASSERT_EQ(points.length(), input.length());
    for (unsigned int i = 0; i < input.length(); ++i) {
      if (input[i] == MPoint(0, 0, 0)) low = points[i];
      if (input[i] == MPoint(1, 1, 1)) high = points[i];
    }
  }

  MDagModifier dag;
};

void expectNear(const MPoint& actual, const MPoint& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12) << actual << " vs " << expected;
  EXPECT_NEAR(actual.y, expected.y, 1e-12) << actual << " vs " << expected;
  EXPECT_NEAR(actual.z, expected.z, 1e-12) << actual << " vs " << expected;
}

struct PlacementCase {
  const char* name;
  MVector outerTranslate;
  double innerScale[3];
  double innerRotate[3];
  // Where the mesh's corners (0, 0, 0) and (1, 1, 1) end up.
  MPoint low;
  MPoint high;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class DagPlacement : public DagTest, public ::testing::WithParamInterface<PlacementCase> {};

// Scale first, then rotate, then the inner translation (none), then the outer translation.
const PlacementCase kPlacements[] = {
    {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"translated", {5, -2, 3}, {1, 1, 1}, {0, 0, 0}, {5, -2, 3}, {6, -1, 4}},
    {"scaledThenTranslated", {1, 0, 0}, {2, 3, 4}, {0, 0, 0}, {1, 0, 0}, {3, 3, 4}},
    // About z by 90 degrees: x goes to y, y to -x.
    {"rotatedAboutZ", {0, 0, 0}, {1, 1, 1}, {0, 0, kHalfPi}, {0, 0, 0}, {-1, 1, 1}},
    // About x by 90 degrees: y goes to z, z to -y.
    {"rotatedAboutX", {0, 0, 0}, {1, 1, 1}, {kHalfPi, 0, 0}, {0, 0, 0}, {1, -1, 1}},
    // Scale (2, 1, 1) then about z: (2, 1, 1) -> (-1, 2, 1); then + (0, 0, 10).
    {"scaledRotatedTranslated", {0, 0, 10}, {2, 1, 1}, {0, 0, kHalfPi}, {0, 0, 10}, {-1, 2, 11}},
};

TEST_P(DagPlacement, InclusiveMatrixAndWorldMeshPlaceTheShape) {
  const PlacementCase& c = GetParam();
  MObject outer = transform();
  MObject inner = transform(outer);
  MObject shape = mesh(inner);
  ASSERT_TRUE(MFnTransform(outer).setTranslation(c.outerTranslate, MSpace::kTransform));
  ASSERT_TRUE(MFnTransform(inner).setScale(c.innerScale));
  ASSERT_TRUE(MFnTransform(inner).setRotation(c.innerRotate));

  const MDagPath path = pathTo(shape);
  const MMatrix m = path.inclusiveMatrix();
  expectNear(MPoint(0, 0, 0) * m, c.low);
  expectNear(MPoint(1, 1, 1) * m, c.high);
  // The transform's own path stops above the mesh: the same matrix, as the mesh adds none.
  EXPECT_TRUE(pathTo(inner).inclusiveMatrix().isEquivalent(m));
  EXPECT_TRUE(path.exclusiveMatrix().isEquivalent(m));

  MPoint low, high;
  worldCorners(shape, low, high);
  expectNear(low, c.low);
  expectNear(high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Cases, DagPlacement, ::testing::ValuesIn(kPlacements),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DagTest, WorldMeshRecomputesWhenATransformAboveChangesOrTheMeshMoves) {
  MObject outer = transform();
  MObject inner = transform(outer);
  MObject shape = mesh(inner);
  MFnDependencyNode fn(shape);
  MPoint low, high;
  worldCorners(shape, low, high);
  EXPECT_FALSE(fn.findPlug("worldMesh").isDirty());

  // An edit two levels up reaches the mesh.
  ASSERT_TRUE(MFnTransform(outer).setTranslation(MVector(0, 7, 0), MSpace::kTransform));
  EXPECT_TRUE(fn.findPlug("worldMesh").isDirty());
  worldCorners(shape, low, high);
  expectNear(low, MPoint(0, 7, 0));

  // Moved to the world: the translation no longer applies.
  ASSERT_TRUE(dag.reparentNode(shape));
  ASSERT_TRUE(dag.doIt());
  EXPECT_TRUE(fn.findPlug("worldMesh").isDirty());
  worldCorners(shape, low, high);
  expectNear(low, MPoint(0, 0, 0));
  // Edits of its old transforms no longer touch it.
  ASSERT_TRUE(MFnTransform(outer).setTranslation(MVector(1, 1, 1), MSpace::kTransform));
  EXPECT_FALSE(fn.findPlug("worldMesh").isDirty());
}

TEST_F(DagTest, PathsNameTheirNodesAndGoStaleWhenTheDagChanges) {
  MObject outer = transform();
  MObject inner = transform(outer);
  MObject shape = mesh(inner);
  MDagPath path = pathTo(shape);
  EXPECT_EQ(path.fullPathName(), "|transform1|transform2|mesh1");
  EXPECT_EQ(path.partialPathName(), "mesh1");
  EXPECT_EQ(path.length(), 3u);
  EXPECT_EQ(path.node(), shape);
  EXPECT_EQ(path.transform(), inner);
  EXPECT_EQ(pathTo(inner).transform(), inner);

  MDagPath up = pathTo(inner);
  ASSERT_TRUE(up.extendToShape());
  EXPECT_EQ(up, path);
  ASSERT_TRUE(up.pop(2));
  EXPECT_EQ(up, pathTo(outer));
  EXPECT_FALSE(up.pop(2));

  MFnDagNode node(inner);
  EXPECT_EQ(node.parentCount(), 1u);
  EXPECT_EQ(node.parent(0), outer);
  ASSERT_EQ(node.childCount(), 1u);
  EXPECT_EQ(node.child(0), shape);
  MStatus status;
  node.child(1, &status);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("has 1 children"), std::string::npos) << status;

  // Reparented: the old path no longer matches, a new one does.
  ASSERT_TRUE(dag.reparentNode(shape, outer));
  ASSERT_TRUE(dag.doIt());
  EXPECT_FALSE(path.isValid(&status));
  EXPECT_NE(status.errorString().str().find("reparented"), std::string::npos) << status;
  path.inclusiveMatrix(&status);
  EXPECT_FALSE(status);
  EXPECT_EQ(pathTo(shape).fullPathName(), "|transform1|mesh1");

  // A shape under the world has no transform.
  ASSERT_TRUE(dag.reparentNode(shape));
  ASSERT_TRUE(dag.doIt());
  pathTo(shape).transform(&status);
  EXPECT_FALSE(status);
}

TEST_F(DagTest, DeletingATransformDeletesWhatIsBelowIt) {
  MObject outer = transform();
  MObject inner = transform(outer);
  MObject shape = mesh(inner);
  MObject other = transform();
  MDagPath path = pathTo(shape);
  ASSERT_TRUE(dag.deleteNode(outer));
  ASSERT_TRUE(dag.doIt());
  EXPECT_FALSE(path.isValid());
  MDagPath gone;
  EXPECT_FALSE(MDagPath::getAPathTo(inner, gone));
  EXPECT_FALSE(MDagPath::getAPathTo(shape, gone));
  ASSERT_EQ(host::nodes().size(), 1u);
  EXPECT_EQ(host::nodes()[0], other);
}

TEST_F(DagTest, BadParentingIsRefusedWithTheReason) {
  MObject top = transform();
  MObject middle = transform(top);
  MObject shape = mesh(middle);
  MStatus status;
  struct Case {
    const char* what;
    MObject node;
    MObject parent;
    const char* says;
  } cases[] = {
      {"under itself", top, top, "the node itself"},
      {"under its descendant", top, middle, "below the node"},
      {"under a shape", middle, shape, "not a transform"},
  };
  for (const Case& c : cases) {
    MDagModifier edit;
    status = edit.reparentNode(c.node, c.parent);
    if (status) status = edit.doIt();
    EXPECT_FALSE(status) << c.what;
    EXPECT_NE(status.errorString().str().find(c.says), std::string::npos)
        << c.what << ": " << status;
  }
  // Nothing moved.
  EXPECT_EQ(pathTo(shape).fullPathName(), "|transform1|transform2|mesh1");

  dag.createNode("mesh", shape, &status);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("not a transform"), std::string::npos) << status;

  MDagPath path;
  EXPECT_FALSE(MDagPath::getAPathTo(MObject::kNullObj, path));
}

TEST_F(DagTest, SelectionListsKeepOneEntryPerItem) {
  MObject t = transform();
  MObject shape = mesh(t);
  MSelectionList list;
  ASSERT_TRUE(list.add(pathTo(shape)));
  ASSERT_TRUE(list.add(pathTo(shape)));
  ASSERT_TRUE(list.add(shape));  // the node of a DAG path is the same item
  ASSERT_TRUE(list.add(pathTo(t)));
  ASSERT_EQ(list.length(), 2u);
  MDagPath first;
  ASSERT_TRUE(list.getDagPath(0, first));
  EXPECT_EQ(first, pathTo(shape));
  MStatus status = list.getDagPath(2, first);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("the list has 2 items"), std::string::npos) << status;
  ASSERT_TRUE(list.remove(0));
  EXPECT_FALSE(list.hasItem(pathTo(shape)));
  EXPECT_TRUE(list.hasItem(pathTo(t)));
}

}  // namespace
