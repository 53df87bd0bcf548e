// The drawing classes: which requests they queue and in which colour, what they draw and the
// state they leave, selection, and the pixels of rendered views.

#include "PreviewTestSupport.h"

#include "preview/SampleShape.h"
#include "preview/ShapeUI.h"
#include "preview/VoxelShape.h"
#include "voxelize/Voxelize.h"

#include "TestMeshes.h"

#include <host/Scene.h>
#include <host/Viewport.h>
#include <maya/M3dView.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MFnMesh.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using previewtest::PreviewTest;
using previewtest::createNode;
using previewtest::createTransform;
using previewtest::pathTo;
using previewtest::setPoints;
using previewtest::shapeOf;

// Both shapes, each with something to draw, and what their getData hands to the drawing
// class.
struct Shapes {
  MObject sample, voxel;
  const void* sampleData() const { return shapeOf<SampleShape>(sample).getData(); }
  const void* voxelData() const { return shapeOf<VoxelShape>(voxel).getData(); }
};

Shapes makeShapes(const MObject& parent = MObject::kNullObj) {
  Shapes s;
  s.sample = createNode("SamplePreview", parent);
  setPoints(s.sample, "sampleData", {{0, 0, 0}, {4, 1, 1}, {1, 3, 2}});
  s.voxel = createNode("VoxelPreview", parent);
  setPoints(s.voxel, "voxelData", {{0, 0, 0}, {4, 3, 2}});
  return s;
}

struct RequestCase {
  M3dView::DisplayStyle style;
  M3dView::DisplayStatus status;
  unsigned int objectDisplay;
  bool queued;
  short colorIndex;  // -1: the prototype's colour
  int colorTable;
};
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << "style " << c.style << ", status " << c.status << ", objects 0x" << std::hex
      << c.objectDisplay << std::dec;
}

constexpr unsigned int kAll = M3dView::kDisplayEverything;
constexpr unsigned int kNoMeshes = M3dView::kDisplayEverything & ~M3dView::kDisplayMeshes;
constexpr unsigned int kOnlyMeshes = M3dView::kDisplayMeshes;

using DrawRequestTest = PreviewTest;

TEST_F(DrawRequestTest, OneRuleTableForBothDrawingClasses) {
  const RequestCase cases[] = {
      // Nothing in bounding-box or points style, whatever the status.
      {M3dView::kBoundingBox, M3dView::kDormant, kAll, false, 0, 0},
      {M3dView::kBoundingBox, M3dView::kActive, kAll, false, 0, 0},
      {M3dView::kPoints, M3dView::kDormant, kAll, false, 0, 0},
      {M3dView::kPoints, M3dView::kLead, kAll, false, 0, 0},
      // Nothing while meshes are hidden.
      {M3dView::kWireFrame, M3dView::kDormant, kNoMeshes, false, 0, 0},
      {M3dView::kGouraudShaded, M3dView::kActive, kNoMeshes, false, 0, 0},
      // The three drawing styles, meshes shown (alone or with everything).
      {M3dView::kFlatShaded, M3dView::kDormant, kAll, true, 4, M3dView::kDormantColors},
      {M3dView::kGouraudShaded, M3dView::kDormant, kAll, true, 4, M3dView::kDormantColors},
      {M3dView::kWireFrame, M3dView::kDormant, kOnlyMeshes, true, 4, M3dView::kDormantColors},
      // Each listed status with its colour.
      {M3dView::kWireFrame, M3dView::kActive, kAll, true, 15, M3dView::kActiveColors},
      {M3dView::kWireFrame, M3dView::kHilite, kAll, true, 17, M3dView::kActiveColors},
      {M3dView::kWireFrame, M3dView::kLead, kAll, true, 18, M3dView::kActiveColors},
      {M3dView::kWireFrame, M3dView::kActiveAffected, kAll, true, 8, M3dView::kActiveColors},
      // Statuses outside the table keep the prototype's colour.
      {M3dView::kWireFrame, M3dView::kTemplate, kAll, true, -1, -1},
      {M3dView::kFlatShaded, M3dView::kLive, kAll, true, -1, -1},
      {M3dView::kWireFrame, M3dView::kActiveComponent, kAll, true, -1, -1},
  };
  const Shapes shapes = makeShapes();
  M3dView view(32, 32);
  ASSERT_TRUE(view.isValid());
  for (const bool voxel : {false, true}) {
    const MObject node = voxel ? shapes.voxel : shapes.sample;
    const void* data = voxel ? shapes.voxelData() : shapes.sampleData();
    ASSERT_NE(data, nullptr);
    MPxSurfaceShapeUI* ui = host::drawingClass(node);
    ASSERT_NE(ui, nullptr);
    const MDagPath path = pathTo(node);
    for (const RequestCase& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c) + (voxel ? " VoxelShapeUI" : " SampleShapeUI"));
      const MDrawInfo info(view, path, c.style, c.status, c.objectDisplay);
      MDrawRequestQueue queue;
      ui->getDrawRequests(info, false, queue);
      if (!c.queued) {
        EXPECT_TRUE(queue.isEmpty());
        continue;
      }
      ASSERT_EQ(queue.length(), 1u);
      const MDrawRequest request = queue.remove();
      const MDrawRequest prototype = info.getPrototype(*ui);
      EXPECT_EQ(request.token(), 1);
      EXPECT_EQ(request.displayStyle(), M3dView::kWireFrame);
      EXPECT_EQ(request.displayStatus(), c.status);
      EXPECT_EQ(request.multiPath(), path);
      EXPECT_EQ(request.drawData().geometry(), data);
      const short index = c.colorIndex >= 0 ? c.colorIndex : prototype.colorIndex();
      const int table = c.colorIndex >= 0 ? c.colorTable : prototype.colorTable();
      EXPECT_EQ(request.colorIndex(), index);
      EXPECT_EQ(request.colorTable(), table);
    }
  }
}

