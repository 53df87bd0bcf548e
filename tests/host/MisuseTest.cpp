// Misuse of the host: every refused call fails with a status code and a message that names
// what was refused, and changes nothing; values outside hard limits are clamped instead. One
// table per family: graph edits, values set on plugs, the registry and the loader, and
// computes that break their contract.
//
//   MisuseToy   count ──> total, lazy, unhandled, failing, selfish
//               points ──> outPoints
//               resolution (3 ints, 1..32), scale (double, >= 0), weight (double), mesh,
//               secret (not readable)
//
//   count is an int limited to 1..500; total is count; lazy returns success without setting
//   its plug clean; unhandled answers "unknown parameter"; failing returns a failure; selfish
//   reads its own value.
//
//   BareToy     input ──> output   (no compute of its own: the base class's)

#include "HostTestSupport.h"
#include "TempDir.h"

#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MDataBlock.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Expected messages spell these ids out in hex, as in "0x7d001" and "0x7d002", so changing a
// constant means changing those strings too. The registry cases take their unused ids from 0x7d0ee
// and 0x7d0f1 to 0x7d0f7, and BareToy uses 0x7d020; a new id must stay clear of all of these.
constexpr unsigned int kToyId = 0x7d001;
constexpr unsigned int kToyDataId = 0x7d002;
constexpr unsigned int kOtherDataId = 0x7d003;
// Names both the static module that owns the toy types and, through fixture(), a file to load, so
// that the loader can be asked for a module whose name the program already uses. Messages quote
// the name as well.
const char* const kModule = "misuseTest";

using hosttest::connect;
using hosttest::contains;
using hosttest::fixture;
using hosttest::int3Data;
using hosttest::plug;

// Only the type id and name matter here: the refused blob connection reports both. No test puts a
// value of this type on a plug, so copy has nothing to do.
class MisuseData final : public MPxData {
public:
  static void* creator() { return new MisuseData; }
  void copy(const MPxData& /*source*/) override {}
  MTypeId typeId() const override { return MTypeId(kToyDataId); }
  MString name() const override { return "MisuseData"; }
};

// A second plug-in data type: the host must not hand one type's data to the other's attribute.
class MisuseOtherData final : public MPxData {
public:
  static void* creator() { return new MisuseOtherData; }
  void copy(const MPxData& /*source*/) override {}
  MTypeId typeId() const override { return MTypeId(kOtherDataId); }
  MString name() const override { return "MisuseOtherData"; }
};

// The attributes are static and shared by all toys, while the compute counter belongs to one node.
// Apart from total and outPoints, which compute properly, each output stands for one way a compute
// can go wrong.
class MisuseToy final : public MPxNode {
public:
  static void* creator() { return new MisuseToy; }

  // Works in three stages whose order matters: create the attributes, add them to the type, then
  // declare which input affects which output. The host refuses a dependency on an attribute that
  // was not added to the type being initialized, as the ForeignToy case shows. Any failed status
  // ends the registration early.
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MFnTypedAttribute typed;
    MStatus status;
    count = numeric.create("count", "c", MFnNumericData::kInt, 10.0, &status);
    if (!status) return status;
    // The function set works on the attribute it created last, so limits and flags must be set
    // before the next create call. Moved below the creation of resolution, these two lines would
    // limit resolution and leave count unbounded.
    numeric.setMin(1.0);
    numeric.setMax(500.0);
    // The single default fills all three components, which is why an untouched resolution reads
    // back as {16, 16, 16}. The limits below likewise hold for each component.
    resolution = numeric.create("resolution", "r", MFnNumericData::k3Int, 16.0, &status);
    if (!status) return status;
    numeric.setMin(1.0);
    numeric.setMax(32.0);
    scale = numeric.create("scale", "sl", MFnNumericData::kDouble, 1.0, &status);
    if (!status) return status;
    // There is a minimum and deliberately no maximum: -7 reads back as 0, while 1e9 passes
    // unchanged.
    numeric.setMin(0.0);
    // Without limits, weight can hold 1e4 or NaN, so a value out of range for count reaches it
    // through a connection and not through setValue.
    weight = numeric.create("weight", "w", MFnNumericData::kDouble, 1.0, &status);
    if (!status) return status;
    secret = numeric.create("secret", "se", MFnNumericData::kInt, 7.0, &status);
    if (!status) return status;
    // It stays writable, so a connection out of secret can be refused only for being unreadable;
    // its int type would fit count.
    numeric.setReadable(false);
    MFnPointArrayData pointData;
    // The default is an empty array and not a null object, so a test can read points after a
    // refused edit and check that its length is still 0.
    points = typed.create("points", "pt", MFnData::kPointArray, pointData.create(), &status);
    if (!status) return status;
    mesh = typed.create("mesh", "m", MFnData::kMesh, MObject::kNullObj, &status);
    if (!status) return status;
    blob = typed.create("blob", "bl", MTypeId(kToyDataId), MObject::kNullObj, &status);
    if (!status) return status;
    otherBlob = typed.create("otherBlob", "ob", MTypeId(kOtherDataId), MObject::kNullObj, &status);
    if (!status) return status;

