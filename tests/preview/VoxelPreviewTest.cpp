// VoxelPreview: compiling the voxel list into a display list, the shared record and its
// count, and the shape's evaluation in the host's graph.

#include "PreviewTestSupport.h"

#include "preview/SamplePreviewData.h"
#include "preview/VoxelPreviewData.h"
#include "preview/VoxelShape.h"

#include <host/DisplayLists.h>
#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using previewtest::DrawnVertex;
using previewtest::PreviewTest;
using previewtest::createNode;
using previewtest::expectBox;
using previewtest::quadVertices;
using previewtest::setPoints;
using previewtest::shapeOf;

// The outline of the voxel (x0, y0, z0)-(x1, y1, z1): five quads, y = y0, z = z1, z = z0,
// x = x1, x = x0, four vertices each with their texture coordinates.
//
//          y1 +--------+          no quad in y = y1: the four side quads
//            /|       /|          trace its edges
//           / |      / |
//       y0 +--------+  |
//          |  +-----|--+ z0
//          | /      | /
//          |/       |/
//          +--------+ z1
//         x0        x1
std::vector<DrawnVertex> outline(double x0, double y0, double z0, double x1, double y1,
                                 double z1) {
  return {
      {x0, y0, z0, 1, 1}, {x1, y0, z0, 0, 1}, {x1, y0, z1, 0, 0}, {x0, y0, z1, 1, 0},
      {x0, y0, z1, 0, 0}, {x1, y0, z1, 1, 0}, {x1, y1, z1, 1, 1}, {x0, y1, z1, 0, 1},
      {x0, y0, z0, 1, 0}, {x0, y1, z0, 1, 1}, {x1, y1, z0, 0, 1}, {x1, y0, z0, 0, 0},
      {x1, y0, z0, 1, 0}, {x1, y1, z0, 1, 1}, {x1, y1, z1, 0, 1}, {x1, y0, z1, 0, 0},
      {x0, y0, z0, 0, 0}, {x0, y0, z1, 1, 0}, {x0, y1, z1, 1, 1}, {x0, y1, z0, 0, 1},
  };
}

void expectVertices(const std::vector<DrawnVertex>& got, const std::vector<DrawnVertex>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("vertex " + std::to_string(i + 1));
    EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << got[i];
    EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << got[i];
    EXPECT_NEAR(got[i].z, want[i].z, 1e-3) << got[i];
    EXPECT_EQ(got[i].s, want[i].s) << got[i];
    EXPECT_EQ(got[i].t, want[i].t) << got[i];
  }
}

using VoxelPreviewGeometryTest = PreviewTest;

struct CompileCase {
  const char* name;
  MPointArray voxels;
  std::vector<DrawnVertex> vertices;
  bool emptyBounds;
  MPoint lo, hi;
};

