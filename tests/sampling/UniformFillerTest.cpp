// UniformFiller in the host's graph: its attributes as declared, what dirties its output, and
// its evaluation.

#include <gtest/gtest.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPlug.h>

#include <algorithm>
#include <optional>
#include <string>

#include "ExactInside.h"
#include "TestMeshes.h"
#include "sampling/UniformFiller.h"

namespace {

// Runs UniformFiller as a node in the host's graph: the node type is registered once for the
// suite, and each test makes its own nodes, sets their input plugs and reads the result by pulling
// outSamples. The pull is what evaluates the node, so a test looks at the dirty flag before it
// pulls and starts capturing stderr before it too. Bad input is expected to show as an empty array
// and a line on stderr, not as a failed read. The tests share only the registered plugin; the
// scene is cleared after each one.
class UniformFillerTest : public testing::Test {
protected:
  // The order matters: registerNode needs the plugin object, and createNode("UniformFiller") can
  // find the type only once it is registered.
  static void SetUpTestSuite() {
    host::initialize();
    plugin_ = host::createStaticPlugin("uniformFillerTest");
    MFnPlugin fn(plugin_, "test", "1", "Any");
    ASSERT_TRUE(fn.registerNode(UniformFiller::typeName, UniformFiller::id, UniformFiller::creator,
                                UniformFiller::initialize));
  }
  static void TearDownTestSuite() { host::releaseStaticPlugin("uniformFillerTest"); }
  void TearDown() override { host::clearScene(); }

  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one. After a failed creation the test therefore goes on
  // with whatever object came back.
  MObject createNode(const char* type) {
    MDGModifier modifier;
    MStatus status;
    MObject node = modifier.createNode(type, &status);
    EXPECT_TRUE(status) << status;
    return node;
  }

  // A mesh node (in `meshObject`) holding `mesh`, its world mesh feeding a new UniformFiller.
  MObject connectedFiller(const testmesh::TriMesh& mesh, MObject& meshObject) {
    // Handed back through the parameter so that a test can change the mesh later and see the
    // change arrive at the filler.
    meshObject = createNode("mesh");
    MFnDependencyNode meshNode(meshObject);
    MObject fillerObject = createNode("UniformFiller");
    MFnDependencyNode filler(fillerObject);
    // Two plugs are called inMesh: the mesh node's takes the data here, the filler's gets it
    // through worldMesh.
    EXPECT_TRUE(meshNode.findPlug("inMesh").setValue(testmesh::toMeshData(mesh)));
    MDGModifier modifier;
    EXPECT_TRUE(modifier.connect(meshNode.findPlug("worldMesh"), filler.findPlug("inMesh")));
    // connect only queues the connection; doIt makes it.
    EXPECT_TRUE(modifier.doIt());
    return fillerObject;
  }

  // Reading the plug evaluates the node if it is dirty. The array is returned by value, so a test
  // can hold one result and compare it with a later one.
  static MPointArray pull(const MPlug& out) {
    MObject data;
    EXPECT_TRUE(out.getValue(data));
    return MFnPointArrayData(data).array();
  }

