// SamplePreview: the shape's copy of the sample list, its box, and its data object.

#include "PreviewTestSupport.h"

#include "preview/SamplePreviewData.h"
#include "preview/SampleShape.h"
#include "preview/VoxelPreviewData.h"

#include <maya/MFnPointArrayData.h>
#include <maya/MPlug.h>

#include <gtest/gtest.h>

namespace {

using previewtest::PreviewTest;
using previewtest::createNode;
using previewtest::expectBox;
using previewtest::setPoints;
using previewtest::shapeOf;

using SampleShapeTest = PreviewTest;

// Drives a SamplePreview node through its sampleData input and checks the resulting data object
// and bounding box. The node tests set the input or leave it unset, then call getData, which
// brings output up to date; the box is read after that pull because compute is what fills it. The
// last test needs no node and copies between data objects directly.
struct BoundsCase {
  const char* name;
  MPointArray samples;
  bool empty;
  // Least and greatest value per axis, so a corner need not be a sample: in "three points", hi
  // takes x = 4 from the second point and y = 3, z = 2 from the third.
  MPoint lo, hi;
};

TEST_F(SampleShapeTest, CopiesTheSamplesAndBoundsThem) {
  const BoundsCase cases[] = {
      {"three points", {{0, 0, 0}, {4, 1, 1}, {1, 3, 2}}, false, {0, 0, 0}, {4, 3, 2}},
      {"one point", {{-1, 2, -3}}, false, {-1, 2, -3}, {-1, 2, -3}},
      {"negative and positive", {{1, -5, 0.5}, {-2, 5, 0.25}}, false, {-2, -5, 0.25},
       {1, 5, 0.5}},
      {"empty list", {}, true, {}, {}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node per case, so no box or data object carries over from the previous one.
    MObject node = createNode("SamplePreview");
    setPoints(node, "sampleData", c.samples);
    SampleShape& shape = shapeOf<SampleShape>(node);
    SamplePreviewData* data = shape.getData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->points, c.samples);
    // A copy in name only: the shape reads the input's storage (bounding it included) and
    // copies nothing.
    if (!c.empty) {
      const MPointArray& input =
          MFnPointArrayData(MPlug(node, SampleShape::sampleData).asMObject()).array();
      EXPECT_TRUE(data->points.sharesStorageWith(input));
    }
    // The empty case leaves lo and hi at their defaults, which describe a point and not an empty
    // box, so it is checked by isEmpty.
    if (c.empty)
      EXPECT_TRUE(shape.boundingBox().isEmpty());
    else
      expectBox(shape.boundingBox(), c.lo, c.hi);
    EXPECT_FALSE(MPlug(node, SampleShape::output).isDirty());
  }
}

// An input that was never set still yields a data object; a null from getData would mean failure,
// not an absence of points.
TEST_F(SampleShapeTest, UnconnectedInputGivesNoPointsAndAnEmptyBox) {
  MObject node = createNode("SamplePreview");
  SampleShape& shape = shapeOf<SampleShape>(node);
  SamplePreviewData* data = shape.getData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->points.length(), 0u);
  EXPECT_TRUE(shape.boundingBox().isEmpty());
}

// The first compute makes the data object; later ones refill it in place and store nothing.
TEST_F(SampleShapeTest, KeepsItsDataObjectAcrossComputes) {
  MObject node = createNode("SamplePreview");
  SampleShape& shape = shapeOf<SampleShape>(node);
  setPoints(node, "sampleData", {{0, 0, 0}, {4, 1, 1}, {1, 3, 2}});
  SamplePreviewData* first = shape.getData();
  ASSERT_NE(first, nullptr);
  const MObject object = shape.geometryData();

  // Fewer points than before and well clear of the old box (0, 0, 0)-(4, 3, 2): a leftover point,
  // or a box extended instead of rebuilt, would show.
  const MPointArray moved = {{10, 10, 10}, {11, 12, 13}};
  setPoints(node, "sampleData", moved);
  // Setting the input dirties output, and that is what makes the next getData compute again.
  EXPECT_TRUE(MPlug(node, SampleShape::output).isDirty());
  SamplePreviewData* second = shape.getData();
  EXPECT_EQ(second, first);
  EXPECT_EQ(shape.geometryData(), object);
  EXPECT_EQ(second->points, moved);
  expectBox(shape.boundingBox(), {10, 10, 10}, {11, 12, 13});
}

TEST_F(SampleShapeTest, DataCopiesOnlyFromItsOwnType) {
  SamplePreviewData data;
  data.points = {{1, 2, 3}};
  // A data object of the other shape's type: copying from it must leave the single point in place.
  VoxelPreviewDataWrapper other;
  data.copy(other);
  EXPECT_EQ(data.points, MPointArray({{1, 2, 3}}));

  SamplePreviewData source;
  source.points = {{4, 5, 6}, {7, 8, 9}};
  data.copy(source);
  EXPECT_EQ(data.points, source.points);
  EXPECT_EQ(data.typeId(), SamplePreviewData::id);
  EXPECT_EQ(data.name(), "SamplePreviewData");
}

}  // namespace
