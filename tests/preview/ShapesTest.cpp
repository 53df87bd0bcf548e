// What the two preview shapes have in common: their attributes, their state before the first
// pull, the plugs they compute, and what happens when their data object cannot be made.

#include "PreviewTestSupport.h"

#include "preview/SamplePreviewData.h"
#include "preview/SampleShape.h"
#include "preview/VoxelPreviewData.h"
#include "preview/VoxelShape.h"

#include <host/Scene.h>
#include <host/Viewport.h>
#include <maya/M3dView.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>
#include <maya/MPxSurfaceShapeUI.h>

#include <gtest/gtest.h>

namespace {

using previewtest::PreviewTest;
using previewtest::createNode;
using previewtest::setPoints;
using previewtest::shapeOf;

// Runs the same checks over both preview shapes from one table, whose rows hold the names, ids and
// accessors in which the shapes differ. A test makes a node per row and reaches it in one of two
// ways: through getData, which pulls output as the host would, or by calling compute directly on
// the block from forceCache. The failure test also withdraws the row's data type, which the
// fixture registers again when the test ends.
struct ShapeCase {
  const char* type;
  const char* input;
  const char* inputBrief;
  const MTypeId* dataId;  // a pointer: the ids are built in other files, maybe after this table
  const char* dataClass;  // as the messages name it
  const char* drawingClass;
  // The shape's getData found something.
  bool (*hasData)(const MObject& node);
  // Functions, so that the static attribute is read when a test asks for it. The attributes are
  // created when the node type is registered, after this table is built, and a copy stored here
  // would be a null object.
  MObject (*inputAttribute)();
  MObject (*outputAttribute)();
};

// The lambdas capture nothing, which lets them convert to the plain function pointers of
// ShapeCase.
const ShapeCase kShapes[] = {
    {"SamplePreview", "sampleData", "sd", &SamplePreviewData::id, "SamplePreviewData",
     "SampleShapeUI",
     [](const MObject& node) { return shapeOf<SampleShape>(node).getData() != nullptr; },
     [] { return SampleShape::sampleData; }, [] { return SampleShape::output; }},
    {"VoxelPreview", "voxelData", "vd", &VoxelPreviewDataWrapper::id, "VoxelPreviewDataWrapper",
     "VoxelShapeUI",
     [](const MObject& node) { return shapeOf<VoxelShape>(node).getData() != nullptr; },
     [] { return VoxelShape::voxelData; }, [] { return VoxelShape::output; }},
};

// The node through the base class the two shapes share, so one test body can call compute and
// boundingBox on either. The node must be of a surface shape type, since the cast is dereferenced
// at once.
MPxSurfaceShape& surfaceShapeOf(const MObject& node) {
  MFnDependencyNode fn(node);
  return *dynamic_cast<MPxSurfaceShape*>(fn.userNode());
}

using ShapesTest = PreviewTest;

TEST_F(ShapesTest, AttributesAsDeclared) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.type);
    MFnDependencyNode node(createNode(c.type));
    ASSERT_EQ(node.attributeCount(), 2u);
    // Indices follow the order in which the attributes were added: input first, then output.
    MFnTypedAttribute input(node.attribute(0u));
    EXPECT_EQ(input.name(), c.input);
    EXPECT_EQ(input.shortName(), c.inputBrief);
    EXPECT_EQ(input.attrType(), MFnData::kPointArray);
    EXPECT_TRUE(input.isWritable());
    EXPECT_TRUE(input.isReadable());
    EXPECT_TRUE(input.isStorable());  // the host's default
    EXPECT_FALSE(input.isHidden());
    EXPECT_FALSE(input.defaultData().isNull());
    MFnTypedAttribute output(node.attribute(1u));
    EXPECT_EQ(output.name(), "output");
    EXPECT_EQ(output.shortName(), "out");
    EXPECT_EQ(output.attrType(), MFnData::kPluginGeometry);
    EXPECT_EQ(output.pluginTypeId(), *c.dataId);
    // Output is computed from the input, so it can be neither set from outside nor saved with the
    // scene.
    EXPECT_FALSE(output.isWritable());
    EXPECT_FALSE(output.isStorable());
    EXPECT_TRUE(output.isHidden());
    EXPECT_TRUE(output.isReadable());
    EXPECT_TRUE(output.defaultData().isNull());
    // The class's static members must be the very attributes found on the node, because compute
    // and the tests build plugs from them.
    EXPECT_EQ(c.inputAttribute(), node.attribute(c.input));
    EXPECT_EQ(c.outputAttribute(), node.attribute("output"));
    // The one dependency declared, input to output. It makes a changed input dirty the output;
    // without it a later getData would return old points.
    const auto affects = host::declaredAffects(c.type);
    ASSERT_EQ(affects.size(), 1u);
    EXPECT_EQ(affects[0].first, c.input);
    EXPECT_EQ(affects[0].second, "output");
  }
}

