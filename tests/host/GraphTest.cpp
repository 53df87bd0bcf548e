// The dependency graph, driven by a toy node that counts its computes: what an edit marks
// dirty, what a read computes (and what it does not), and how data crosses connections. Also
// the type registry, the built-in mesh node, status values and the C runtime generator. The
// refusals of bad edits, sets and registrations are in MisuseTest.cpp.
//
//   GraphToy   inputA, inputB ──> sum ──> product <── scale   (product reads sum itself)
//              inputB ──> lazy                               (never sets its plug clean)
//              inputA, points ──> outPoints                  (points, then (a, a, a))
//              inputA ──> outBlob                            (plug-in data holding a)
//              triple ──> tripleSum
//              unhandled: an output that compute does not handle

#include "HostTestSupport.h"

#include <host/Crt.h>
#include <host/Loader.h>
#include <host/Progress.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hosttest::connect;
using hosttest::int3Data;
using hosttest::plug;

// SetUpTestSuite registers the toy node and its data type under these ids. The cases further down
// use other ids: 0x7e0ff and 0x7e0aa have to stay unregistered, and 0x7e0e1 and 0x7e0e2 are
// registered for a short while. A new id must not clash with any of them.
constexpr unsigned int kToyId = 0x7e001;
constexpr unsigned int kToyDataId = 0x7e002;
const char* const kModule = "graphTest";

class ToyData final : public MPxData {
public:
  static void* creator() { return new ToyData; }
  void copy(const MPxData& source) override {
    // Counted before the type check, so a call with a foreign source counts as well. The check
    // must come before the static_cast: a source of another type leaves value as it was.
    ++copies;
    if (source.typeId() == typeId()) value = static_cast<const ToyData&>(source).value;
  }
  MTypeId typeId() const override { return MTypeId(kToyDataId); }
  MString name() const override { return "GraphToyData"; }

  int value = 0;
  // Shared by all ToyData objects and not reset between tests, so a test has to compare it with a
  // value taken beforehand.
  static inline int copies = 0;
};

class Toy final : public MPxNode {
public:
  static void* creator() { return new Toy; }