TEST_F(VoxelPreviewGeometryTest, CompilesFiveQuadsPerVoxelInListOrder) {
  std::vector<DrawnVertex> two = outline(0, 0, 0, 1, 2, 3);
  for (const DrawnVertex& v : outline(-4, 5, 6, -3.5, 5.25, 8)) two.push_back(v);
  const CompileCase cases[] = {
      {"empty list", {}, {}, true, {}, {}},
      {"one voxel", {{0, 0, 0}, {1, 2, 3}}, outline(0, 0, 0, 1, 2, 3), false, {0, 0, 0},
       {1, 2, 3}},
      {"odd length: last element ignored",
       {{0, 0, 0}, {1, 2, 3}, {40, 40, 40}},
       outline(0, 0, 0, 1, 2, 3),
       false,
       {0, 0, 0},
       {1, 2, 3}},
      {"two voxels, in list order",
       {{0, 0, 0}, {1, 2, 3}, {-4, 5, 6}, {-3.5, 5.25, 8}},
       two,
       false,
       {-4, 0, 0},
       {1, 5.25, 8}},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.name);
    VoxelPreviewGeometry record(c.voxels);
    EXPECT_EQ(record.refCount, 0);
    EXPECT_TRUE(glIsList(record.displayList));
    expectVertices(quadVertices(record.displayList), c.vertices);
    if (c.emptyBounds)
      EXPECT_TRUE(record.bounds.isEmpty());
    else
      expectBox(record.bounds, c.lo, c.hi);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Coordinates go to OpenGL in single precision; the box keeps the list's doubles.
TEST_F(VoxelPreviewGeometryTest, VerticesInSinglePrecisionBoundsInDouble) {
  const double x = 1.0 + 1e-12;
  VoxelPreviewGeometry record({{0, 0, 0}, {x, 1, 1}});
  EXPECT_EQ(record.bounds.max().x, x);
  const std::vector<DrawnVertex> drawn = quadVertices(record.displayList);
  ASSERT_EQ(drawn.size(), 20u);
  EXPECT_NEAR(drawn[1].x, static_cast<float>(x), 1e-3);
}

// ---- the wrapper and its shared record

using VoxelPreviewWrapperTest = PreviewTest;

// Freeing a record hands its list to the host, which deletes it at once while the context is
// current, and queues it otherwise until the context is next made current for evaluation.
TEST_F(VoxelPreviewWrapperTest, LastReleaseFreesTheRecordAndItsList) {
  auto* record = new VoxelPreviewGeometry({{0, 0, 0}, {1, 1, 1}});
  const GLuint list = record->displayList;
  VoxelPreviewDataWrapper a, b;
  a.geometry = record;
  record->refCount = 1;
  b.copy(a);
  EXPECT_EQ(record->refCount, 2);
  EXPECT_EQ(b.geometry, record);
  a.releaseGeometry();
  EXPECT_EQ(a.geometry, nullptr);
  EXPECT_EQ(record->refCount, 1);
  EXPECT_TRUE(glIsList(list));

  const std::size_t pendingBefore = host::pendingDisplayListDeletes();
  host::releaseGLCurrent();
  b.releaseGeometry();  // frees the record: no context current now
  EXPECT_EQ(host::pendingDisplayListDeletes(), pendingBefore + 1);
  host::makeGLCurrent();
  host::flushDisplayListDeletes();
  EXPECT_EQ(host::pendingDisplayListDeletes(), 0u);
  EXPECT_FALSE(glIsList(list));
}

TEST_F(VoxelPreviewWrapperTest, CopyCases) {
  // Copy from itself and from a sharer of the same record: the record stays, count unchanged.
  auto* record = new VoxelPreviewGeometry({{0, 0, 0}, {1, 1, 1}});
  VoxelPreviewDataWrapper a, b;
  a.geometry = record;
  record->refCount = 1;
  a.copy(a);
  EXPECT_EQ(a.geometry, record);
  EXPECT_EQ(record->refCount, 1);
  b.copy(a);
  b.copy(a);
  EXPECT_EQ(record->refCount, 2);

  // Another type id: nothing changes.
  SamplePreviewData other;
  other.points.append(MPoint(1, 2, 3));
  b.copy(other);
  EXPECT_EQ(b.geometry, record);
  EXPECT_EQ(record->refCount, 2);

  // A wrapper with no record: this one ends with none and drops its reference.
  VoxelPreviewDataWrapper empty;
  b.copy(empty);
  EXPECT_EQ(b.geometry, nullptr);
  EXPECT_EQ(record->refCount, 1);
  EXPECT_EQ(a.geometry, record);

  EXPECT_EQ(a.typeId(), VoxelPreviewDataWrapper::id);
  EXPECT_EQ(a.name(), "VoxelPreviewData");
}

// ---- the shape

class VoxelShapeTest : public PreviewTest {
protected:
  // The wrapper on the shape's output, read without evaluating.
  static VoxelPreviewDataWrapper* wrapperOn(const MObject& node) {
    MDataBlock block = shapeOf<VoxelShape>(node).forceCache();
    return static_cast<VoxelPreviewDataWrapper*>(block.outputValue(VoxelShape::output).asPluginData());
  }
};

TEST_F(VoxelShapeTest, OneVoxelGivesItsOutlineAndBox) {
  MObject node = createNode("VoxelPreview");
  setPoints(node, "voxelData", {{0, 0, 0}, {1, 2, 3}});
  VoxelShape& shape = shapeOf<VoxelShape>(node);
  VoxelPreviewGeometry* record = shape.getData();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->refCount, 1);
  expectVertices(quadVertices(record->displayList), outline(0, 0, 0, 1, 2, 3));
  expectBox(record->bounds, {0, 0, 0}, {1, 2, 3});
  expectBox(shape.boundingBox(), {0, 0, 0}, {1, 2, 3});
}

TEST_F(VoxelShapeTest, UnconnectedInputCompilesAnEmptyList) {
  MObject node = createNode("VoxelPreview");
  VoxelShape& shape = shapeOf<VoxelShape>(node);
  VoxelPreviewGeometry* record = shape.getData();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(glIsList(record->displayList));
  EXPECT_TRUE(quadVertices(record->displayList).empty());
  EXPECT_TRUE(record->bounds.isEmpty());
  EXPECT_TRUE(shape.boundingBox().isEmpty());
}