// ---- drawing one request on its own

class DrawTest : public PreviewTest {
protected:
  // A request of `ui` for `node`, as a wireframe view makes it.
  static MDrawRequest requestFor(MPxSurfaceShapeUI& ui, const MObject& node, M3dView& view) {
    const MDrawInfo info(view, pathTo(node), M3dView::kWireFrame, M3dView::kDormant, kAll);
    MDrawRequestQueue queue;
    ui.getDrawRequests(info, false, queue);
    EXPECT_EQ(queue.length(), 1u);
    return queue.isEmpty() ? MDrawRequest() : queue.remove();
  }

  // Draws `request` alone into the cleared view, in white, with identity matrices (the view
  // volume is the cube from -1 to 1), and counts the pixels it lit.
  static int litPixels(const MPxSurfaceShapeUI& ui, const MDrawRequest& request,
                       M3dView& view) {
    view.beginGL();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    view.endGL();
    ui.draw(request, view);
    view.beginGL();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    view.endGL();
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(view.readColorBuffer(rgba));
    int lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i] > 128 ? 1 : 0;
    return lit;
  }
};

TEST_F(DrawTest, OnlyTokenOneIsDrawn) {
  MObject sample = createNode("SamplePreview");
  setPoints(sample, "sampleData", {{0, 0, 0}, {0.5, 0.5, 0}});
  MObject voxel = createNode("VoxelPreview");
  setPoints(voxel, "voxelData", {{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}});
  M3dView view(64, 64);
  ASSERT_TRUE(view.isValid());
  for (const MObject& node : {sample, voxel}) {
    MPxSurfaceShapeUI* ui = host::drawingClass(node);
    ASSERT_NE(ui, nullptr);
    MDrawRequest request = requestFor(*ui, node, view);
    SCOPED_TRACE(node == sample ? "SampleShapeUI" : "VoxelShapeUI");
    EXPECT_GT(litPixels(*ui, request, view), 0);
    for (const int token : {0, 2, -1}) {
      request.setToken(token);
      EXPECT_EQ(litPixels(*ui, request, view), 0) << "token " << token;
    }
  }
}