TEST_F(ShapesTest, NewShapeIsBoundedWithAnEmptyBox) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.type);
    MObject node = createNode(c.type);
    MPxSurfaceShape& shape = surfaceShapeOf(node);
    // Bounded even before the first compute; the box is then empty, not missing.
    EXPECT_TRUE(shape.isBounded());
    EXPECT_TRUE(shape.boundingBox().isEmpty());
    EXPECT_EQ(shape.localShapeOutAttr(), c.outputAttribute());
  }
}

TEST_F(ShapesTest, ComputesOnlyOutputAndChangesNothingForOtherPlugs) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.type);
    MObject node = createNode(c.type);
    // Real points, so a compute that wrongly went ahead would leave the box (0, 0, 0)-(1, 2, 3)
    // and a data object, and the checks below would catch it.
    setPoints(node, c.input, {{0, 0, 0}, {1, 2, 3}});
    MPxSurfaceShape& shape = surfaceShapeOf(node);
    MDataBlock block = shape.forceCache();
    // This status tells the host that the shape does not handle the plug.
    EXPECT_EQ(shape.compute(MPlug(node, c.inputAttribute()), block),
              MStatus::kUnknownParameter);
    EXPECT_TRUE(shape.boundingBox().isEmpty());
    EXPECT_EQ(block.outputValue(c.outputAttribute()).asPluginData(), nullptr);
    EXPECT_TRUE(MPlug(node, c.outputAttribute()).isDirty());
  }
}

// With its data type gone, neither shape can make its data object: compute says so and
// fails, getData says so and gives null, and the drawing class queues no request.
TEST_F(ShapesTest, FailureToMakeTheDataObjectIsReportedAndChangesNothing) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.type);
    MObject node = createNode(c.type);
    setPoints(node, c.input, {{0, 0, 0}, {1, 2, 3}});
    // Done after the node exists and before its first pull: a data object made earlier would be
    // kept and refilled, and nothing would fail.
    withdrawDataType(*c.dataId);
    // Compute reports first, because getData pulls output before it finds that there is no data; a
    // getData call therefore prints both lines in this order.
    const std::string createError = std::string("compute : error creating ") + c.dataClass + "\n";
    const std::string getError = std::string("getData : Failed to get ") + c.dataClass + "\n";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.hasData(node));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), createError + getError);

    MPxSurfaceShape& shape = surfaceShapeOf(node);
    MDataBlock block = shape.forceCache();
    // Google Test allows one stderr capture at a time, so the previous one has been read and ended
    // before this starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(shape.compute(MPlug(node, c.outputAttribute()), block), MStatus::kFailure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), createError);
    EXPECT_TRUE(shape.boundingBox().isEmpty());
    // Output stays unclean after the failure, so the next pull tries again; that is why the create
    // error appears once more in the drawing step below.
    EXPECT_FALSE(block.isClean(c.outputAttribute()));

    M3dView view(32, 32);
    ASSERT_TRUE(view.isValid());
    MDrawRequestQueue queue;
    testing::internal::CaptureStderr();
    // The call still succeeds: a shape without data is reported and skipped, and the queue is
    // simply left empty. The drawing class adds its own line after the two from getData.
    EXPECT_TRUE(host::drawRequests(view, previewtest::pathTo(node), queue));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              createError + getError + "NO DrawRequest for " + c.drawingClass + "\n");
    EXPECT_TRUE(queue.isEmpty());
    // Removes this row's node, so the next shape starts in an empty scene.
    host::clearScene();
  }
}

}  // namespace
