// VoxelFiller in the host's graph: its attributes, what each input dirties, and its two-stage
// evaluation.

#include "sampling/VoxelFiller.h"

#include "TestMeshes.h"

#include <host/Crt.h>
#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>

#include <gtest/gtest.h>

namespace {

// Drives a VoxelFiller node in a live host graph, fed by a mesh node, and checks it through its
// plugs. The suite starts the host and GL once and registers the node type, which has to happen
// before a test creates such a node. Each test then builds its own nodes, sets inputs on plugs and
// pulls outputs with read, which makes the graph evaluate whatever is dirty. The plugin object is
// shared by the whole suite, while the scene is cleared after each test.
class VoxelFillerTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    host::initialize();
    ASSERT_TRUE(host::initGL()) << host::glDescription();
    plugin_ = host::createStaticPlugin("voxelFillerTest");
    MFnPlugin fn(plugin_, "test", "1", "Any");
    ASSERT_TRUE(fn.registerNode("VoxelFiller", VoxelFiller::id, VoxelFiller::creator,
                                VoxelFiller::initialize));
  }
  static void TearDownTestSuite() { host::releaseStaticPlugin("voxelFillerTest"); }
  // A fixed clock keeps anything derived from the time equal between runs; TearDown lifts the pin
  // so that it doesn't outlast the test.
  void SetUp() override { crt::pinTime(1000); }
  void TearDown() override {
    host::clearScene();
    crt::pinTime(std::nullopt);
  }

  // A mesh node holding `mesh`, connected into a new VoxelFiller.
  MObject fillerOn(const testmesh::TriMesh& mesh) {
    MDGModifier modifier;
    // Kept in the fixture because tests later change inMesh on this same node to dirty the filler
    // from upstream.
    meshNode_ = modifier.createNode("mesh");
    MObject filler = modifier.createNode("VoxelFiller");
    MFnDependencyNode meshFn(meshNode_), fillerFn(filler);
    // EXPECT rather than ASSERT here and in read: a fatal assertion returns void, which a function
    // with a result can't do.
    EXPECT_TRUE(meshFn.findPlug("inMesh").setValue(testmesh::toMeshData(mesh)));
    EXPECT_TRUE(modifier.connect(meshFn.findPlug("worldMesh"), fillerFn.findPlug("inputMesh")));
    EXPECT_TRUE(modifier.doIt());
    return filler;
  }

  // Packs the three ints into one data object, so the compound plug changes in a single step. The
  // ASSERT leaves only this helper; the calling test carries on.
  static void setResolution(MFnDependencyNode& filler, int x, int y, int z) {
    MFnNumericData data;
    MObject value = data.create(MFnNumericData::k3Int);
    data.setData(x, y, z);
    ASSERT_TRUE(filler.findPlug("voxelResolution").setValue(value));
  }

  static MPointArray read(MFnDependencyNode& node, const char* plug) {
    MObject data;
    EXPECT_TRUE(node.findPlug(plug).getValue(data));
    return MFnPointArrayData(data).array();
  }

  static inline MObject plugin_;
  MObject meshNode_;
};

// `numeric` tells which enum `type` belongs to, MFnNumericData or MFnData, and so which function
// set reads it back.
struct AttributeCase {
  const char* longName;
  const char* shortName;
  bool numeric;
  int type;
  bool writable, storable, hidden, cached;
};

TEST_F(VoxelFillerTest, AttributesAsDeclared) {
  // The order of the rows matters: row i is compared with the node's attribute(i).
  const AttributeCase cases[] = {
      {"voxelResolution", "vr", true, MFnNumericData::k3Int, true, true, false, true},
      {"sampleCount", "sc", true, MFnNumericData::kInt, true, true, false, true},
      {"inputMesh", "in", false, MFnData::kMesh, true, false, true, true},
      {"outVoxels", "ov", false, MFnData::kPointArray, false, false, false, false},
      {"outSamples", "os", false, MFnData::kPointArray, false, false, false, false},
  };
  MDGModifier modifier;
  MFnDependencyNode node(modifier.createNode("VoxelFiller"));
  // Fatal, since the loop below indexes both the node and the table up to 5.
  ASSERT_EQ(node.attributeCount(), 5u);
  for (unsigned int i = 0; i < 5; ++i) {
    const AttributeCase& c = cases[i];
    SCOPED_TRACE(c.longName);
    MObject attr = node.attribute(i);
    MFnAttribute fn(attr);
    EXPECT_EQ(fn.name(), c.longName);
    EXPECT_EQ(fn.shortName(), c.shortName);
    EXPECT_EQ(fn.isWritable(), c.writable);
    EXPECT_EQ(fn.isStorable(), c.storable);
    EXPECT_EQ(fn.isHidden(), c.hidden);
    EXPECT_EQ(fn.isCached(), c.cached);
    if (c.numeric) {
      EXPECT_EQ(MFnNumericAttribute(attr).unitType(), c.type);
    } else {
      EXPECT_EQ(MFnTypedAttribute(attr).attrType(), c.type);
    }
  }
  MFnNumericAttribute resolution(VoxelFiller::voxelResolution);
  int x = 0, y = 0, z = 0;
  ASSERT_TRUE(resolution.getDefault(x, y, z));
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(z, 16);
  double lo = 0, hi = 0;
  ASSERT_TRUE(resolution.getMin(lo));
  ASSERT_TRUE(resolution.getMax(hi));
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 32.0);
  MFnNumericAttribute count(VoxelFiller::sampleCount);
  int countDefault = 0;
  ASSERT_TRUE(count.getDefault(countDefault));
  EXPECT_EQ(countDefault, 100);
  EXPECT_TRUE(count.hasMin());
  EXPECT_FALSE(count.hasMax());
}