TEST_F(DrawTest, SamplesRestoreThePointSize) {
  M3dView view(16, 16);
  ASSERT_TRUE(view.isValid());
  for (const MPointArray& samples : {MPointArray{}, MPointArray{{0, 0, 0}, {1, 1, 1}}}) {
    SCOPED_TRACE(samples.length());
    MObject node = createNode("SamplePreview");
    setPoints(node, "sampleData", samples);
    MPxSurfaceShapeUI* ui = host::drawingClass(node);
    const MDrawRequest request = requestFor(*ui, node, view);
    view.beginGL();
    glPointSize(5.0f);
    view.endGL();
    ui->draw(request, view);
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 5.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glPointSize(1.0f);
  }
}

// The list is called with polygons as lines; the modes of both faces are put back after.
TEST_F(DrawTest, VoxelsRestoreThePolygonModes) {
  MObject node = createNode("VoxelPreview");
  setPoints(node, "voxelData", {{0, 0, 0}, {1, 1, 1}});
  M3dView view(16, 16);
  ASSERT_TRUE(view.isValid());
  MPxSurfaceShapeUI* ui = host::drawingClass(node);
  const MDrawRequest request = requestFor(*ui, node, view);
  glPolygonMode(GL_FRONT, GL_POINT);
  glPolygonMode(GL_BACK, GL_FILL);
  ui->draw(request, view);
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_POINT);
  EXPECT_EQ(modes[1], GL_FILL);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- selection

using SelectTest = PreviewTest;

// Both shapes have the box (0, 0, 0)-(4, 3, 2), centre (2, 1.5, 1); under a transform that
// scales by 2 and moves by (10, -2, 3) that centre is at (14, 1, 5) in the world.
TEST_F(SelectTest, APickSelectsTheWholeShape) {
  const MObject transform = createTransform(10, -2, 3, 2);
  const Shapes shapes = makeShapes(transform);
  ASSERT_NE(shapes.sampleData(), nullptr);
  ASSERT_NE(shapes.voxelData(), nullptr);
  M3dView view(32, 32);
  ASSERT_TRUE(view.isValid());
  for (const MObject& node : {shapes.sample, shapes.voxel}) {
    SCOPED_TRACE(node == shapes.sample ? "SampleShapeUI" : "VoxelShapeUI");
    const MDagPath path = pathTo(node);
    for (const bool single : {true, false}) {
      SCOPED_TRACE(single ? "single pick" : "region pick");
      MSelectionList list;
      MPointArray points;
      EXPECT_TRUE(host::pick(view, path, single, list, points));
      ASSERT_EQ(list.length(), 1u);
      EXPECT_TRUE(list.hasItem(path));
      ASSERT_EQ(points.length(), 1u);
      const MPoint want = single ? MPoint(14, 1, 5, 1) : MPoint(0, 0, 0, 1);
      EXPECT_NEAR(points[0].x, want.x, 1e-12);
      EXPECT_NEAR(points[0].y, want.y, 1e-12);
      EXPECT_NEAR(points[0].z, want.z, 1e-12);
      EXPECT_EQ(points[0].w, 1.0);
    }
  }
}

// The shapes select as selection type 12: a pick that excludes it adds nothing, though the
// drawing class still answers that it selected.
TEST_F(SelectTest, APickMaskWithoutTheShapesTypeAddsNothing) {
  const Shapes shapes = makeShapes();
  M3dView view(32, 32);
  ASSERT_TRUE(view.isValid());
  const MSelectionMask saved = host::pickMask();
  host::setPickMask(MSelectionMask(MSelectionMask::kSelectMeshes));
  for (const MObject& node : {shapes.sample, shapes.voxel}) {
    MSelectionList list;
    MPointArray points;
    EXPECT_TRUE(host::pick(view, pathTo(node), true, list, points));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(points.length(), 0u);
  }
  host::setPickMask(MSelectionMask(static_cast<MSelectionMask::SelectionType>(12)));
  MSelectionList list;
  MPointArray points;
  EXPECT_TRUE(host::pick(view, pathTo(shapes.sample), true, list, points));
  EXPECT_EQ(list.length(), 1u);
  host::setPickMask(saved);
}