    // The two arrays are matched by index: a new output goes at the same position in both. The
    // same list of outputs is used again below to declare the dependencies on count.
    MObject* outputs[] = {&total, &lazy, &unhandled, &failing, &selfish};
    const char* names[][2] = {{"total", "t"}, {"lazy", "lz"}, {"unhandled", "u"},
                              {"failing", "f"}, {"selfish", "sf"}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
      *outputs[i] = numeric.create(names[i][0], names[i][1], MFnNumericData::kInt, 0.0, &status);
      if (!status) return status;
      numeric.setWritable(false);
    }
    outPoints = typed.create("outPoints", "op", MFnData::kPointArray, pointData.create(), &status);
    if (!status) return status;
    typed.setWritable(false);

    // A new attribute has to be listed here as well as created. Every attribute is added before
    // the first attributeAffects call below, because both ends of a dependency must already belong
    // to the type.
    for (const MObject* attribute : {&count, &resolution, &scale, &weight, &secret, &points, &mesh, &total,
                                     &lazy, &unhandled, &failing, &selfish, &outPoints, &blob,
                                     &otherBlob})
      if (MStatus added = addAttribute(*attribute); !added) return added;
    // These declarations make an edit of count dirty all five int outputs, and let the host see
    // that total to count on one node would be a cycle. Nothing declares that selfish affects
    // itself, so that cycle comes to light only when it is evaluated.
    for (const MObject* output : outputs)
      if (MStatus declared = attributeAffects(count, *output); !declared) return declared;
    return attributeAffects(points, outPoints);
  }

  // Only a branch that falls through to the end reaches setClean. The others return early, either
  // with a failure or, for lazy, with a success that leaves the plug unmarked.
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    // Counted before any branch, so calls that fail or are not handled count too. The contract
    // test relies on this to tell a repeated compute from a cached result.
    ++computes[MFnAttribute(plug.attribute()).name().str()];
    MStatus status;
    if (plug == total || plug == lazy) {
      // A failed pull of count comes back through status and is returned as it is. That is how an
      // error in an upstream node keeps its code and message on the way to whoever reads total.
      const int c = block.inputValue(count, &status).asInt();
      if (!status) return status;
      block.outputValue(plug).set(c);
      // The value was already written, so a reader still gets the right number; only the setClean
      // call at the end is skipped.
      if (plug == lazy) return MStatus::kSuccess;  // breaks the contract: not set clean
    } else if (plug == outPoints) {
      MFnPointArrayData input(block.inputValue(points).data());
      MFnPointArrayData output(block.outputValue(outPoints).data());
      output.array() = input.array();
    } else if (plug == failing) {
      return MStatus(MStatus::kFailure, "the toy cannot compute failing");
    } else if (plug == selfish) {
      // Reads the plug that is being computed. The host answers with a failure about a cycle and
      // does not enter compute again: three outside reads give exactly three calls. The lines
      // after the status check are therefore not reached in these tests.
      const int own = block.inputValue(selfish, &status).asInt();
      if (!status) return status;
      block.outputValue(selfish).set(own + 1);
    } else {
      return MStatus::kUnknownParameter;
    }
    return block.setClean(plug);
  }

  // Keyed by the attribute's long name, such as "lazy", which is also what the contract table uses
  // to look counts up. A new node starts with an empty map.
  std::map<std::string, int> computes;

  static inline MObject count, resolution, scale, weight, secret, points, mesh, total, lazy, unhandled,
      failing, selfish, outPoints, blob, otherBlob;
};

// Two toys, "misuseToy1" (a) and "misuseToy2" (b).
struct Toys {
  MObject a, b;
};

// The types are registered once for the whole suite, whereas nodes and loaded modules last for one
// test at most. A test must therefore leave the misuseTest module and its types as it found them.
class MisuseTest : public testing::Test {
protected:
  // The module object made here owns everything registered through the plugin, under the name that
  // refusals quote as module "misuseTest". An ASSERT that fails returns at once, so the later
  // types would stay unregistered.
  static void SetUpTestSuite() {
    host::initialize();
    MObject module = host::createStaticPlugin(kModule);
    MFnPlugin plugin(module, "meshfill tests", "1.0");
    ASSERT_TRUE(plugin.registerData("MisuseData", MTypeId(kToyDataId), &MisuseData::creator));
    ASSERT_TRUE(plugin.registerData("MisuseOtherData", MTypeId(kOtherDataId),
                                    &MisuseOtherData::creator));
    const MStatus status = plugin.registerNode("MisuseToy", MTypeId(kToyId), &MisuseToy::creator,
                                               &MisuseToy::initialize);
    ASSERT_TRUE(status) << status;
  }
  static void TearDownTestSuite() { EXPECT_TRUE(host::releaseStaticPlugin(kModule)); }
  void TearDown() override { clearAll(); }