// Each compute compiles a new list; the wrapper stays and is stored once; the record it
// replaced goes with its list, so recomputing does not pile up lists.
TEST_F(VoxelShapeTest, RecomputeMakesANewListOnTheSameWrapper) {
  MObject node = createNode("VoxelPreview");
  VoxelShape& shape = shapeOf<VoxelShape>(node);
  setPoints(node, "voxelData", {{0, 0, 0}, {1, 1, 1}});
  const MObject firstObject = shape.geometryData();
  VoxelPreviewDataWrapper* wrapper = wrapperOn(node);
  ASSERT_NE(wrapper, nullptr);
  const GLuint firstList = wrapper->geometry->displayList;

  setPoints(node, "voxelData", {{0, 0, 0}, {2, 2, 2}});
  EXPECT_TRUE(MPlug(node, VoxelShape::output).isDirty());
  VoxelPreviewGeometry* second = shape.getData();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->displayList, firstList);
  EXPECT_EQ(shape.geometryData(), firstObject);  // not stored again
  EXPECT_EQ(wrapperOn(node), wrapper);
  EXPECT_EQ(wrapper->geometry, second);
  EXPECT_EQ(second->refCount, 1);
  expectBox(shape.boundingBox(), {0, 0, 0}, {2, 2, 2});
  EXPECT_FALSE(glIsList(firstList));

  std::set<GLuint> seen;
  for (int i = 0; i < 50; ++i) {
    setPoints(node, "voxelData", {{0, 0, 0}, {1, 1, 1.0 + i}});
    ASSERT_NE(shape.getData(), nullptr);
    seen.insert(wrapper->geometry->displayList);
  }
  int live = 0;
  for (GLuint list : seen) live += glIsList(list) ? 1 : 0;
  EXPECT_EQ(live, 1) << seen.size() << " names seen";
  EXPECT_EQ(host::pendingDisplayListDeletes(), 0u);
}

// A node that takes the preview's wrapper through a connection, as any consumer of the
// shape's output would: the host copies the wrapper across.
struct WrapperSink : MPxNode {
  static inline MObject input;
  static void* creator() { return new WrapperSink; }
  static MStatus initialize() {
    MFnTypedAttribute typed;
    input = typed.create("wrapperIn", "wi", VoxelPreviewDataWrapper::id);
    return addAttribute(input);
  }
};

TEST_F(VoxelShapeTest, HostCopiesShareTheRecordUntilTheShapeRecomputes) {
  MObject plugin = previewtest::pluginObject();
  MFnPlugin fn(plugin);
  ASSERT_TRUE(fn.registerNode("WrapperSink", MTypeId(0x7f001), WrapperSink::creator,
                              WrapperSink::initialize));
  MObject shapeNode = createNode("VoxelPreview");
  MObject sinkNode = createNode("WrapperSink");
  setPoints(shapeNode, "voxelData", {{0, 0, 0}, {1, 1, 1}});
  MDGModifier modifier;
  ASSERT_TRUE(modifier.connect(MPlug(shapeNode, VoxelShape::output),
                               MPlug(sinkNode, WrapperSink::input)));
  ASSERT_TRUE(modifier.doIt());

  MObject copied;
  ASSERT_TRUE(MPlug(sinkNode, WrapperSink::input).getValue(copied));
  MFnPluginData copyFn(copied);
  auto* copy = static_cast<VoxelPreviewDataWrapper*>(copyFn.data());
  ASSERT_NE(copy, nullptr);
  VoxelPreviewDataWrapper* original = wrapperOn(shapeNode);
  ASSERT_NE(original, copy);
  VoxelPreviewGeometry* shared = original->geometry;
  EXPECT_EQ(copy->geometry, shared);
  EXPECT_EQ(shared->refCount, 2);

  setPoints(shapeNode, "voxelData", {{0, 0, 0}, {3, 3, 3}});
  VoxelPreviewGeometry* fresh = shapeOf<VoxelShape>(shapeNode).getData();
  ASSERT_NE(fresh, shared);
  EXPECT_EQ(fresh->refCount, 1);
  EXPECT_EQ(copy->geometry, shared);  // the copy keeps the old record, alive
  EXPECT_EQ(shared->refCount, 1);
  EXPECT_TRUE(glIsList(shared->displayList));

  host::clearScene();
  ASSERT_TRUE(fn.deregisterNode(MTypeId(0x7f001)));
}

TEST_F(VoxelShapeTest, WrapperWithoutARecordGivesNoData) {
  MObject node = createNode("VoxelPreview");
  VoxelShape& shape = shapeOf<VoxelShape>(node);
  ASSERT_NE(shape.getData(), nullptr);
  wrapperOn(node)->releaseGeometry();
  testing::internal::CaptureStderr();
  EXPECT_EQ(shape.getData(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a wrapper was found
}

}  // namespace