TEST_F(SelectTest, WithoutAShapeNothingIsSelected) {
  const Shapes shapes = makeShapes();
  M3dView view(32, 32);
  ASSERT_TRUE(view.isValid());
  SampleShapeUI sampleUI;
  VoxelShapeUI voxelUI;
  for (const MPxSurfaceShapeUI* ui : {static_cast<MPxSurfaceShapeUI*>(&sampleUI),
                                      static_cast<MPxSurfaceShapeUI*>(&voxelUI)}) {
    MSelectInfo info(view, pathTo(shapes.sample), true, MSelectionMask::everything());
    MSelectionList list;
    MPointArray points;
    EXPECT_FALSE(ui->select(info, list, points));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(points.length(), 0u);
  }
}

// ---- rendered views

// A view looking down -z from (0, 0, 20) at the origin.
class RenderTest : public PreviewTest {
protected:
  void SetUp() override {
    PreviewTest::SetUp();
    view_ = M3dView(kWidth, kHeight);
    ASSERT_TRUE(view_.isValid());
    ASSERT_TRUE(view_.setCamera(MPoint(0, 0, 20), MPoint(0, 0, 0), MVector(0, 1, 0)));
    ASSERT_TRUE(view_.setDisplayStyle(M3dView::kWireFrame));
  }

  void refresh() {
    ASSERT_TRUE(view_.refresh());
    ASSERT_TRUE(view_.readColorBuffer(pixels_));
  }

  // Whether a pixel within `radius` of where `world` projects has colour `c` (each channel
  // within 2 of its 8-bit value).
  bool colourNear(const MPoint& world, const MColor& c, int radius = 2) const {
    short px = 0, py = 0;
    if (!view_.worldToView(world, px, py)) return false;
    for (int y = py - radius; y <= py + radius; ++y)
      for (int x = px - radius; x <= px + radius; ++x)
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight && matches(x, y, c)) return true;
    return false;
  }

  bool matches(int x, int y, const MColor& c) const {
    const std::uint8_t* p = &pixels_[static_cast<size_t>((y * kWidth + x) * 4)];
    const float want[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i)
      if (std::abs(static_cast<int>(p[i]) - static_cast<int>(want[i] * 255.0f + 0.5f)) > 2)
        return false;
    return true;
  }

  // On failure, the image the test got goes to the test output directory.
  void TearDown() override {
    if (HasFailure() && view_.isValid()) {
      const auto* info = testing::UnitTest::GetInstance()->current_test_info();
      const std::filesystem::path dir(MESHFILL_TEST_OUTPUT_DIR);
      std::filesystem::create_directories(dir);
      const std::string file =
          (dir / (std::string(info->test_suite_name()) + "." + info->name() + ".png")).string();
      EXPECT_TRUE(view_.writePNG(file.c_str()));
      std::cerr << "image written to " << file << std::endl;
    }
    PreviewTest::TearDown();
  }

  static constexpr int kWidth = 200, kHeight = 150;
  M3dView view_;
  std::vector<std::uint8_t> pixels_;
};

struct StatusColourCase {
  const char* name;
  M3dView::DisplayStatus status;  // kNoStatus: selected, so active by selection
  bool select;
  int index;  // -1: the host's colour for the status, which the prototype carries
  M3dView::ColorTable table;

  MColor colour() const {
    if (index >= 0) return M3dView::colorAtIndex(index, table);
    short i = 0;
    M3dView::ColorTable t = M3dView::kActiveColors;
    M3dView::statusColor(status, i, t);
    return M3dView::colorAtIndex(i, t);
  }
};

const StatusColourCase kStatusColours[] = {
    {"dormant", M3dView::kNoStatus, false, 4, M3dView::kDormantColors},
    {"selected", M3dView::kNoStatus, true, 15, M3dView::kActiveColors},
    {"lead", M3dView::kLead, false, 18, M3dView::kActiveColors},
    {"template (prototype colour)", M3dView::kTemplate, false, -1, M3dView::kActiveColors},
};