  // Deletes every node and unloads every module loaded from a file.
  static void clearAll() {
    // Nodes go before modules, so that none is left whose type belongs to a module about to be
    // unloaded. The host refuses to unload the program's own modules, so MisuseToy outlives this
    // call.
    host::clearScene();
    testing::internal::CaptureStderr();  // a fixture module says it is unloaded
    for (const MString& name : host::loadedPlugins()) host::unloadPlugin(name);
    testing::internal::GetCapturedStderr();
  }

  // Needs a scene without toys: the names are numbered by the host, and the expected messages
  // quote misuseToy1 and misuseToy2. That is why the loops over cases clear the scene at the end
  // of each round. The braces evaluate left to right, so a is created first. The nodes exist as
  // soon as createNode returns, without a doIt.
  static Toys makeToys() {
    MDGModifier modifier;
    Toys toys{modifier.createNode("MisuseToy"), modifier.createNode("MisuseToy")};
    EXPECT_EQ(MFnDependencyNode(toys.a).name(), "misuseToy1");
    EXPECT_EQ(MFnDependencyNode(toys.b).name(), "misuseToy2");
    return toys;
  }
  // The node must be a MisuseToy, because the result of the cast is dereferenced directly.
  static MisuseToy& toy(const MObject& node) {
    return *dynamic_cast<MisuseToy*>(MFnDependencyNode(node).userNode());
  }
  // Every connection into the toys, as "destination <- source".
  static std::vector<std::string> connections(const Toys& toys) {
    // Looks only at destinations. An input takes at most one source, so each connection is found
    // once, for example as "misuseToy2.count <- misuseToy1.total". Nodes and attributes are walked
    // in a fixed order, so two lists can be compared directly.
    std::vector<std::string> found;
    for (const MObject& node : {toys.a, toys.b}) {
      MFnDependencyNode fn(node);
      for (unsigned int i = 0; i < fn.attributeCount(); ++i) {
        MPlug p(node, fn.attribute(i));
        if (p.isDestination()) found.push_back(p.name().str() + " <- " + p.source().name().str());
      }
    }
    return found;
  }
  // Gives one element for a plain number and three for a 3-int plug, all as double, so one type of
  // expected value serves every attribute. Reading the object first evaluates the plug and shows
  // both its status and its numeric type.
  static std::vector<double> read(const MPlug& p) {
    MStatus status;
    MObject value = p.asMObject(&status);
    EXPECT_TRUE(status) << status;
    MFnNumericData fn(value);
    if (fn.numericType() == MFnNumericData::k3Int) {
      int x = 0, y = 0, z = 0;
      EXPECT_TRUE(fn.getData(x, y, z));
      return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
    }
    return {p.asDouble()};
  }
};

// ---- graph edits: connections refused

