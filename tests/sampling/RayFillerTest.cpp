// RayFiller in the host's graph: its attributes as declared, and its evaluation.

#include "sampling/RayFiller.h"

#include "TestMeshes.h"

#include <host/Crt.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Registers RayFiller once for the suite through a static plug-in, then drives it as the host
// would: tests create nodes by type name, set and connect plugs, and read outSamples, which makes
// the node evaluate. One test calls compute directly instead, to see which plugs it turns down.
// Registration has to come before the first createNode("RayFiller"). The plug-in and the
// registered type last for the whole suite, while the scene is cleared after each test so that no
// node carries over.
class RayFillerTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    host::initialize();
    plugin_ = host::createStaticPlugin("rayFillerTest");
    MFnPlugin fn(plugin_, "test", "1", "Any");
    ASSERT_TRUE(fn.registerNode("RayFiller", RayFiller::id, RayFiller::creator,
                                RayFiller::initialize));
  }
  static void TearDownTestSuite() { host::releaseStaticPlugin("rayFillerTest"); }
  void TearDown() override { host::clearScene(); }

  MObject createNode(const char* type) {
    MDGModifier modifier;
    MStatus status;
    MObject node = modifier.createNode(type, &status);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need
    // a void function; after a failure the test runs on with the object it got.
    EXPECT_TRUE(status) << status;
    return node;
  }

  static inline MObject plugin_;
};

struct AttributeCase {
  const char* longName;
  const char* shortName;
  bool numeric;
  int type;  // numeric type or data type
  bool writable, storable, hidden, cached;
};
TEST_F(RayFillerTest, AttributesAsDeclared) {
  // Row i is compared with node.attribute(i), so the rows must keep the order in which the node's
  // attributes are indexed.
  const AttributeCase cases[] = {
      {"sampleCount", "sc", true, MFnNumericData::kInt, true, true, false, true},
      {"inputMesh", "in", false, MFnData::kMesh, true, false, true, true},
      {"outSamples", "os", false, MFnData::kPointArray, false, false, false, false},
  };
  MFnDependencyNode node(createNode("RayFiller"));
  ASSERT_EQ(node.attributeCount(), 3u);
  for (unsigned int i = 0; i < 3; ++i) {
    const AttributeCase& c = cases[i];
    SCOPED_TRACE(c.longName);
    MObject attr = node.attribute(i);
    MFnAttribute fn(attr);
    EXPECT_EQ(fn.name(), c.longName);
    EXPECT_EQ(fn.shortName(), c.shortName);
    EXPECT_TRUE(fn.isReadable());
    EXPECT_EQ(fn.isWritable(), c.writable);
    EXPECT_EQ(fn.isStorable(), c.storable);
    EXPECT_EQ(fn.isHidden(), c.hidden);
    EXPECT_EQ(fn.isCached(), c.cached);
    // sampleCount is the one numeric row, so its default of 100 and minimum of 1 are written out
    // here; a second numeric attribute would need them as columns of the table.
    if (c.numeric) {
      MFnNumericAttribute numeric(attr);
      EXPECT_EQ(numeric.unitType(), c.type);
      int value = 0;
      EXPECT_TRUE(numeric.getDefault(value));
      EXPECT_EQ(value, 100);
      double limit = 0.0;
      EXPECT_TRUE(numeric.hasMin());
      EXPECT_TRUE(numeric.getMin(limit));
      EXPECT_EQ(limit, 1.0);
      EXPECT_FALSE(numeric.hasMax());
    } else {
      MFnTypedAttribute typed(attr);
      EXPECT_EQ(typed.attrType(), c.type);
    }
  }
  EXPECT_EQ(RayFiller::sampleCount, node.attribute("sampleCount"));
  EXPECT_EQ(RayFiller::inputMesh, node.attribute("in"));
  EXPECT_EQ(RayFiller::outSamples, node.attribute("os"));
}