  static inline MObject plugin_;
};

// What one attribute must look like. `numeric` decides how `type` is read: against unitType() if
// true, against attrType() if not. defaultValue and minimum are checked for numeric attributes
// only, and an empty minimum means that the attribute must have none.
struct AttributeCase {
  const char* longName;
  const char* shortName;
  bool numeric;
  int type;  // numeric type or data type
  bool writable, storable, hidden, cached;
  int defaultValue;
  std::optional<double> minimum;
};

TEST_F(UniformFillerTest, AttributesAsDeclared) {
  // Rows stand in the order in which the node lists its attributes, because the loop pairs them by
  // index. A new attribute needs a row at its own position.
  const AttributeCase cases[] = {
      {"inMesh", "in", false, MFnData::kMesh, true, false, true, true, 0, std::nullopt},
      {"sampleCount", "sc", true, MFnNumericData::kInt, true, true, false, true, 100, 0.0},
      {"seed", "sd", true, MFnNumericData::kInt, true, true, false, true, 0, std::nullopt},
      {"insideRule", "ir", true, MFnNumericData::kInt, true, true, false, true, 0, std::nullopt},
      {"outSamples", "os", false, MFnData::kPointArray, false, false, false, false, 0,
       std::nullopt},
  };
  MFnDependencyNode node(createNode("UniformFiller"));
  ASSERT_EQ(node.attributeCount(), std::size(cases));
  for (unsigned int i = 0; i < std::size(cases); ++i) {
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
    if (c.numeric) {
      MFnNumericAttribute numeric(attr);
      EXPECT_EQ(numeric.unitType(), c.type);
      // No row has -1 as its default, so a getDefault that leaves the value untouched is caught.
      int value = -1;
      EXPECT_TRUE(numeric.getDefault(value));
      EXPECT_EQ(value, c.defaultValue);
      EXPECT_EQ(numeric.hasMin(), c.minimum.has_value());
      double limit = -1.0;
      if (c.minimum) {
        EXPECT_TRUE(numeric.getMin(limit));
        EXPECT_EQ(limit, *c.minimum);
      }
      EXPECT_FALSE(numeric.hasMax());
    } else {
      MFnTypedAttribute typed(attr);
      EXPECT_EQ(typed.attrType(), c.type);
    }
  }
  // Looking up by long name for the first and by short name for the others must give the very
  // objects held in the static members.
  EXPECT_EQ(UniformFiller::inMesh, node.attribute("inMesh"));
  EXPECT_EQ(UniformFiller::sampleCount, node.attribute("sc"));
  EXPECT_EQ(UniformFiller::seed, node.attribute("sd"));
  EXPECT_EQ(UniformFiller::insideRule, node.attribute("ir"));
  EXPECT_EQ(UniformFiller::outSamples, node.attribute("os"));
  // The loop skips defaults of typed attributes, so the output's is checked here.
  MFnPointArrayData defaultData(MFnTypedAttribute(UniformFiller::outSamples).defaultData());
  EXPECT_EQ(defaultData.length(), 0u);
}

// The box is a fillable mesh, so the empty output comes from the count alone. Setting -5 succeeds
// and reads back as the minimum, 0.
TEST_F(UniformFillerTest, CountIsClampedToZeroAndZeroGivesNoPoints) {
  MObject meshObject;
  MFnDependencyNode filler(connectedFiller(testmesh::box({0, 0, 0}, {1, 1, 1}), meshObject));
  MPlug count = filler.findPlug("sampleCount");
  ASSERT_TRUE(count.setValue(-5));
  EXPECT_EQ(count.asInt(), 0);
  EXPECT_EQ(pull(filler.findPlug("outSamples")).length(), 0u);
}

// Calls compute directly, past the graph, with each of the four inputs: kUnknownParameter is how a
// Maya node says that a plug is not one it computes.
TEST_F(UniformFillerTest, ComputesOnlyOutSamples) {
  MObject nodeObject = createNode("UniformFiller");
  MFnDependencyNode node(nodeObject);
  auto* filler = dynamic_cast<UniformFiller*>(node.userNode());
  ASSERT_NE(filler, nullptr);
  MDataBlock block = filler->forceCache();
  for (const MObject& attr :
       {UniformFiller::inMesh, UniformFiller::sampleCount, UniformFiller::seed,
        UniformFiller::insideRule}) {
    EXPECT_EQ(filler->compute(MPlug(nodeObject, attr), block), MStatus::kUnknownParameter);
  }
}

// The road a user builds: a mesh into inMesh, pull outSamples; each input dirties the output,
// and the seed alone decides the points.
TEST_F(UniformFillerTest, ExactlyTheCountInsideAndEachInputDirtiesTheOutput) {
  const testmesh::TriMesh torus = testmesh::torus({1, 2, 3}, 2.0, 0.5, 32, 16);
  const testmesh::ExactInside exact(torus);
  MObject meshObject;
  MFnDependencyNode filler(connectedFiller(torus, meshObject));
  MFnDependencyNode meshNode(meshObject);
  MPlug out = filler.findPlug("outSamples");
  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(5000));