TEST_F(MisuseTest, RefusedConnectionsFailWithTheirReasonAndChangeNothing) {
  using Edit = std::function<MStatus(const Toys&)>;
  // A null setup means the case starts from two unconnected toys. The message need only be part of
  // the reported text, so some rows give the whole sentence and others just the reason.
  struct Case {
    const char* name;
    Edit setup;  // connections made first, which must succeed
    Edit edit;
    MStatus::MStatusCode code;
    const char* message;
  };
  // The source is always on the first toy and the destination on the second, so an edit within one
  // node or back to the first needs its own lambda. The names are captured as pointers, so pass
  // string literals.
  auto link = [](const char* from, const char* to) {
    return [=](const Toys& t) { return connect(plug(t.a, from), plug(t.b, to)); };
  };
  // In the cycle across nodes, setup connects misuseToy1.total to misuseToy2.count. Since lazy
  // depends on count, misuseToy2.lazy already depends on misuseToy1.count, and connecting it back
  // there would close the loop. Types match in the cycle rows, so the type check cannot be what
  // refuses them.
  const Case cases[] = {
      {"int into a point array", nullptr, link("total", "points"), MStatus::kInvalidParameter,
       "connect misuseToy1.total to misuseToy2.points: the source holds int, the destination "
       "point array data"},
      {"one int into three", nullptr, link("total", "resolution"), MStatus::kInvalidParameter,
       "the source holds int, the destination 3 ints"},
      {"point array into a mesh", nullptr, link("outPoints", "mesh"), MStatus::kInvalidParameter,
       "the source holds point array data, the destination mesh data"},
      {"one plug-in data type into another's", nullptr, link("blob", "otherBlob"),
       MStatus::kInvalidParameter,
       "connect misuseToy1.blob to misuseToy2.otherBlob: the source holds plug-in data 0x7d002 "
       "(MisuseData), the destination plug-in data 0x7d003 (MisuseOtherData)"},
      {"into a non-writable attribute", nullptr, link("count", "total"),
       MStatus::kInvalidParameter,
       "connect misuseToy1.count to misuseToy2.total: the destination is not writable"},
      {"out of a non-readable attribute", nullptr, link("secret", "count"),
       MStatus::kInvalidParameter,
       "connect misuseToy1.secret to misuseToy2.count: the source is not readable"},
      {"a plug to itself", nullptr,
       [](const Toys& t) { return connect(plug(t.a, "count"), plug(t.a, "count")); },
       MStatus::kInvalidParameter, "a plug to itself"},
      {"a cycle within a node", nullptr,
       [](const Toys& t) { return connect(plug(t.a, "total"), plug(t.a, "count")); },
       MStatus::kInvalidParameter,
       "connect misuseToy1.total to misuseToy1.count: it would make a cycle (misuseToy1.total "
       "depends on misuseToy1.count)"},
      {"a cycle across nodes", link("total", "count"),
       [](const Toys& t) { return connect(plug(t.b, "lazy"), plug(t.a, "count")); },
       MStatus::kInvalidParameter,
       "it would make a cycle (misuseToy2.lazy depends on misuseToy1.count)"},
      {"a second connection into one input", link("total", "count"), link("lazy", "count"),
       MStatus::kInvalidParameter,
       "connect misuseToy1.lazy to misuseToy2.count: the destination is connected from "
       "misuseToy1.total"},
      {"the same connection twice", link("total", "count"), link("total", "count"),
       MStatus::kInvalidParameter, "the destination is connected from misuseToy1.total"},
      {"disconnecting what is not connected", nullptr,
       [](const Toys& t) {
         MDGModifier modifier;
         // Queuing the disconnection succeeds; it is doIt that finds the plugs unconnected. The
         // null plug below, by contrast, is refused by connect itself, before any doIt.
         EXPECT_TRUE(modifier.disconnect(plug(t.a, "total"), plug(t.b, "count")));
         return modifier.doIt();
       },
       MStatus::kInvalidParameter,
       "disconnect misuseToy1.total from misuseToy2.count: they are not connected"},
      {"from the null plug", nullptr,
       [](const Toys& t) {
         MDGModifier modifier;
         return modifier.connect(MPlug(), plug(t.b, "count"));
       },
       MStatus::kInvalidParameter, "connect: the null object is not a node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Toys toys = makeToys();
    if (c.setup) {
      ASSERT_TRUE(c.setup(toys));
    }
    // Taken after setup, so the connection made there must also survive the refused edit.
    const std::vector<std::string> before = connections(toys);
    const MStatus status = c.edit(toys);
    EXPECT_EQ(status.statusCode(), c.code) << status;
    EXPECT_TRUE(contains(status, c.message)) << status;
    EXPECT_EQ(connections(toys), before);
    // The graph still evaluates: no loop was made.
    MStatus pulled;
    plug(toys.a, "total").asInt(&pulled);
    EXPECT_TRUE(pulled) << pulled;
    plug(toys.b, "total").asInt(&pulled);
    EXPECT_TRUE(pulled) << pulled;
    host::clearScene();
  }
}

// ---- values set on plugs: refused, or clamped into the hard limits

TEST_F(MisuseTest, SetValuesAreRefusedOrClampedIntoTheHardLimits) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The set function gets the plug named by attribute but may act on another one, such as points.
  // The plug named by attribute is read back in either case, and on a failure it must still show
  // its default.
  struct Case {
    const char* name;
    const char* attribute;  // of misuseToy1, read back afterwards
    std::function<MStatus(MPlug&, const Toys&)> set;
    MStatus::MStatusCode code;
    const char* message;          // failures
    std::vector<double> expected;  // the value read back; for a failure, the default
  };
  const std::vector<double> kCount = {10}, kResolution = {16, 16, 16};
  // The two helpers differ only in the setValue overload they choose. An int is reported as "the
  // integer 3", while a double on an int attribute is rounded, so 7.6 becomes 8.
  auto number = [](double v) { return [=](MPlug& p, const Toys&) { return p.setValue(v); }; };
  auto integer = [](int v) { return [=](MPlug& p, const Toys&) { return p.setValue(v); }; };
  // The value arrives across a connection from misuseToy2.weight, which takes any double.
  auto across = [](double v) {
    return [=](MPlug& p, const Toys& t) {
      EXPECT_TRUE(plug(t.b, "weight").setValue(v));
      // Setting weight succeeds with the raw value, and the status returned is that of the
      // connection. The limits of count apply when the value is pulled, so 1e4 reads back as 500.
      return connect(plug(t.b, "weight"), p);
    };
  };
  // Refusals come first, then clamping. For three ints each component is clamped by itself: (40,
  // -3, 12) with limits 1 to 32 gives (32, 1, 12). NaN compares false with both limits, so its
  // result is a choice that the table fixes: the minimum, 1, whether set directly or pulled
  // through a connection.
  const Case cases[] = {
      {"not writable", "total", integer(3), MStatus::kInvalidParameter,
       "cannot set misuseToy1.total: the attribute is not writable", {10}},
      {"driven by a connection", "count",
       [](MPlug& p, const Toys& t) {
         // misuseToy2.total is computed from that node's default count, 10, so the driven plug
         // also reads 10 and kCount is right here too.
         EXPECT_TRUE(connect(plug(t.b, "total"), p));
         return p.setValue(3);
       },
       MStatus::kInvalidParameter, "cannot set misuseToy1.count: it is connected from misuseToy2.total",
       kCount},
      {"one number on three", "resolution", integer(3), MStatus::kInvalidParameter,
       "cannot set misuseToy1.resolution to the integer 3: it holds 3 ints (set it with numeric "
       "data)",
       kResolution},
      {"a point array on a number", "count",
       [](MPlug& p, const Toys&) {
         MFnPointArrayData fn;
         return p.setValue(fn.create());
       },
       MStatus::kInvalidParameter,
       "cannot set misuseToy1.count to point array data: it holds int", kCount},
      {"a number on a point array", "count",
       [](MPlug&, const Toys& t) { return plug(t.a, "points").setValue(3); },
       MStatus::kInvalidParameter, "cannot set misuseToy1.points to the integer 3: it holds point "
       "array data", kCount},
      {"a mesh on a point array", "count",
       [](MPlug&, const Toys& t) {
         MFnMeshData fn;
         return plug(t.a, "points").setValue(fn.create());
       },
       MStatus::kInvalidParameter, "to mesh data: it holds point array data", kCount},
      {"an attribute of another type", "count",
       [](MPlug&, const Toys& t) {
         MFnNumericAttribute fn;
         // The attribute exists but was never added to a node type. Building a plug from it is
         // allowed; the refusal comes from setValue.
         return MPlug(t.a, fn.create("stray", "st", MFnNumericData::kInt)).setValue(1);
       },
       MStatus::kInvalidParameter, "setValue: \"stray\" is not an attribute of \"misuseToy1\"",
       kCount},
      {"the null plug", "count", [](MPlug&, const Toys&) { return MPlug().setValue(1); },
       MStatus::kInvalidParameter, "setValue: the null object is not a node", kCount},

      {"within the limits", "count", integer(50), MStatus::kSuccess, "", {50}},
      {"above the maximum", "count", integer(900), MStatus::kSuccess, "", {500}},
      {"below the minimum", "count", integer(-5), MStatus::kSuccess, "", {1}},
      {"a double is rounded", "count", number(7.6), MStatus::kSuccess, "", {8}},
      {"a double is clamped, then rounded", "count", number(500.6), MStatus::kSuccess, "", {500}},
      {"infinity", "count", number(kInf), MStatus::kSuccess, "", {500}},
      {"NaN takes the minimum", "count", number(kNaN), MStatus::kSuccess, "", {1}},
      {"three ints, per component", "resolution",
       [](MPlug& p, const Toys&) { return p.setValue(int3Data(40, -3, 12)); }, MStatus::kSuccess,
       "", {32, 1, 12}},
      {"a minimum only", "scale", number(-7.0), MStatus::kSuccess, "", {0}},
      {"no maximum", "scale", number(1e9), MStatus::kSuccess, "", {1e9}},
      {"across a connection", "count", across(1e4), MStatus::kSuccess, "", {500}},
      {"NaN across a connection", "count", across(kNaN), MStatus::kSuccess, "", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Toys toys = makeToys();
    MPlug target = plug(toys.a, c.attribute);
    const MStatus status = c.set(target, toys);
    EXPECT_EQ(status.statusCode(), c.code) << status;
    if (c.code != MStatus::kSuccess) {
      EXPECT_TRUE(contains(status, c.message)) << status;
      // These are checked after every refusal, whichever plug the case names, because several
      // cases aim at points while reading back count.
      EXPECT_EQ(read(plug(toys.a, "resolution")), kResolution);
      const MObject points = plug(toys.a, "points").asMObject();
      EXPECT_EQ(points.apiType(), MFn::kPointArrayData);
      EXPECT_EQ(MFnPointArrayData(points).length(), 0u);
    }
    EXPECT_EQ(read(target), c.expected);
    if (std::string(c.attribute) == "count") {
      // Pulling total after the edit shows that a clamped value also reaches dependents: setting
      // 900 must give 500 here, not 900 and not the old 10.
      EXPECT_EQ(plug(toys.a, "total").asInt(), c.expected[0]) << "total is computed from count";
    }
    host::clearScene();
  }
}

// ---- the registry and the loader

MStatus failingInitialize() { return MStatus(MStatus::kFailure, "no attributes today"); }
// Both attributes are valid and belong to MisuseToy, which is already registered. The type being
// initialized has added neither of them, and that alone is the reason for the refusal.
MStatus initializeWithForeignAffects() {
  return MPxNode::attributeAffects(MisuseToy::count, MisuseToy::total);
}

TEST_F(MisuseTest, RegistryAndLoaderRefuseWithTheirReason) {
  // A second static module gives the cases another owner, so they can try to take or remove what
  // misuseTest registered. It must end up owning no types.
  MObject module = host::createStaticPlugin("misuseTestExtra");
  MFnPlugin plugin(module);
  const std::string good = fixture("goodModule");
  // The same file under another name.
  const testfiles::TempDir dir;
  // The link has another file name, hence another module name, but leads to the same file. It
  // tells a check on the file apart from a check on the name. The directory object has to live
  // until the cases have run.
  const std::string alias = dir / "goodAlias.so";
  std::filesystem::create_symlink(good, alias);
  auto load = [](const std::string& path) {
    return [=] { return host::loadPlugin(MString(path)); };
  };
  // A failing ASSERT leaves only this lambda, not the test, and compiles only because the lambda
  // returns void.
  auto loadFirst = [&] { ASSERT_TRUE(host::loadPlugin(MString(good))); };
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<MStatus()> call;
    MStatus::MStatusCode code;
    // Owns its text, unlike the tables above, because the loader rows build their messages from
    // paths known only at run time.
    std::string message;
  };
  const Case cases[] = {
      {"a node of an unknown type", nullptr,
       [] {
         MStatus status;
         MDGModifier modifier;
         // createNode returns an object, so a refusal shows in two places: the null result and the
         // status argument.
         EXPECT_TRUE(modifier.createNode("NoSuchToy", &status).isNull());
         return status;
       },
       MStatus::kInvalidParameter, "createNode: no node type \"NoSuchToy\" is registered"},
      {"a node of an unknown type id", nullptr,
       [] {
         MStatus status;
         MDGModifier modifier;
         EXPECT_TRUE(modifier.createNode(MTypeId(0x7d0ee), &status).isNull());
         return status;
       },
       MStatus::kInvalidParameter, "createNode: no node type of id 0x7d0ee is registered"},
      {"a node type name twice", nullptr,
       [&] {
         // The id is unused, so only the name can clash. The next case turns this round, with a
         // new name and the id already taken.
         return plugin.registerNode("MisuseToy", MTypeId(0x7d0f1), &MisuseToy::creator, nullptr);
       },
       MStatus::kFailure,
       "registerNode \"MisuseToy\" (0x7d0f1): the name is taken by node type \"MisuseToy\" "
       "(0x7d001) of module \"misuseTest\""},
      {"a node type id twice", nullptr,
       [&] {
         return plugin.registerNode("OtherToy", MTypeId(kToyId), &MisuseToy::creator, nullptr);
       },
       MStatus::kFailure,
       "registerNode \"OtherToy\" (0x7d001): the id is taken by node type \"MisuseToy\" of "
       "module \"misuseTest\""},
      {"a shape's id twice", nullptr,
       [&] {
         // Shapes and plain nodes share one set of ids, so the id of a node type blocks a shape.
         // Both creators are given, which keeps this apart from the case that lacks a drawing
         // class.
         return plugin.registerShape("OtherShape", MTypeId(kToyId), &MisuseToy::creator, nullptr,
                                     &MisuseToy::creator);
       },
       MStatus::kFailure, "registerShape \"OtherShape\" (0x7d001): the id is taken"},
      {"a data type id twice", nullptr,
       [&] { return plugin.registerData("OtherData", MTypeId(kToyDataId), &MisuseData::creator); },
       MStatus::kFailure,
       "registerData \"OtherData\" (0x7d002): the id is taken by data type \"MisuseData\""},
      {"a data type named as a node type", nullptr,
       [&] { return plugin.registerData("MisuseToy", MTypeId(0x7d0f2), &MisuseData::creator); },
       MStatus::kFailure, "the name is taken by node type \"MisuseToy\""},
      {"a failing initialize", nullptr,
       [&] {
         // The reason that initialize returns is appended to the host's own text. The
         // half-registered type must then be gone, which the count of registered types confirms.
         return plugin.registerNode("BrokenToy", MTypeId(0x7d0f3), &MisuseToy::creator,
                                    &failingInitialize);
       },
       MStatus::kFailure,
       "registerNode \"BrokenToy\" (0x7d0f3): its initialize failed: no attributes today"},
      {"dependencies of another type's attributes", nullptr,
       [&] {
         return plugin.registerNode("ForeignToy", MTypeId(0x7d0f4), &MisuseToy::creator,
                                    &initializeWithForeignAffects);
       },
       MStatus::kInvalidParameter, "\"count\" is not an attribute added to it"},
      {"a shape without a drawing class", nullptr,
       [&] {
         return plugin.registerShape("Shapeless", MTypeId(0x7d0f5), &MisuseToy::creator, nullptr,
                                     nullptr);
       },
       MStatus::kInvalidParameter,
       "registerShape \"Shapeless\" (0x7d0f5): a shape needs a drawing-class creator"},
      {"an attribute added outside initialize", nullptr,
       [] { return MPxNode::addAttribute(MisuseToy::count); }, MStatus::kFailure,
       "only during a node type's initialize"},
      {"deregistering an unknown node type", nullptr,
       [&] { return plugin.deregisterNode(MTypeId(0x7d0f6)); }, MStatus::kFailure,
       "deregisterNode 0x7d0f6: no node type of that id is registered"},
      {"deregistering an unknown data type", nullptr,
       [&] { return plugin.deregisterData(MTypeId(0x7d0f7)); }, MStatus::kFailure,
       "deregisterData 0x7d0f7: no data type of that id is registered"},
      {"deregistering another module's node type", nullptr,
       [&] { return plugin.deregisterNode(MTypeId(kToyId)); }, MStatus::kFailure,
       "deregisterNode 0x7d001 (\"MisuseToy\"): registered by module \"misuseTest\", not by "
       "module \"misuseTestExtra\""},
      {"deregistering another module's data type", nullptr,
       [&] { return plugin.deregisterData(MTypeId(kToyDataId)); }, MStatus::kFailure,
       "registered by module \"misuseTest\", not by module \"misuseTestExtra\""},
      {"loading a module twice", loadFirst, load(good), MStatus::kFailure,
       "cannot load module \"goodModule\" (" + good +
           "): a module of that name is already loaded (from " + good + ")"},
      {"loading a module twice under another name", loadFirst, load(alias), MStatus::kFailure,
       "cannot load module \"goodAlias\" (" + alias +
           "): the same file is already loaded as module \"goodModule\" (from " + good + ")"}, 
      {"loading a module named as one of the program's", nullptr, load(fixture(kModule)),
       MStatus::kFailure, "the program has registered a module of that name"},
      {"unloading a module that is not loaded", nullptr,
       [] { return host::unloadPlugin("neverLoaded"); }, MStatus::kFailure,
       "cannot unload module \"neverLoaded\": it is not loaded"},
      {"unloading a module twice",
       [&] {
         // Loading and unloading here happen before the snapshots are taken, so the second unload
         // is compared with a state in which the module is already gone. The capture keeps the
         // module's unloading message out of the test output.
         loadFirst();
         testing::internal::CaptureStderr();
         EXPECT_TRUE(host::unloadPlugin("goodModule"));
         testing::internal::GetCapturedStderr();
       },
       [] { return host::unloadPlugin("goodModule"); }, MStatus::kFailure,
       "cannot unload module \"goodModule\": it is not loaded"},
      {"unloading one of the program's modules", nullptr, [] { return host::unloadPlugin(kModule); },
       MStatus::kFailure,
       "cannot unload module \"misuseTest\": it was registered by the program, not loaded from a "
       "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    // Taken after setup, so a module loaded there is part of the state that the refused call must
    // leave alone.
    const std::vector<host::TypeInfo> before = host::registeredTypes();
    const std::vector<MString> loaded = host::loadedPlugins();
    const MStatus status = c.call();
    EXPECT_EQ(status.statusCode(), c.code) << status;
    EXPECT_TRUE(contains(status, c.message)) << status;
    EXPECT_EQ(host::registeredTypes().size(), before.size());
    EXPECT_EQ(host::loadedPlugins(), loaded);
    // Unloads goodModule where a case loaded it. Otherwise the next loadFirst would itself be
    // refused as a second load.
    clearAll();
  }
  // The loop compares only the number of types; this checks that no refused registration left one
  // behind under the extra module. Creating a MisuseToy afterwards shows that the attempts to
  // deregister it had no effect.
  for (const host::TypeInfo& type : host::registeredTypes())
    EXPECT_NE(type.module, "misuseTestExtra") << type.name;
  MDGModifier modifier;
  EXPECT_NE(MFnDependencyNode(modifier.createNode("MisuseToy")).userNode(), nullptr)
      << "MisuseToy untouched";
  EXPECT_TRUE(host::releaseStaticPlugin("misuseTestExtra"));
}

// ---- computes that break their contract

// A compute that returns success without marking its plug clean is reported once, on one
// line, and its plug is then taken as clean; one that fails (or does not handle the plug)
// passes its status to the reader, is not reported, and is asked again on the next read.
TEST_F(MisuseTest, ComputesThatBreakTheirContract) {
  struct Case {
    const char* output;
    MStatus::MStatusCode code;
    const char* message;
    int computes;  // after two reads, an edit of count and a third read
    int reports;   // lines on stderr in that time
  };
  // For lazy, the first read computes and reports, and the second finds the plug taken as clean.
  // Setting count dirties it, so the third read computes and reports again: 2 computes, 2 reports.
  // A failing output never becomes clean, so each of its three reads computes, giving 3 computes
  // and no report.
  const Case cases[] = {
      {"lazy", MStatus::kSuccess, "", 2, 2},
      {"unhandled", MStatus::kUnknownParameter,
       "compute of misuseToy1.unhandled failed: Unknown Parameter", 3, 0},
      {"failing", MStatus::kFailure,
       "compute of misuseToy1.failing failed: the toy cannot compute failing", 3, 0},
      {"selfish", MStatus::kFailure,
       "compute of misuseToy1.selfish failed: cannot evaluate misuseToy1.selfish: its "
       "evaluation needs its own value (a cycle)",
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Toys toys = makeToys();
    // The counter runs on across cases and tests, so only the difference from this value is
    // compared.
    const std::size_t violations = host::computeContractViolations();
    MPlug output = plug(toys.a, c.output);
    testing::internal::CaptureStderr();
    MStatus first, second, third;
    const int value = output.asInt(&first);
    output.asInt(&second);
    // 20 lies within the limits of count and differs from the default 10, so the later read of
    // lazy can show that the new value arrived.
    ASSERT_TRUE(plug(toys.a, "count").setValue(20));
    output.asInt(&third);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const MStatus& status : {first, second, third}) {
      EXPECT_EQ(status.statusCode(), c.code) << status;
      EXPECT_TRUE(contains(status, c.message)) << status;
    }
    // Checked before output is read again below and through the connection, since for a failing
    // plug those reads would add computes.
    EXPECT_EQ(toy(toys.a).computes[c.output], c.computes);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.reports) << said;
    EXPECT_EQ(host::computeContractViolations(), violations + static_cast<std::size_t>(c.reports));
    if (c.code == MStatus::kSuccess) {
      EXPECT_EQ(value, 10);
      EXPECT_EQ(output.asInt(), 20);
      EXPECT_FALSE(output.isDirty());
      EXPECT_NE(said.find("compute of \"MisuseToy\" for \"lazy\" returned success without "
                          "marking the plug clean"),
                std::string::npos)
          << said;
    } else {
      EXPECT_TRUE(output.isDirty());
    }

    // A reader downstream gets the same status, through the connection.
    ASSERT_TRUE(connect(output, plug(toys.b, "count")));
    MStatus downstream;
    testing::internal::CaptureStderr();
    plug(toys.b, "total").asInt(&downstream);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(downstream.statusCode(), c.code) << downstream;
    if (c.code != MStatus::kSuccess) {
      // The message grows by one link per connection: the text of the failed compute follows after
      // the name of the plug that pulled it and the name of its source. The status code stays the
      // same, and the reading total stays dirty.
      EXPECT_TRUE(contains(downstream, "cannot pull misuseToy2.count from misuseToy1." +
                                           std::string(c.output) + ": " + c.message))
          << downstream;
      EXPECT_TRUE(plug(toys.b, "total").isDirty());
    }
    host::clearScene();
  }
}