  // A function set stays on the attribute it created last, so the limits and flags must follow
  // their own create call and come before the next one. AttributesReadBackAsDeclared relies on two
  // orders kept here: that of the addAttribute list and that of the attributeAffects calls.
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MFnTypedAttribute typed;
    MStatus status;
    a = numeric.create("inputA", "a", MFnNumericData::kInt, 1.0, &status);
    if (!status) return status;
    numeric.setMin(0.0);
    numeric.setMax(100.0);
    numeric.setKeyable(true);
    b = numeric.create("inputB", "b", MFnNumericData::kInt, 2.0, &status);
    if (!status) return status;
    scale = numeric.create("scale", "sl", MFnNumericData::kDouble, 1.5, &status);
    if (!status) return status;
    numeric.setMin(-2.0);
    triple = numeric.create("triple", "tr", MFnNumericData::k3Int, 4.0, &status);
    if (!status) return status;
    numeric.setMin(0.0, 0.0, 0.0);
    numeric.setMax(10.0, 20.0, 30.0);
    sum = numeric.create("sum", "s", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    numeric.setStorable(false);
    product = numeric.create("product", "p", MFnNumericData::kDouble, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    tripleSum = numeric.create("tripleSum", "ts", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    unhandled = numeric.create("unhandled", "u", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    numeric.setHidden(true);
    lazy = numeric.create("lazy", "lz", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);

    MFnPointArrayData pointData;
    // Kept in a static so that tests can compare handles with it. outPoints gets a data object of
    // its own as default, because compute fills whatever object the output holds and does not make
    // one. blob and outBlob start with no data, so compute has to create the first object for
    // outBlob.
    pointsDefault = pointData.create();
    points = typed.create("points", "pt", MFnData::kPointArray, pointsDefault, &status);
    if (!status) return status;
    outPoints = typed.create("outPoints", "op", MFnData::kPointArray, pointData.create(), &status);
    if (!status) return status;
    typed.setWritable(false);
    typed.setCached(false);
    blob = typed.create("blob", "bl", MTypeId(kToyDataId), MObject::kNullObj, &status);
    if (!status) return status;
    outBlob = typed.create("outBlob", "ob", MTypeId(kToyDataId), MObject::kNullObj, &status);
    if (!status) return status;
    typed.setWritable(false);

    // The nodes' attribute indices follow this order. pointsDefault is left out, as it is data and
    // not an attribute.
    for (const MObject* attribute : {&a, &b, &scale, &triple, &sum, &product, &tripleSum,
                                     &unhandled, &lazy, &points, &outPoints, &blob, &outBlob})
      if (MStatus added = addAttribute(*attribute); !added) return added;
    attributeAffects(a, sum);
    attributeAffects(b, sum);
    // compute gets product from sum, but no sum to product pair is declared. product therefore
    // names inputA and inputB itself; without these two lines nothing declared would tie it to an
    // edit of either.
    attributeAffects(a, product);
    attributeAffects(b, product);
    attributeAffects(scale, product);
    attributeAffects(b, lazy);
    attributeAffects(triple, tripleSum);
    attributeAffects(a, outPoints);
    attributeAffects(points, outPoints);
    attributeAffects(a, outBlob);
    return MStatus::kSuccess;
  }

  // Handles one plug per call. The call is counted under the attribute's long name before anything
  // can fail, so failed computes count too. A branch that succeeds falls through to setClean at
  // the end, apart from lazy, which returns early.
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    ++computes[MFnAttribute(plug.attribute()).name().str()];
    progressSeen.push_back(host::progressSnapshot().task);
    MStatus status;
    if (plug == sum) {
      const int av = block.inputValue(a, &status).asInt();
      if (!status) return status;
      const int bv = block.inputValue(b, &status).asInt();
      if (!status) return status;
      block.outputValue(sum).set(av + bv);
    } else if (plug == product) {
      // Reads the node's own output: computed first when dirty.
      const int s = block.inputValue(sum, &status).asInt();
      if (!status) return status;
      // Recorded a second time, after the read of sum. If sum was dirty, its compute ran in
      // between, so this entry shows whether the host went back to naming product.
      progressSeen.push_back(host::progressSnapshot().task);
      // With the defaults, sum is 1 + 2 = 3 and scale is 1.5, which gives 4.5.
      block.outputValue(product).set(s * block.inputValue(scale).asDouble());
    } else if (plug == tripleSum) {
      const int3& t = block.inputValue(triple).asInt3();
      block.outputValue(tripleSum).set(t[0] + t[1] + t[2]);
    } else if (plug == lazy) {
      block.outputValue(lazy).set(block.inputValue(b).asInt());
      return MStatus::kSuccess;  // breaks the contract: the plug is not set clean
    } else if (plug == outPoints) {
      const double av = block.inputValue(a).asInt();
      MFnPointArrayData input(block.inputValue(points).data());
      MFnPointArrayData output(block.outputValue(outPoints).data());
      MPointArray& target = output.array();
      // target is the output object's own array, so this fills the object in place. Assigning
      // first drops the points of the previous compute; appending alone would make the output grow
      // with each one. The append that follows must not show up in the input: two points and
      // inputA = 1 give three output points, while points keeps its two.
      target = input.array();
      target.append(MPoint(av, av, av));
    } else if (plug == outBlob) {
      const int av = block.inputValue(a).asInt();
      MDataHandle handle = block.outputValue(outBlob);
      // Empty until the first successful compute. Later computes find the stored object and just
      // overwrite its value, so the object stays the same.
      if (!handle.asPluginData()) {
        MFnPluginData made;
        made.create(MTypeId(kToyDataId), &status);
        if (!status) return status;
        // The block has to take the object here, because made goes out of scope at the closing
        // brace. The handle then returns the stored object for the write below.
        handle.set(made.object());
      }
      static_cast<ToyData*>(handle.asPluginData())->value = av;
    } else {
      // Of the outputs declared in initialize, unhandled is the one that ends up here. It is not
      // set clean, so it stays in the dirty sets the tests expect.
      return MStatus::kUnknownParameter;
    }
    return block.setClean(plug);
  }

  // Held per node, unlike ToyData::copies, so a test can tell the upstream node's computes from
  // the downstream node's. Looking up a name that has not been computed yet gives 0.
  std::map<std::string, int> computes;
  std::vector<std::string> progressSeen;  // the host's progress task as each compute saw it

  // Filled by initialize and shared by all Toy nodes; compute compares plugs with these handles.
  // Running initialize for a second registration would replace them under the first type.
  static inline MObject a, b, scale, triple, sum, product, tripleSum, unhandled, lazy, points,
      outPoints, blob, outBlob, pointsDefault;
};

class GraphTest : public testing::Test {
protected:
  // Runs once for the whole suite. The data type has to be registered before the node:
  // Toy::initialize creates blob and outBlob with kToyDataId, and the host refuses a typed
  // attribute whose type id is not registered.
  static void SetUpTestSuite() {
    host::initialize();
    MObject module = host::createStaticPlugin(kModule);
    MFnPlugin plugin(module, "meshfill tests", "1.0");
    ASSERT_TRUE(plugin.registerData("GraphToyData", MTypeId(kToyDataId), &ToyData::creator));
    const MStatus status =
        plugin.registerNode("GraphToy", MTypeId(kToyId), &Toy::creator, &Toy::initialize);
    ASSERT_TRUE(status) << status;
  }
  static void TearDownTestSuite() { EXPECT_TRUE(host::releaseStaticPlugin(kModule)); }
  // Clears the nodes after each test but leaves the types registered. Tests depend on this when
  // they expect names to start at graphToy1 or host::nodes() to hold just their own nodes.
  void TearDown() override { host::clearScene(); }

  static MObject makeToy() {
    MDGModifier modifier;
    MStatus status;
    // The node exists as soon as createNode returns, without a doIt, and it outlives the local
    // modifier.
    MObject node = modifier.createNode("GraphToy", &status);
    EXPECT_TRUE(status) << status;
    return node;
  }
  // The node must be a live GraphToy. userNode() is null for a deleted node and for the built-in
  // mesh, and the result is dereferenced here without a check.
  static Toy& toy(const MObject& node) {
    return *dynamic_cast<Toy*>(MFnDependencyNode(node).userNode());
  }
  // Every dirty plug of the node, by long name.
  static std::set<std::string> dirtyPlugs(const MObject& node) {
    std::set<std::string> dirty;
    MFnDependencyNode fn(node);
    // Goes over inputs as well as outputs, so a connected input whose source has changed is listed
    // too. Asking isDirty does not evaluate the plug, so taking the set leaves the dirty state as
    // it was.
    for (unsigned int i = 0; i < fn.attributeCount(); ++i) {
      MPlug p(node, fn.attribute(i));
      if (p.isDirty()) dirty.insert(MFnAttribute(fn.attribute(i)).name().str());
    }
    return dirty;
  }
  static MObject pointData(std::vector<MPoint> points) {
    MFnPointArrayData fn;
    MObject data = fn.create();
    // fn.array() is the data object's own storage, so the points are in data when it is returned
    // and fn goes away. An empty list gives a valid object with no points.
    for (const MPoint& p : points) fn.array().append(p);
    return data;
  }
  // Reads every output but "unhandled", so that all of them are clean. ("lazy" breaks the
  // compute contract; its report is kept out of the log.)
  static void pullEverything(const MObject& node) {
    // googletest allows one stderr capture at a time, so each must be ended. The loop uses
    // EXPECT_TRUE and not ASSERT_TRUE, which would return early and leave the capture open.
    testing::internal::CaptureStderr();
    for (const char* output : {"sum", "product", "tripleSum", "lazy", "outPoints", "outBlob"}) {
      MStatus status;
      // Numeric outputs are read with asMObject too: what counts is that the plug is evaluated,
      // and the value is dropped.
      plug(node, output).asMObject(&status);
      EXPECT_TRUE(status) << output << ": " << status;
    }
    testing::internal::GetCapturedStderr();
  }
};

// ---- declarations read back

struct AttributeCase {
  const char* name;
  const char* shortName;
  int numericType;  // 0 for a typed attribute
  int dataType;     // 0 for a numeric attribute
  // For a k3Int attribute, each of the three components must equal this one number.
  double defaultValue;
  const char* min;  // "" for none, "v" or "x,y,z"
  const char* max;
  bool writable, storable, cached, hidden, keyable;
};

std::string limitText(const MFnNumericAttribute& fn, bool minimum) {
  // The empty text means that no limit is set, which keeps it apart from a limit of 0, printed as
  // "0". Whole doubles print without decimals, so the maxima 10.0, 20.0, 30.0 become "10,20,30".
  if (!(minimum ? fn.hasMin() : fn.hasMax())) return "";
  std::ostringstream text;
  double x = 0, y = 0, z = 0;
  if (fn.unitType() == MFnNumericData::k3Int) {
    EXPECT_TRUE(minimum ? fn.getMin(x, y, z) : fn.getMax(x, y, z));
    text << x << ',' << y << ',' << z;
  } else {
    EXPECT_TRUE(minimum ? fn.getMin(x) : fn.getMax(x));
    text << x;
  }
  return text.str();
}

TEST_F(GraphTest, AttributesReadBackAsDeclared) {
  // One row per attribute, in the order of the addAttribute list, because the loop pairs row i
  // with attribute i. A new attribute needs a row at the same position.
  const AttributeCase cases[] = {
      {"inputA", "a", MFnNumericData::kInt, 0, 1, "0", "100", true, true, true, false, true},
      {"inputB", "b", MFnNumericData::kInt, 0, 2, "", "", true, true, true, false, false},
      {"scale", "sl", MFnNumericData::kDouble, 0, 1.5, "-2", "", true, true, true, false, false},
      {"triple", "tr", MFnNumericData::k3Int, 0, 4, "0,0,0", "10,20,30", true, true, true, false,
       false},
      {"sum", "s", MFnNumericData::kInt, 0, 0, "", "", false, false, true, false, false},
      {"product", "p", MFnNumericData::kDouble, 0, 0, "", "", false, true, true, false, false},
      {"tripleSum", "ts", MFnNumericData::kInt, 0, 0, "", "", false, true, true, false, false},
      {"unhandled", "u", MFnNumericData::kInt, 0, 0, "", "", false, true, true, true, false},
      {"lazy", "lz", MFnNumericData::kInt, 0, 0, "", "", false, true, true, false, false},
      {"points", "pt", 0, MFnData::kPointArray, 0, "", "", true, true, true, false, false},
      {"outPoints", "op", 0, MFnData::kPointArray, 0, "", "", false, true, false, false, false},
      {"blob", "bl", 0, MFnData::kPlugin, 0, "", "", true, true, true, false, false},
      {"outBlob", "ob", 0, MFnData::kPlugin, 0, "", "", false, true, true, false, false},
  };
  MObject node = makeToy();
  MFnDependencyNode fn(node);
  // Stops the test on a mismatch, so that the loop below does not pair rows with the wrong
  // attributes or ask for an index that does not exist.
  ASSERT_EQ(fn.attributeCount(), std::size(cases));
  for (unsigned int i = 0; i < std::size(cases); ++i) {
    const AttributeCase& c = cases[i];
    SCOPED_TRACE(c.name);
    MObject attribute = fn.attribute(i);
    MFnAttribute flags(attribute);
    EXPECT_EQ(flags.name(), c.name);
    EXPECT_EQ(flags.shortName(), c.shortName);
    EXPECT_TRUE(flags.isReadable());
    EXPECT_TRUE(flags.isConnectable());
    EXPECT_FALSE(flags.isArray());
    EXPECT_EQ(flags.isWritable(), c.writable);
    EXPECT_EQ(flags.isStorable(), c.storable);
    EXPECT_EQ(flags.isCached(), c.cached);
    EXPECT_EQ(flags.isHidden(), c.hidden);
    EXPECT_EQ(flags.isKeyable(), c.keyable);
    EXPECT_EQ(fn.attribute(MString(c.shortName)), attribute);
    if (c.numericType != 0) {
      MStatus status;
      MFnNumericAttribute numeric(attribute, &status);
      ASSERT_TRUE(status);
      EXPECT_EQ(numeric.unitType(), c.numericType);
      // No row has -1 as its default, so a getDefault that leaves its arguments untouched fails
      // the comparisons below.
      double d = -1;
      if (c.numericType == MFnNumericData::k3Int) {
        double y = -1, z = -1;
        EXPECT_TRUE(numeric.getDefault(d, y, z));
        EXPECT_EQ(y, c.defaultValue);
        EXPECT_EQ(z, c.defaultValue);
      } else {
        EXPECT_TRUE(numeric.getDefault(d));
      }
      EXPECT_EQ(d, c.defaultValue);
      EXPECT_EQ(limitText(numeric, true), c.min);
      EXPECT_EQ(limitText(numeric, false), c.max);
      // A numeric attribute must not be accepted by the typed function set.
      EXPECT_FALSE(MFnTypedAttribute(attribute).hasObj(attribute));
    } else {
      MStatus status;
      MFnTypedAttribute typed(attribute, &status);
      ASSERT_TRUE(status);
      EXPECT_EQ(typed.attrType(), c.dataType);
      // Just the attributes holding plug-in data carry the toy's data id; a typed attribute of a
      // built-in kind reports id 0.
      EXPECT_EQ(typed.pluginTypeId(),
                MTypeId(c.dataType == MFnData::kPlugin ? kToyDataId : 0u));
    }
  }
  EXPECT_EQ(MFnTypedAttribute(Toy::points).defaultData(), Toy::pointsDefault);
  EXPECT_TRUE(MFnTypedAttribute(Toy::blob).defaultData().isNull());

  // Compared as a vector, so the order counts as well: it is the order of the attributeAffects
  // calls in Toy::initialize.
  const std::vector<std::pair<MString, MString>> affects = {
      {"inputA", "sum"},      {"inputB", "sum"},      {"inputA", "product"},
      {"inputB", "product"},  {"scale", "product"},   {"inputB", "lazy"},
      {"triple", "tripleSum"}, {"inputA", "outPoints"}, {"points", "outPoints"},
      {"inputA", "outBlob"}};
  EXPECT_EQ(host::declaredAffects("GraphToy"), affects);
}

TEST_F(GraphTest, NewAttributeHasTheHostsDefaultFlags) {
  MFnNumericAttribute fn;
  // Created but not added to any node type, so the flags read below are what create itself sets.
  MObject attribute = fn.create("fresh", "f", MFnNumericData::kFloat, 0.25);
  EXPECT_EQ(attribute.apiType(), MFn::kNumericAttribute);
  EXPECT_TRUE(attribute.hasFn(MFn::kAttribute));
  EXPECT_TRUE(fn.isReadable());
  EXPECT_TRUE(fn.isWritable());
  EXPECT_TRUE(fn.isConnectable());
  EXPECT_TRUE(fn.isStorable());
  EXPECT_TRUE(fn.isCached());
  EXPECT_FALSE(fn.isHidden());
  EXPECT_FALSE(fn.isKeyable());
  EXPECT_FALSE(fn.isArray());
  EXPECT_FALSE(fn.hasMin());
  EXPECT_FALSE(fn.hasMax());
  double unset = 0;
  // Asking for a limit that was not set has to fail, with a message naming the attribute, instead
  // of returning some number as if it were the limit.
  const MStatus noMin = fn.getMin(unset);
  EXPECT_FALSE(noMin);
  EXPECT_NE(noMin.errorString().str().find("fresh"), std::string::npos) << noMin;
}

TEST_F(GraphTest, AttributeCreationRejectsBadArguments) {
  MStatus status;
  MFnNumericAttribute numeric;
  EXPECT_TRUE(numeric.create("", "x", MFnNumericData::kInt, 0, &status).isNull());
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  EXPECT_TRUE(numeric.create("bad", "b", MFnNumericData::kLast, 0, &status).isNull());
  EXPECT_EQ(status, MStatus::kInvalidParameter);
  MFnTypedAttribute typed;
  // The default data must be of the attribute's own kind; here an empty point array is offered to
  // a mesh attribute. Both this case and the next return a null object and put the reason in
  // status.
  EXPECT_TRUE(typed.create("mesh", "m", MFnData::kMesh, pointData({}), &status).isNull());
  EXPECT_NE(status.errorString().str().find("point array data, not mesh data"),
            std::string::npos)
      << status;
  EXPECT_TRUE(typed.create("blob", "b", MTypeId(0x7e0ff), MObject::kNullObj, &status).isNull());
  EXPECT_NE(status.errorString().str().find("0x7e0ff"), std::string::npos) << status;
}

// ---- nodes

TEST_F(GraphTest, NewNodesAreNamedAfterTheirTypeAndOwnTheirData) {
  MObject first = makeToy();
  MObject second = makeToy();
  // The name is the type name with a lower-case first letter, followed by the lowest free number.
  // At the end of this test graphToy1 is deleted while graphToy2 lives on, and the next node
  // becomes graphToy1 and not graphToy3.
  EXPECT_EQ(MFnDependencyNode(first).name(), "graphToy1");
  EXPECT_EQ(MFnDependencyNode(second).name(), "graphToy2");
  EXPECT_EQ(MFnDependencyNode(first).typeName(), "GraphToy");
  EXPECT_EQ(MFnDependencyNode(first).typeId(), MTypeId(kToyId));
  EXPECT_EQ(first.apiType(), MFn::kPluginDependNode);
  EXPECT_EQ(host::findNode("graphToy2"), second);
  EXPECT_EQ(toy(first).thisMObject(), first);
  EXPECT_EQ(toy(first).name(), "graphToy1");

  // Inputs start at their defaults and clean; outputs start dirty.
  EXPECT_EQ(plug(first, "inputA").asInt(), 1);
  EXPECT_EQ(plug(first, "scale").asDouble(), 1.5);
  EXPECT_EQ(dirtyPlugs(first), (std::set<std::string>{"sum", "product", "tripleSum",
                                                      "unhandled", "lazy", "outPoints",
                                                      "outBlob"}));
  // Each node has its own duplicate of a data default, never the default itself.
  const MObject p1 = plug(first, "points").asMObject();
  const MObject p2 = plug(second, "points").asMObject();
  EXPECT_EQ(p1.apiType(), MFn::kPointArrayData);
  EXPECT_NE(p1, p2);
  EXPECT_NE(p1, Toy::pointsDefault);
  EXPECT_TRUE(plug(first, "blob").asMObject().isNull());

  // Numbers are reused once their node is gone.
  MDGModifier modifier;
  ASSERT_TRUE(modifier.deleteNode(first));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(MFnDependencyNode(makeToy()).name(), "graphToy1");
}

// ---- dirty propagation

TEST_F(GraphTest, SettingAnInputDirtiesExactlyWhatItAffects) {
  struct Case {
    const char* input;
    std::function<MStatus(MPlug&)> set;
    std::set<std::string> dirtied;
  };
  const Case cases[] = {
      {"inputA", [](MPlug& p) { return p.setValue(7); }, {"sum", "product", "outPoints", "outBlob"}},
      {"inputB", [](MPlug& p) { return p.setValue(7); }, {"sum", "product", "lazy"}},
      {"scale", [](MPlug& p) { return p.setValue(0.5); }, {"product"}},
      {"triple", [](MPlug& p) { return p.setValue(int3Data(1, 2, 3)); }, {"tripleSum"}},
      {"points", [](MPlug& p) { return p.setValue(pointData({{1, 2, 3}})); }, {"outPoints"}},
  };
  // Each input gets a fresh node with all its handled outputs pulled clean first. New outputs
  // start dirty, so without the pull the sets could not show what the edit itself did.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MObject node = makeToy();
    pullEverything(node);
    // lazy is missing from this set although its compute does not call setClean. The read is still
    // expected to succeed and leave the plug clean, with no more than a report on stderr.
    ASSERT_EQ(dirtyPlugs(node), std::set<std::string>{"unhandled"});
    MPlug input = plug(node, c.input);
    ASSERT_TRUE(c.set(input));
    std::set<std::string> expected = c.dirtied;
    expected.insert("unhandled");  // never computed: stays dirty throughout
    EXPECT_EQ(dirtyPlugs(node), expected);
  }
}

TEST_F(GraphTest, PullComputesOnceAndAgainOnlyAfterAnEdit) {
  MObject node = makeToy();
  Toy& t = toy(node);
  // product reads sum through the data block: one read computes both, each once.
  EXPECT_EQ(plug(node, "product").asDouble(), 4.5);
  EXPECT_EQ(t.computes["product"], 1);
  EXPECT_EQ(t.computes["sum"], 1);
  EXPECT_FALSE(plug(node, "sum").isDirty());
  EXPECT_EQ(plug(node, "sum").asInt(), 3);
  EXPECT_EQ(plug(node, "product").asDouble(), 4.5);
  EXPECT_EQ(t.computes["sum"], 1);
  EXPECT_EQ(t.computes["product"], 1);

  // sum becomes 1 + 10 = 11. product turns dirty with it but must not be computed before someone
  // reads it.
  ASSERT_TRUE(plug(node, "inputB").setValue(10));
  EXPECT_EQ(plug(node, "sum").asInt(), 11);
  EXPECT_EQ(plug(node, "sum").asInt(), 11);
  EXPECT_EQ(t.computes["sum"], 2);
  EXPECT_EQ(t.computes["product"], 1);  // dirty, but nobody read it
  ASSERT_TRUE(plug(node, "scale").setValue(2.0));
  // 11 * 2.0 = 22. product runs again and takes sum from the block, where it is still clean, so
  // the count of sum stays at 2.
  EXPECT_EQ(plug(node, "product").asDouble(), 22.0);
  EXPECT_EQ(t.computes["sum"], 2);  // scale does not affect sum
  EXPECT_EQ(t.computes["product"], 2);
}

// The host names the compute that runs for whoever shows progress: a nested compute while it
// runs, then the outer one again, and nothing once the pull is done. What a compute reports
// goes to its own entry, and the one that ended last stays readable as it ended.
TEST_F(GraphTest, ProgressNamesTheRunningComputeAndRestoresTheOuterOne) {
  MObject node = makeToy();
  Toy& t = toy(node);
  const std::string name = MFnDependencyNode(node).name().str();
  EXPECT_EQ(plug(node, "product").asDouble(), 4.5);
  // product records its task on entry, the nested sum records its own, and product records again
  // once sum has returned.
  EXPECT_EQ(t.progressSeen,
            (std::vector<std::string>{name + ".product", name + ".sum", name + ".product"}));
  EXPECT_EQ(host::progressSnapshot().task, "");
  EXPECT_EQ(host::lastEndedProgress().task, name + ".product");  // the outer ends after sum

  host::advanceProgress(5);  // no compute runs: nothing to report to
  {
    // A ComputeProgress entry lasts as long as its object, so the braces decide which task is
    // current. Steps go to the innermost live entry: outer gets 4 before and 2 after the inner
    // block, 6 in all, while the 1 reported inside goes to inner. inner sets no total, so its
    // total reads 0.
    const host::ComputeProgress outer("outer");
    host::setProgressTotal(10);
    host::advanceProgress(4);
    {
      const host::ComputeProgress inner("inner");
      host::advanceProgress(1);
      const host::ProgressSnapshot snapshot = host::progressSnapshot();
      EXPECT_EQ(snapshot.task, "inner");
      EXPECT_EQ(snapshot.done, 1u);
      EXPECT_EQ(snapshot.total, 0u);
    }
    const host::ProgressSnapshot ended = host::lastEndedProgress();
    EXPECT_EQ(ended.task, "inner");
    EXPECT_EQ(ended.done, 1u);
    host::advanceProgress(2);
    const host::ProgressSnapshot snapshot = host::progressSnapshot();
    EXPECT_EQ(snapshot.task, "outer");
    EXPECT_EQ(snapshot.done, 6u);
    EXPECT_EQ(snapshot.total, 10u);
  }
  EXPECT_EQ(host::progressSnapshot().task, "");
  const host::ProgressSnapshot ended = host::lastEndedProgress();
  EXPECT_EQ(ended.task, "outer");
  EXPECT_EQ(ended.done, 6u);
  EXPECT_EQ(ended.total, 10u);
}

TEST_F(GraphTest, DirtyFlowsDownstreamAndPullsUpstream) {
  MObject up = makeToy();
  MObject down = makeToy();
  ASSERT_TRUE(connect(plug(up, "sum"), plug(down, "inputA")));
  EXPECT_TRUE(plug(down, "inputA").isDestination());
  EXPECT_TRUE(plug(up, "sum").isSource());
  EXPECT_EQ(plug(down, "inputA").source(), plug(up, "sum"));

  // The upstream sum, 1 + 2 = 3, replaces the downstream inputA default of 1, and the downstream
  // inputB adds its 2.
  EXPECT_EQ(plug(down, "sum").asInt(), 3 + 2);
  EXPECT_EQ(toy(up).computes["sum"], 1);
  EXPECT_EQ(toy(down).computes["sum"], 1);
  // Both nodes are pulled clean so that the dirty sets below come from the next edit alone. This
  // pull is also the single upstream compute of product that is counted further down.
  pullEverything(up);
  pullEverything(down);

  ASSERT_TRUE(plug(up, "inputB").setValue(20));
  EXPECT_EQ(dirtyPlugs(up), (std::set<std::string>{"sum", "product", "lazy", "unhandled"}));
  // The dirt enters through the connected inputA and goes on to what inputA affects. The
  // downstream lazy and tripleSum stay clean, as they depend on other inputs.
  EXPECT_EQ(dirtyPlugs(down), (std::set<std::string>{"inputA", "sum", "product", "outPoints",
                                                     "outBlob", "unhandled"}));
  EXPECT_EQ(plug(down, "sum").asInt(), 21 + 2);
  EXPECT_EQ(plug(down, "inputA").asInt(), 21);
  EXPECT_EQ(toy(up).computes["sum"], 2);
  EXPECT_EQ(toy(down).computes["sum"], 2);
  EXPECT_EQ(toy(up).computes["product"], 1);  // upstream only what was needed

  // The source's value is clamped into the destination's hard limits.
  ASSERT_TRUE(plug(up, "inputB").setValue(500));
  // The upstream sum is 1 + 500 = 501, as inputB has no maximum, and the maximum of the downstream
  // inputA cuts it to 100.
  EXPECT_EQ(plug(down, "inputA").asInt(), 100);
}

// ---- data across connections

TEST_F(GraphTest, ConnectionSharesThePointArrayUntilOneSideWrites) {
  MObject up = makeToy();
  MObject down = makeToy();
  ASSERT_TRUE(plug(up, "points").setValue(pointData({{1, 0, 0}, {0, 1, 0}})));
  ASSERT_TRUE(connect(plug(up, "outPoints"), plug(down, "points")));

  const MObject upOut = plug(up, "outPoints").asMObject();
  const MObject downIn = plug(down, "points").asMObject();
  ASSERT_EQ(upOut.apiType(), MFn::kPointArrayData);
  ASSERT_EQ(downIn.apiType(), MFn::kPointArrayData);
  EXPECT_NE(upOut, downIn);
  const MPointArray expected{{1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
  EXPECT_EQ(MFnPointArrayData(upOut).array(), expected);
  EXPECT_EQ(MFnPointArrayData(downIn).array(), expected);
  // Two data objects, one storage, until a side writes.
  const auto shared = [&] {
    // Looks at the two data objects through the handles taken above and not through the plugs, so
    // the check itself does not evaluate anything.
    return MFnPointArrayData(upOut).array().sharesStorageWith(MFnPointArrayData(downIn).array());
  };
  EXPECT_TRUE(shared());
  // Filling the source's array does not reach the destination's.
  MFnPointArrayData(upOut).array().append(MPoint(9, 9, 9));
  EXPECT_FALSE(shared());
  EXPECT_EQ(MFnPointArrayData(downIn).length(), 3u);
  // The three points that came through the connection, plus the one the downstream compute
  // appends.
  EXPECT_EQ(MFnPointArrayData(plug(down, "outPoints").asMObject()).length(), 4u);

  // The output is refilled in place: the same data object after a recompute.
  ASSERT_TRUE(plug(up, "inputA").setValue(2));
  EXPECT_EQ(plug(up, "outPoints").asMObject(), upOut);
  // The handle taken before the edit sees the new result. The compute starts again from the two
  // input points, so the point appended by hand above is gone and index 2 is the new (a, a, a).
  EXPECT_EQ(MFnPointArrayData(upOut).array()[2], MPoint(2, 2, 2));
  EXPECT_EQ(MFnPointArrayData(plug(down, "points").asMObject()).array()[2], MPoint(2, 2, 2));
}

TEST_F(GraphTest, ConnectionCopiesPluginDataThroughItsCopy) {
  MObject up = makeToy();
  MObject down = makeToy();
  ASSERT_TRUE(plug(up, "inputA").setValue(42));
  ASSERT_TRUE(connect(plug(up, "outBlob"), plug(down, "blob")));
  // Taken after connecting and before either side is read, so that the count covers the two reads
  // below and not copies made by earlier tests.
  const int copiesBefore = ToyData::copies;
  MFnPluginData source(plug(up, "outBlob").asMObject());
  MFnPluginData destination(plug(down, "blob").asMObject());
  ASSERT_NE(source.data(), nullptr);
  ASSERT_NE(destination.data(), nullptr);
  EXPECT_NE(source.data(), destination.data());
  EXPECT_EQ(destination.typeId(), MTypeId(kToyDataId));
  EXPECT_EQ(static_cast<ToyData*>(destination.data())->value, 42);
  // Exactly one copy, made for the destination. Creating the source's object adds none, as compute
  // stores the object it made itself.
  EXPECT_EQ(ToyData::copies, copiesBefore + 1);
}

TEST_F(GraphTest, DataObjectsAndHandles) {
  // The array of a point-array data object is the object's own storage.
  MFnPointArrayData fn;
  MObject data = fn.create();
  fn.array().append(MPoint(1, 2, 3));
  EXPECT_EQ(MFnPointArrayData(data).length(), 1u);
  MStatus status;
  MFnPointArrayData detached;
  // A function set with no object attached gives an empty array and a failed status, so the length
  // alone does not tell it from an attached empty array.
  EXPECT_EQ(detached.array(&status).length(), 0u);
  EXPECT_FALSE(status);

  // Plug-in data: made only for a registered type, and kept alive by its function set.
  MFnPluginData plugin;
  EXPECT_TRUE(plugin.create(MTypeId(0x7e0aa), &status).isNull());
  EXPECT_NE(status.errorString().str().find("0x7e0aa"), std::string::npos) << status;
  plugin.create(MTypeId(kToyDataId), &status);  // the returned handle is dropped
  ASSERT_TRUE(status);
  ASSERT_NE(plugin.data(), nullptr);
  EXPECT_EQ(plugin.data()->name(), "GraphToyData");
  EXPECT_EQ(plugin.object().apiType(), MFn::kPluginData);

  // A plug-in output holds nothing until compute stores an object with set().
  MObject node = makeToy();
  // Gives the test the node's data block outside a compute, so that handles can be tried directly.
  MDataBlock block = toy(node).forceCache();
  EXPECT_EQ(block.outputValue(Toy::outBlob).asPluginData(), nullptr);
  // points holds point array data, so storing plug-in data there is refused. The same object is
  // accepted by outBlob, which then returns that very object and not a copy.
  EXPECT_EQ(block.outputValue(Toy::points).set(MObject(plugin.object())).statusCode(),
            MStatus::kInvalidParameter);
  EXPECT_TRUE(block.outputValue(Toy::outBlob).set(plugin.object()));
  EXPECT_EQ(block.outputValue(Toy::outBlob).asPluginData(), plugin.data());
  // inputValue evaluates; outputValue does not.
  EXPECT_FALSE(block.isClean(Toy::sum));
  block.outputValue(Toy::sum);
  EXPECT_FALSE(block.isClean(Toy::sum));
  EXPECT_EQ(block.inputValue(Toy::sum, &status).asInt(), 3);
  EXPECT_TRUE(status);
  EXPECT_TRUE(block.isClean(Toy::sum));
  // A handle read as another numeric kind converts the value.
  EXPECT_EQ(block.inputValue(Toy::scale).asInt(), 2);
  EXPECT_EQ(block.inputValue(Toy::scale).asDouble(), 1.5);
}

// ---- editing the graph

TEST_F(GraphTest, DeletingANodeBreaksItsConnections) {
  MObject up = makeToy();
  MObject down = makeToy();
  ASSERT_TRUE(plug(up, "inputA").setValue(10));
  ASSERT_TRUE(connect(plug(up, "sum"), plug(down, "inputA")));
  // Upstream 10 + 2 = 12 arrives at inputA, and the downstream inputB makes it 14. The pull that
  // follows leaves inputA clean with 12, the value it has to keep when its source is deleted.
  EXPECT_EQ(plug(down, "sum").asInt(), 14);
  pullEverything(down);

  MDGModifier modifier;
  ASSERT_TRUE(modifier.deleteNode(up));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_FALSE(plug(down, "inputA").isConnected());
  EXPECT_EQ(plug(down, "inputA").asInt(), 12);  // the last value stays
  EXPECT_EQ(host::nodes(), std::vector<MObject>{down});
  MStatus status;
  // The handle to a deleted node may still be held, and using it must give an error that says why.
  MFnDependencyNode(up).findPlug("sum", &status);
  EXPECT_NE(status.errorString().str().find("was deleted"), std::string::npos) << status;
  EXPECT_FALSE(MPlug(up, Toy::sum).setValue(1));
  EXPECT_EQ(MFnDependencyNode(up).userNode(), nullptr);
}

TEST_F(GraphTest, ModifierStopsAtTheFirstFailure) {
  MObject node = makeToy();
  MObject other = makeToy();
  MDGModifier modifier;
  ASSERT_TRUE(modifier.renameNode(node, "first"));
  // Queuing the rename succeeds, since at this point node has not yet been renamed. The clash
  // appears when doIt carries out the queue in order.
  ASSERT_TRUE(modifier.renameNode(other, "first"));  // clashes when carried out
  ASSERT_TRUE(modifier.renameNode(other, "third"));
  const MStatus status = modifier.doIt();
  EXPECT_NE(status.errorString().str().find("another node has that name"), std::string::npos)
      << status;
  // The rename done before the failure stays in place, and the one queued after it is not carried
  // out.
  EXPECT_EQ(MFnDependencyNode(node).name(), "first");
  EXPECT_EQ(MFnDependencyNode(other).name(), "graphToy2");
  EXPECT_TRUE(modifier.doIt());  // the queue was emptied
}

// ---- registry

TEST_F(GraphTest, DeregisteringTypesRemovesTheirNodesAndData) {
  MObject module = host::createStaticPlugin("graphTestShort");
  MFnPlugin plugin(module);
  ASSERT_TRUE(plugin.registerData("ShortData", MTypeId(0x7e0e1), &ToyData::creator));
  // Registered without an initialize function. Passing Toy::initialize would overwrite the static
  // attribute handles that the GraphToy type is using.
  ASSERT_TRUE(plugin.registerNode("ShortToy", MTypeId(0x7e0e2), &Toy::creator, nullptr));
  MDGModifier modifier;
  MObject shortNode = modifier.createNode("ShortToy");
  ASSERT_FALSE(shortNode.isNull());
  // Held on purpose across the deregistration: the function set normally keeps its data alive, but
  // removing the type must release the object anyway.
  MFnPluginData held;
  held.create(MTypeId(0x7e0e1));
  ASSERT_NE(held.data(), nullptr);

  // The node type goes first and takes its nodes with it. shortNode was the only node in the
  // scene, so none may be left below.
  ASSERT_TRUE(plugin.deregisterNode(MTypeId(0x7e0e2)));
  ASSERT_TRUE(plugin.deregisterData(MTypeId(0x7e0e1)));
  EXPECT_TRUE(host::nodes().empty());
  EXPECT_EQ(MFnDependencyNode(shortNode).userNode(), nullptr);
  MStatus status;
  EXPECT_EQ(held.data(&status), nullptr);  // released with its type
  EXPECT_FALSE(status);
  EXPECT_TRUE(modifier.createNode("ShortToy").isNull());
  EXPECT_TRUE(host::releaseStaticPlugin("graphTestShort"));
}

// ---- built-in mesh node

TEST_F(GraphTest, BuiltInMeshHandsOnADuplicateOfItsInput) {
  host::initialize();  // again: no effect
  MDGModifier modifier;
  MStatus status;
  MObject mesh = modifier.createNode("mesh", &status);
  ASSERT_TRUE(status) << status;
  EXPECT_EQ(mesh.apiType(), MFn::kMesh);
  EXPECT_EQ(MFnDependencyNode(mesh).userNode(), nullptr);
  EXPECT_EQ(host::declaredAffects("mesh"),
            (std::vector<std::pair<MString, MString>>{{"inMesh", "worldMesh"}}));
  MFnTypedAttribute in(MFnDependencyNode(mesh).attribute("inMesh"));
  MFnTypedAttribute world(MFnDependencyNode(mesh).attribute("worldMesh"));
  EXPECT_EQ(in.attrType(), MFnData::kMesh);
  EXPECT_TRUE(in.isWritable());
  EXPECT_TRUE(in.isStorable());
  EXPECT_EQ(world.attrType(), MFnData::kMesh);
  EXPECT_FALSE(world.isWritable());

  MPlug worldMesh = MFnDependencyNode(mesh).findPlug("worldMesh");
  // An empty result with a successful status: a mesh without input is not an error.
  EXPECT_TRUE(worldMesh.asMObject(&status).isNull());  // no input: no mesh
  EXPECT_TRUE(status) << status;
  MFnMeshData data;
  MObject input = data.create();
  ASSERT_TRUE(MFnDependencyNode(mesh).findPlug("inMesh").setValue(input));
  EXPECT_TRUE(worldMesh.isDirty());
  const MObject output = worldMesh.asMObject(&status);
  ASSERT_TRUE(status) << status;
  EXPECT_EQ(output.apiType(), MFn::kMeshData);
  EXPECT_NE(output, input);
  // Compared with the data the node holds as well as with the handle passed in, so the check
  // stands whether or not setValue keeps the same object.
  EXPECT_NE(output, MFnDependencyNode(mesh).findPlug("inMesh").asMObject());
}

// ---- status values and printing

TEST(StatusTest, ErrorStringPerrorAndPrinting) {
  EXPECT_EQ(MStatus(MStatus::kFailure).errorString(), "Unexpected Internal Failure");
  EXPECT_EQ(MStatus(MStatus::kUnknownParameter).errorString(), "Unknown Parameter");
  // A message given by the caller replaces the standard text of the code.
  EXPECT_EQ(MStatus(MStatus::kFailure, "it broke").errorString(), "it broke");
  EXPECT_TRUE(MStatus());
  EXPECT_FALSE(MStatus(MStatus::kUnknownParameter));
  EXPECT_EQ(MStatus(MStatus::kUnknownParameter), MStatus::kUnknownParameter);

  testing::internal::CaptureStderr();
  MStatus(MStatus::kFailure).perror("registerShape");
  MStatus(MStatus::kInvalidParameter, "bad input").perror(MString("step"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "registerShape: Unexpected Internal Failure\nstep: bad input\n");

  std::ostringstream text;
  text << MTypeId(0x83100) << ' ' << MString("name") << ' ' << MStatus(MStatus::kNotFound);
  EXPECT_EQ(text.str(), "0x83100 name Not Found");
  // The type id is printed in hexadecimal. The stream must be back in decimal afterwards, or later
  // numbers would print in base 16.
  EXPECT_EQ(text.flags() & std::ios::basefield, std::ios::dec);
}

// ---- the C runtime generator

TEST(CrtTest, RandRepeatsPerSeedOverThePlatformRangeAndTimeCanBePinned) {
  auto draws = [](unsigned int seed) {
    crt::srand(seed);
    std::vector<int> values(64);
    for (int& v : values) v = crt::rand();
    return values;
  };
  EXPECT_EQ(draws(1), draws(1));
  EXPECT_EQ(draws(12345), draws(12345));
  EXPECT_NE(draws(1), draws(2));

  crt::srand(7);
  // Both start at the opposite end of the range, so the first draws replace them.
  int lowest = crt::kRandMax, highest = 0;
  double total = 0;
  // The mean of 16383.5 used below is that of 0 to 32767, which is 32768 values. 2^20 draws give
  // each about 32 hits, so missing either end is very unlikely, and the fixed seed makes the
  // outcome the same on each run.
  const int n = 1 << 20;
  for (int i = 0; i < n; ++i) {
    const int value = crt::rand();
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
    total += value;
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, crt::kRandMax);
  // The mean of 2^20 uniform draws lies within a few standard errors (9.2) of 16383.5.
  EXPECT_NEAR(total / n, 16383.5, 50.0);

  crt::pinTime(1234567);
  std::time_t out = 0;
  EXPECT_EQ(crt::time(&out), 1234567);
  EXPECT_EQ(out, 1234567);
  // Goes back to the real clock, so that the pinned time does not reach tests that run later.
  crt::pinTime(std::nullopt);
  // The two clocks are read one after the other, and the second may change in between. The margin
  // of 1 allows for that.
  EXPECT_GE(crt::time(nullptr), std::time(nullptr) - 1);
}


// A process that never seeds draws as after srand(1), as C's rand does. The test runs itself
// again as a fresh process (this executable, this test alone), whose only draws are the first
// ones; MESHFILL_CRT_FIRST_DRAWS names the file that process writes them to.
TEST(CrtTest, AProcessThatNeverSeedsDrawsAsAfterSrandOne) {
  constexpr int kDraws = 16;
  // The branch taken by the second process. It must return before the rest of the test: going on
  // would start yet another process, and a srand before the draws would defeat the purpose.
  if (const char* path = std::getenv("MESHFILL_CRT_FIRST_DRAWS")) {
    std::ofstream out(path);
    for (int i = 0; i < kDraws; ++i) out << crt::rand() << '\n';
    return;
  }
  // The process id in the name keeps runs going on at the same time from sharing a file.
  const std::string path = ::testing::TempDir() + "crt-first-draws-" + std::to_string(::getpid());
  // The fork alone would not do, because the child inherits the generator state left by earlier
  // tests. The exec below starts the program afresh.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves this block either through exec or through _exit(127), so it does not go on to
  // run the parent's tests. The filter spells out this test's name and has to change with it.
  if (child == 0) {
    ::setenv("MESHFILL_CRT_FIRST_DRAWS", path.c_str(), 1);
    // Takes the child's standard output, so that its test report does not mix with the parent's.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl("/proc/self/exe", "host_tests",
            "--gtest_filter=CrtTest.AProcessThatNeverSeedsDrawsAsAfterSrandOne",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // The file is complete once the child has ended, so the wait must come before the read. Exit
  // status 0 says that the child's test passed; 127 would mean that exec failed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(path);
  std::vector<int> first;
  // Stops at the end of the file. If the file is absent or too short, first has fewer than kDraws
  // values and the comparison at the end fails.
  for (int value; in >> value;) first.push_back(value);
  std::remove(path.c_str());
  // Seeded after the child is done, in the parent alone, so this call has no effect on the draws
  // under test.
  crt::srand(1);
  std::vector<int> afterSrandOne(kDraws);
  for (int& v : afterSrandOne) v = crt::rand();
  EXPECT_EQ(first, afterSrandOne);
}
}  // namespace
