#pragma once
// Shared pieces of the preview tests: the fixture that registers the four preview types on a
// static module and needs the host's OpenGL context, shape nodes made in the DAG, and a read
// back of what a display list draws.

#include "preview/SampleShape.h"
#include "preview/VoxelShape.h"

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace previewtest {

// Registers VoxelPreviewData, VoxelPreview, SamplePreviewData and SamplePreview (in the
// module's order) on the static module "previewTests". Tests need the host's headless OpenGL
// context: a test that finds none fails.
class PreviewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Deregisters a data type of the fixture's module, and registers it again at the end of the
  // test.
  void withdrawDataType(const MTypeId& id);

private:
  std::vector<MTypeId> withdrawn_;
};

MObject pluginObject();

// A node of a registered type under `parent` (the world when null). Fails the test when it
// cannot be made.
MObject createNode(const char* type, const MObject& parent = MObject::kNullObj);
// A transform under the world with this translation and uniform scale.
MObject createTransform(double tx, double ty, double tz, double scale = 1.0);
MDagPath pathTo(const MObject& node);

// Sets a point-array input (sampleData, voxelData) of `node`.
void setPoints(const MObject& node, const char* attribute, const MPointArray& points);

template <typename Shape>
Shape& shapeOf(const MObject& node) {
  MFnDependencyNode fn(node);
  auto* shape = dynamic_cast<Shape*>(fn.userNode());
  EXPECT_NE(shape, nullptr) << "not a node of the expected shape type";
  return *shape;
}

void expectBox(const MBoundingBox& box, const MPoint& lo, const MPoint& hi);

// One vertex as OpenGL received it, in object space, with its texture coordinates.
struct DrawnVertex {
  double x = 0, y = 0, z = 0;
  float s = 0, t = 0;
};
std::ostream& operator<<(std::ostream& os, const DrawnVertex& v);

// The vertices of the quads that calling `displayList` draws, in the order given, read back
// in feedback mode under a rotated camera (so no quad is seen edge-on). The driver reports
// each quad as two triangles sharing a diagonal, the first starting at the quad's first
// vertex; the quad is rebuilt from them. Fails the test when the feedback is not of that
// form. Precondition: the host's context is current; every vertex lies within 50 units of
// the origin.
std::vector<DrawnVertex> quadVertices(unsigned int displayList);

}  // namespace previewtest