// A node type that keeps the base class's compute.
class BareToy final : public MPxNode {
public:
  static void* creator() { return new BareToy; }
  // The output is declared to depend on input just as in a working node, so the missing compute is
  // the only thing that can make a read fail.
  static MStatus initialize() {
    MFnNumericAttribute numeric;
    MStatus status;
    input = numeric.create("input", "i", MFnNumericData::kInt, 1.0, &status);
    if (!status) return status;
    output = numeric.create("output", "o", MFnNumericData::kInt, 0.0, &status);
    if (!status) return status;
    numeric.setWritable(false);
    for (const MObject* attribute : {&input, &output})
      if (MStatus added = addAttribute(*attribute); !added) return added;
    return attributeAffects(input, output);
  }
  static inline MObject input, output;
};

// The base class's compute handles no plug: it answers "unknown parameter" (status 5), not a
// plain failure, and the output stays dirty, on every read and downstream of a connection.
TEST_F(MisuseTest, ANodeWithoutAComputeOfItsOwnAnswersUnknownParameter) {
  // The type gets a module of its own, registered and released within this test, so it does not
  // stay for the rest of the suite.
  MObject module = host::createStaticPlugin("misuseTestBare");
  MFnPlugin plugin(module);
  ASSERT_TRUE(plugin.registerNode("BareToy", MTypeId(0x7d020), &BareToy::creator,
                                  &BareToy::initialize));
  MDGModifier modifier;
  const MObject bare = modifier.createNode("BareToy");
  const Toys toys = makeToys();
  MPlug output = plug(bare, "output");
  // The second read must fail just like the first: a failure is not kept as a result, and the plug
  // is still dirty.
  for (int read = 0; read < 2; ++read) {
    MStatus status;
    output.asInt(&status);
    // Checks the number as well as the name, so a renumbered enum would be noticed too.
    EXPECT_EQ(static_cast<int>(status.statusCode()), 5) << status;
    EXPECT_EQ(status.statusCode(), MStatus::kUnknownParameter) << status;
    EXPECT_EQ(status.errorString().str(),
              "compute of bareToy1.output failed: Unknown Parameter");
    EXPECT_TRUE(output.isDirty());
  }
  // The connection itself is accepted, since both ends hold an int. That the output cannot be
  // computed shows only when something downstream is read.
  ASSERT_TRUE(connect(output, plug(toys.a, "count")));
  MStatus downstream;
  plug(toys.a, "total").asInt(&downstream);
  EXPECT_EQ(downstream.statusCode(), MStatus::kUnknownParameter) << downstream;
  EXPECT_TRUE(contains(downstream, "cannot pull misuseToy1.count from bareToy1.output: "))
      << downstream;
  // Removes the BareToy node before its module, and with it the node type, is released.
  host::clearScene();
  EXPECT_TRUE(host::releaseStaticPlugin("misuseTestBare"));
}

}  // namespace