  const MPointArray first = pull(out);
  ASSERT_EQ(first.length(), 5000u);
  for (const MPoint& p : first) {
    ASSERT_EQ(exact.side(p), testmesh::ExactInside::Side::kInside) << p;
    ASSERT_EQ(p.w, 1.0);
  }
  // Checked before the second pull: a redraw with the same seed would give equal points, so
  // comparing arrays alone could not show that the output was clean.
  EXPECT_FALSE(out.isDirty());
  EXPECT_EQ(pull(out), first);  // clean: no new draw

  ASSERT_TRUE(filler.findPlug("seed").setValue(-7));  // any 32 bits
  EXPECT_TRUE(out.isDirty());
  const MPointArray reseeded = pull(out);
  ASSERT_EQ(reseeded.length(), 5000u);
  EXPECT_NE(reseeded[0], first[0]);
  // 0 is the seed's default, and so the one `first` was drawn with.
  ASSERT_TRUE(filler.findPlug("seed").setValue(0));
  EXPECT_EQ(pull(out), first);  // the same seed, the same points

  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(7));
  EXPECT_TRUE(out.isDirty());
  EXPECT_EQ(pull(out).length(), 7u);

  // Set on the mesh node, not on the filler, so the dirtying has to travel along the worldMesh
  // connection.
  ASSERT_TRUE(meshNode.findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box({10, 10, 10}, {11, 12, 13}))));
  EXPECT_TRUE(out.isDirty());
  const MPointArray moved = pull(out);
  ASSERT_EQ(moved.length(), 7u);
  // The torus around (1, 2, 3) ends well short of 10, so points kept from the old mesh would fail
  // here.
  for (const MPoint& p : moved) EXPECT_TRUE(p.x >= 10 && p.x <= 11 && p.z >= 10 && p.z <= 13);
}

// Appends b to a without welding, so the two shells share no vertices. b's indices move up by a's
// vertex count: after a box of 8 vertices, b's triangle 0, 1, 2 becomes 8, 9, 10.
testmesh::TriMesh mergedMeshes(const testmesh::TriMesh& a, const testmesh::TriMesh& b) {
  testmesh::TriMesh all = a;
  const int base = static_cast<int>(a.vertices.size());
  all.vertices.insert(all.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const auto& t : b.triangles)
    all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return all;
}

// insideRule dirties the output and picks the inside: on two boxes overlapping in x from 1 to
// 2, parity (1) leaves the overlap empty, auto (0) and winding (2) fill the union; a value
// outside 0 to 2 is refused with one line.
TEST_F(UniformFillerTest, InsideRulePicksTheInside) {
  MObject meshObject;
  MFnDependencyNode filler(connectedFiller(
      mergedMeshes(testmesh::box({0, 0, 0}, {2, 1, 1}), testmesh::box({1, 0, 0}, {3, 1, 1})),
      meshObject));
  MPlug out = filler.findPlug("outSamples");
  MPlug rule = filler.findPlug("insideRule");
  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(3000));
  const auto inOverlap = [](const MPointArray& points) {
    return std::count_if(points.begin(), points.end(),
                         [](const MPoint& p) { return p.x > 1 && p.x < 2; });
  };
  struct RuleCase {
    int value;
    bool overlapFilled;
  };
  // The default rule is 0, so starting with 1 makes every step a real change of value.
  for (const RuleCase c : {RuleCase{1, false}, RuleCase{0, true}, RuleCase{2, true}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(rule.setValue(c.value));
    EXPECT_TRUE(out.isDirty());
    testing::internal::CaptureStderr();
    const MPointArray points = pull(out);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(points.length(), 3000u);
    if (c.overlapFilled) {
      // The union is 3 long and the overlap 1, so about 1000 of 3000 points should fall there,
      // with a standard deviation near 26; 700 leaves ample room for chance.
      EXPECT_GT(inOverlap(points), 700);  // a third of them, expected
    } else {
      EXPECT_EQ(inOverlap(points), 0);
    }
    // Auto says it found the overlap.
    EXPECT_EQ(err.find("closed shells that overlap") != std::string::npos, c.value == 0) << err;
  }
  // The attribute has no minimum or maximum, so 5 is stored as it is and refused only when the
  // node evaluates.
  ASSERT_TRUE(rule.setValue(5));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pull(out).length(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UniformFiller: insideRule is 5; it takes 0 (auto), 1 (parity) or 2 (winding); no "
            "points made\n");
}