// What each input dirties; the outputs start clean after a pull.
TEST_F(VoxelFillerTest, EachInputDirtiesWhatItAffects) {
  MFnDependencyNode filler(fillerOn(testmesh::box({0, 0, 0}, {1, 1, 1})));
  MPlug voxels = filler.findPlug("outVoxels"), samples = filler.findPlug("outSamples");
  // Pulling outSamples alone must clean both outputs, because the samples are made from the
  // voxels.
  auto pullBoth = [&] {
    read(filler, "outSamples");
    ASSERT_FALSE(voxels.isDirty());
    ASSERT_FALSE(samples.isDirty());
  };

  pullBoth();
  // The count matters only to the second stage, so the voxel list must stay valid.
  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(50));
  EXPECT_FALSE(voxels.isDirty());
  EXPECT_TRUE(samples.isDirty());

  // Without a fresh pull, the dirt left by the previous step would satisfy the checks below by
  // itself.
  pullBoth();
  setResolution(filler, 4, 4, 4);
  EXPECT_TRUE(voxels.isDirty());
  EXPECT_TRUE(samples.isDirty());

  pullBoth();
  // Set on the upstream node, so the dirt has to travel through the worldMesh to inputMesh
  // connection.
  ASSERT_TRUE(MFnDependencyNode(meshNode_).findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box({0, 0, 0}, {2, 2, 2}))));
  EXPECT_TRUE(voxels.isDirty());
  EXPECT_TRUE(samples.isDirty());
}

TEST_F(VoxelFillerTest, PullingSamplesVoxelizesFirst) {
  MFnDependencyNode filler(fillerOn(testmesh::box({0, 0, 0}, {1, 1, 1})));
  setResolution(filler, 2, 2, 4);
  ASSERT_TRUE(filler.findPlug("outVoxels").isDirty());
  const MPointArray samples = read(filler, "outSamples");
  EXPECT_FALSE(filler.findPlug("outVoxels").isDirty());
  ASSERT_EQ(samples.length(), 100u);  // the default count
  const MPointArray voxels = read(filler, "outVoxels");
  // Two points per voxel: 2 x 2 columns, each with 3 layers of 0.25 between z = 0.125 and 0.875,
  // make 12 voxels.
  ASSERT_EQ(voxels.length(), 24u);  // 12 voxels of the unit cube at (2, 2, 4)
  // Every sample lies in the voxels' common box: x, y in [0, 1], z in [0.125, 0.875].
  for (const MPoint& p : samples) {
    EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1 && p.z >= 0.125 && p.z <= 0.875)
        << p;
  }
}

TEST_F(VoxelFillerTest, ResolutionIsClampedToItsLimits) {
  MFnDependencyNode filler(fillerOn(testmesh::box({0, 0, 0}, {1, 1, 1})));
  // One component below the minimum of 1, one above the maximum of 32 and one within the limits,
  // which must come back unchanged.
  setResolution(filler, 0, 40, 2);
  MObject value;
  ASSERT_TRUE(filler.findPlug("voxelResolution").getValue(value));
  int x = 0, y = 0, z = 0;
  ASSERT_TRUE(MFnNumericData(value).getData(x, y, z));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 32);
  EXPECT_EQ(z, 2);
}

TEST_F(VoxelFillerTest, ComputeAnswersOnlyItsOutputs) {
  MObject nodeObject = fillerOn(testmesh::box({0, 0, 0}, {1, 1, 1}));
  auto* filler = dynamic_cast<VoxelFiller*>(MFnDependencyNode(nodeObject).userNode());
  ASSERT_NE(filler, nullptr);
  // Gives a data block to call compute with directly, as a pull on an input plug wouldn't reach
  // it.
  MDataBlock block = filler->forceCache();
  for (const MObject& attr :
       {VoxelFiller::voxelResolution, VoxelFiller::sampleCount, VoxelFiller::inputMesh}) {
    EXPECT_EQ(filler->compute(MPlug(nodeObject, attr), block), MStatus::kUnknownParameter);
  }
}

// A mesh that leaves no solid voxel gives empty outputs, not the previous mesh's lists.
TEST_F(VoxelFillerTest, EmptyVoxelListEmptiesTheSamples) {
  MFnDependencyNode filler(fillerOn(testmesh::box({0, 0, 0}, {1, 1, 1})));
  // Fills both lists first, so that the zero lengths below can't come from outputs that were never
  // computed.
  ASSERT_GT(read(filler, "outSamples").length(), 0u);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(MFnDependencyNode(meshNode_).findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::sheet(1.0, 0.0))));
  // Samples are read before voxels, so the emptied voxel list has to reach them within a single
  // pull.
  EXPECT_EQ(read(filler, "outSamples").length(), 0u);
  EXPECT_EQ(read(filler, "outVoxels").length(), 0u);
  testing::internal::GetCapturedStderr();  // the flat box is warned about
}

}  // namespace