TEST_F(RayFillerTest, NewNodeHasDefaultCountAndEmptyOutputDefault) {
  MFnDependencyNode node(createNode("RayFiller"));
  EXPECT_EQ(node.findPlug("sampleCount").asInt(), 100);
  MFnTypedAttribute out(RayFiller::outSamples);
  MFnPointArrayData defaultData(out.defaultData());
  EXPECT_EQ(defaultData.length(), 0u);
}

TEST_F(RayFillerTest, CountIsClampedToItsMinimum) {
  MFnDependencyNode node(createNode("RayFiller"));
  MPlug count = node.findPlug("sampleCount");
  for (int value : {0, -5}) {
    // The set itself succeeds; an out-of-range value is raised to 1, not refused.
    ASSERT_TRUE(count.setValue(value));
    EXPECT_EQ(count.asInt(), 1) << value;
  }
}

TEST_F(RayFillerTest, ComputesOnlyOutSamples) {
  MObject nodeObject = createNode("RayFiller");
  MFnDependencyNode node(nodeObject);
  auto* filler = dynamic_cast<RayFiller*>(node.userNode());
  ASSERT_NE(filler, nullptr);
  // compute needs a data block, and this supplies one without pulling a plug.
  MDataBlock block = filler->forceCache();
  for (const MObject& attr : {RayFiller::sampleCount, RayFiller::inputMesh}) {
    EXPECT_EQ(filler->compute(MPlug(nodeObject, attr), block), MStatus::kUnknownParameter);
  }
}

// The road a user builds: a mesh node's world mesh into inputMesh, then pull outSamples.
TEST_F(RayFillerTest, FillsAConnectedMeshAndRecomputesWhenInputsChange) {
  const testmesh::TriMesh cube = testmesh::box({0, 0, 0}, {4, 4, 4});
  MFnDependencyNode meshNode(createNode("mesh"));
  MFnDependencyNode filler(createNode("RayFiller"));
  ASSERT_TRUE(meshNode.findPlug("inMesh").setValue(testmesh::toMeshData(cube)));
  MDGModifier modifier;
  ASSERT_TRUE(modifier.connect(meshNode.findPlug("worldMesh"), filler.findPlug("inputMesh")));
  // connect only queues the connection; until doIt runs, the filler has no mesh.
  ASSERT_TRUE(modifier.doIt());

  MPlug out = filler.findPlug("outSamples");
  // The sampler picks faces with random() and positions with crt::rand(), so both are seeded, and
  // before the pull that draws from them.
  srandom(3);
  crt::srand(3);
  MObject data;
  ASSERT_TRUE(out.getValue(data));
  MFnPointArrayData points(data);
  const unsigned int first = points.length();
  // The count is a floor: from 99 points, a last chord adding 3 ends at 102, the largest total
  // allowed here.
  EXPECT_GE(first, 100u);
  EXPECT_LT(first, 100u + 3u);  // one chord adds at most one stretch's cap (3) on a cube
  for (const MPoint& p : points.array()) {
    EXPECT_TRUE(p.x >= 0 && p.x <= 4 && p.y >= 0 && p.y <= 4 && p.z >= 0 && p.z <= 4) << p;
    EXPECT_EQ(p.w, 1.0);
  }

  EXPECT_FALSE(out.isDirty());
  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(1000));
  // Setting an input only marks the output dirty; the next getValue does the sampling.
  EXPECT_TRUE(out.isDirty());
  ASSERT_TRUE(out.getValue(data));
  EXPECT_GE(MFnPointArrayData(data).length(), 1000u);

  // A new mesh upstream dirties the output again.
  ASSERT_TRUE(meshNode.findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box({10, 10, 10}, {11, 11, 11}))));
  EXPECT_TRUE(out.isDirty());
  ASSERT_TRUE(out.getValue(data));
  MFnPointArrayData moved(data);
  // The count is still 1000. The grown box is 3 units a side, so V = 27 and the cap is 1: each
  // crossing chord adds one point and the total cannot overshoot.
  EXPECT_EQ(moved.length(), 1000u);  // 1-unit convex mesh: exactly the count
  // The first cube ended at x = 4, so this also shows that the old mesh is no longer used.
  for (const MPoint& p : moved.array()) EXPECT_GE(p.x, 10.0);
}

}  // namespace