void applyStatus(const StatusColourCase& c, const MObject& node) {
  MSelectionList selection;
  if (c.select) selection.add(pathTo(node));
  host::setActiveSelection(selection);
  host::setDisplayStatus(node, c.status);
}

TEST_F(RenderTest, PointsAppearWhereTheyProjectInTheColourOfTheirStatus) {
  const MPointArray samples = {{-4, -2, 0}, {3, 2.5, 1}, {0, 0, -3}, {5, -3, 2}};
  MObject node = createNode("SamplePreview");
  setPoints(node, "sampleData", samples);
  for (const StatusColourCase& c : kStatusColours) {
    SCOPED_TRACE(c.name);
    applyStatus(c, node);
    refresh();
    const MColor colour = c.colour();
    for (const MPoint& p : samples) EXPECT_TRUE(colourNear(p, colour)) << p;
    // Between the points there is only background.
    EXPECT_TRUE(colourNear(MPoint(-1, 1, 0), M3dView::backgroundColor(), 0));
    EXPECT_FALSE(colourNear(MPoint(-1, 1, 0), colour, 3));
  }
}

// Seen straight on, the outline of a box is its front and back rectangles and the edges that
// join their corners; the middle of the box stays empty (outlines, not faces).
TEST_F(RenderTest, VoxelOutlinesAppearWhereTheirEdgesProject) {
  MObject node = createNode("VoxelPreview");
  setPoints(node, "voxelData", {{-4, -3, -1}, {4, 3, 1}, {5, 3, 0}, {6, 4, 0.5}});
  const MPoint edgeMiddles[] = {
      {0, 3, 1},  {0, -3, 1}, {4, 0, 1},  {-4, 0, 1},   // front rectangle
      {0, 3, -1}, {0, -3, -1}, {4, 0, -1}, {-4, 0, -1},  // back rectangle
      {5.5, 3, 0.5}, {5, 3.5, 0.5},                        // the small voxel
  };
  for (const StatusColourCase& c : kStatusColours) {
    SCOPED_TRACE(c.name);
    applyStatus(c, node);
    refresh();
    const MColor colour = c.colour();
    for (const MPoint& p : edgeMiddles) EXPECT_TRUE(colourNear(p, colour)) << p;
    for (const MPoint& empty : {MPoint(0, 0, 1), MPoint(-2, 1.5, 1), MPoint(-6, -4.5, 0)}) {
      EXPECT_TRUE(colourNear(empty, M3dView::backgroundColor(), 0)) << empty;
      EXPECT_FALSE(colourNear(empty, colour, 3)) << empty;
    }
  }
}

// The voxel preview draws in the context the voxelization pass runs in; a pass after a
// refresh still rasterises filled triangles and finds the same voxels. A box is solid
// everywhere: nx ny (nz - 1) voxels.
TEST_F(RenderTest, VoxelizationAfterAVoxelPreviewRefreshGivesTheSameList) {
  MFnMesh mesh(testmesh::toMeshData(testmesh::box({0, 0, 0}, {4, 4, 4})));
  MFnMesh sphere(testmesh::toMeshData(testmesh::sphere({0, 0, 0}, 3, 12, 16)));
  MPointArray boxBefore, sphereBefore;
  ASSERT_TRUE(voxelize(mesh, 4, 4, 4, boxBefore));
  ASSERT_TRUE(voxelize(sphere, 8, 8, 8, sphereBefore));
  ASSERT_EQ(boxBefore.length(), 2u * 4 * 4 * 3);

  MObject node = createNode("VoxelPreview");
  setPoints(node, "voxelData", sphereBefore);
  refresh();
  EXPECT_EQ(view_.lastRefresh().requestsDrawn, 1u);
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_FILL);
  EXPECT_EQ(modes[1], GL_FILL);

  MPointArray boxAfter, sphereAfter;
  ASSERT_TRUE(voxelize(mesh, 4, 4, 4, boxAfter));
  ASSERT_TRUE(voxelize(sphere, 8, 8, 8, sphereAfter));
  EXPECT_EQ(boxAfter, boxBefore);
  EXPECT_EQ(sphereAfter, sphereBefore);
}

}  // namespace