// A double-sided cube is filled as the cube, with the warning.
TEST_F(UniformFillerTest, DoubleSidedCubeFilledWithAWarning) {
  testmesh::TriMesh cube = testmesh::box({0, 0, 0}, {1, 1, 1});
  // A copy, since appending to cube.triangles while looping over it would invalidate the
  // iterators. Swapping the last two corners turns a face round, so the 12 faces gain 12 reversed
  // twins.
  const auto faces = cube.triangles;
  for (const auto& t : faces) cube.triangles.push_back({t[0], t[2], t[1]});
  MObject meshObject;
  MFnDependencyNode filler(connectedFiller(cube, meshObject));
  ASSERT_TRUE(filler.findPlug("sampleCount").setValue(500));
  testing::internal::CaptureStderr();
  const MPointArray points = pull(filler.findPlug("outSamples"));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(points.length(), 500u);
  for (const MPoint& p : points)
    ASSERT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1 && p.z >= 0 && p.z <= 1) << p;
  // rfind from position 0 matches only at the start of the text, so nothing may be printed ahead
  // of the warning.
  EXPECT_EQ(err.rfind("UniformFiller: 12 reversed duplicate faces treated as one", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// No mesh, or one without inside: an empty output and one line saying why.
TEST_F(UniformFillerTest, NoInsideGivesNoPointsAndSaysWhy) {
  // sampleCount keeps its default of 100, so the empty output is due to the missing mesh.
  MFnDependencyNode unconnected(createNode("UniformFiller"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pull(unconnected.findPlug("outSamples")).length(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UniformFiller: the mesh has no triangles: no line crosses it, so nothing is inside "
            "it; no points made\n");

  MObject meshObject;
  MFnDependencyNode flat(connectedFiller(testmesh::sheet(1.0, 0.0), meshObject));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pull(flat.findPlug("outSamples")).length(), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("UniformFiller: the mesh is flat", 0), 0u) << err;

  // Both sides of a tilted square: its box has a volume, so the grid is built and points are
  // drawn, yet none is kept; the output holds none of the points it was sized for.
  testmesh::TriMesh sheet;
  // All four corners lie on z = 0.25 x + 0.375 y, exactly so in doubles: at (1, 1) that is 0.625.
  // The bounding box is 1 by 1 by 0.625 although the sheet encloses nothing.
  sheet.vertices = {{0, 0, 0}, {1, 0, 0.25}, {1, 1, 0.625}, {0, 1, 0.375}};
  sheet.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
  MFnDependencyNode twoSided(connectedFiller(sheet, meshObject));
  ASSERT_TRUE(twoSided.findPlug("sampleCount").setValue(1000));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pull(twoSided.findPlug("outSamples")).length(), 0u);
  // The whole of stderr is compared, so a second line, such as the cube's warning about reversed
  // duplicates, would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UniformFiller: 1048576 points in a row drawn on the surface's cells fell outside: "
            "the mesh encloses next to no volume; no points made\n");
}

}  // namespace
