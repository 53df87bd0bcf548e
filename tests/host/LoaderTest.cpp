// The module loader, on small modules built for it: one good module, and modules broken in
// each way a load can fail (no version text, a wrong version, no entry point, an unresolved
// symbol, an initializePlugin that fails after registering two types).

#include "HostTestSupport.h"

#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using hosttest::contains;
using hosttest::fixture;

// Scans the host's list of types for an exact name. `module` is written only on a match, so after
// a miss it still holds what an earlier call put there; check the returned bool before the owner.
bool typeRegistered(const char* name, MString* module = nullptr) {
  for (const host::TypeInfo& type : host::registeredTypes())
    if (type.name == name) {
      if (module) *module = type.module;
      return true;
    }
  return false;
}

class LoaderTest : public testing::Test {
protected:
  // Also runs after an ASSERT has left a test early, so nodes and modules that test left behind do
  // not reach the next one. The scene goes first, so its nodes are gone before the modules that
  // implement them are unloaded.
  void TearDown() override {
    host::clearScene();
    // The status is ignored on purpose here: a module such as partialInit is unloaded even though
    // its unload reports a failure.
    for (const MString& name : host::loadedPlugins()) host::unloadPlugin(name);
  }
};

TEST_F(LoaderTest, BrokenModulesFailNamingModulePathAndReason) {
  struct Case {
    const char* module;
    const char* reason;
  };
  // The version rows rule out partial comparisons: "201199" shares its first four digits with
  // "201103", "2011030" begins with all of it, and "2011" is itself a beginning of it.
  const Case cases[] = {
      {"noVersion", "it does not export \"MApiVersion\""},
      {"wrongVersion", "it is built for API version \"201000\", the host loads \"201103\""},
      // The whole text must match, not a part of it.
      {"nearVersion", "it is built for API version \"201199\", the host loads \"201103\""},
      {"longerVersion", "it is built for API version \"2011030\", the host loads \"201103\""},
      {"shorterVersion", "it is built for API version \"2011\", the host loads \"201103\""},
      {"noEntry", "it does not export \"initializePlugin\""},
      {"unresolved", "undefined symbol: meshfillFixtureMissingFunction"},  // the dlerror text
      {"absent", "cannot open shared object file"},                         // likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string path = fixture(c.module);
    const MStatus status = host::loadPlugin(path);
    EXPECT_FALSE(status);
    // The prefix and the reason are checked separately because the loader's own text comes first
    // and dlerror may put more around the reason. For "absent" the prefix reads: cannot load
    // module "absent" (<fixture directory>/absent.so): followed by the reason.
    EXPECT_TRUE(contains(status, "cannot load module \"" + std::string(c.module) + "\" (" +
                                     path + "): "))
        << status;
    EXPECT_TRUE(contains(status, c.reason)) << status;
    // A module refused this early is not kept, unlike partialInit further down, which stays loaded
    // after its failure.
    EXPECT_FALSE(host::isPluginLoaded(c.module));
  }
  EXPECT_TRUE(host::loadedPlugins().empty());
}

// The node, the plug value and the data object made here are deliberately kept across the unload,
// because the second half checks what those handles answer once the module is gone.
TEST_F(LoaderTest, GoodModuleRegistersItsTypesAndUnloadsCleanly) {
  const std::string path = fixture("goodModule");
  MObject moduleObject;
  MStatus status = host::loadPlugin(path, &moduleObject);
  ASSERT_TRUE(status) << status;
  EXPECT_TRUE(host::isPluginLoaded("goodModule"));
  EXPECT_TRUE(host::isPluginLoaded(MString(path)));
  EXPECT_EQ(host::loadedPlugins(), std::vector<MString>{"goodModule"});
  MFnPlugin plugin(moduleObject);
  EXPECT_EQ(plugin.name(), "goodModule");
  EXPECT_EQ(plugin.vendor(), "meshfill tests");
  EXPECT_EQ(plugin.version(), "1.5");
  EXPECT_EQ(plugin.loadPath(), MString(MESHFILL_FIXTURE_DIR));
  MString owner;
  EXPECT_TRUE(typeRegistered("FixtureNode", &owner));
  EXPECT_EQ(owner, "goodModule");
  EXPECT_TRUE(typeRegistered("FixtureData", &owner));
  EXPECT_EQ(owner, "goodModule");

  // The module's node computes through the host.
  MDGModifier modifier;
  // No doIt() follows: the test relies on createNode giving a node whose plugs can be set and read
  // at once.
  MObject node = modifier.createNode("FixtureNode", &status);
  ASSERT_TRUE(status) << status;
  MFnDependencyNode fn(node);
  ASSERT_TRUE(fn.findPlug("value").setValue(21));
  EXPECT_EQ(fn.findPlug("doubled").asInt(), 42);

  // Objects of the module's data type, on a plug of another module's node and in our hands.
  MObject holderModule = host::createStaticPlugin("loaderTest");
  MFnPlugin holderPlugin(holderModule);
  // Static so that the lambda below can use it without a capture; a lambda with captures would not
  // convert to the plain function pointer that registerNode takes.
  static MObject held;
  auto holderInitialize = []() -> MStatus {
    MFnTypedAttribute typed;
    MStatus made;
    // The id is the one the module's data is created with below, and the default is a null object.
    // That default is what makes a null plug value after the unload mean "reset".
    held = typed.create("held", "h", MTypeId(0x7f001), MObject::kNullObj, &made);
    if (!made) return made;
    return MPxNode::addAttribute(held);
  };
  ASSERT_TRUE(holderPlugin.registerNode(
      "DataHolder", MTypeId(0x7f0a1), []() -> void* { return new MPxNode; }, holderInitialize));
  MObject holder = modifier.createNode("DataHolder", &status);
  ASSERT_TRUE(status) << status;
  MFnPluginData data;
  data.create(MTypeId(0x7f001), &status);
  ASSERT_TRUE(status) << status;
  MPlug heldPlug = MFnDependencyNode(holder).findPlug("held");
  ASSERT_TRUE(heldPlug.setValue(data.object()));
  // Establishes that the plug really holds the module's object; without this the null found after
  // the unload would prove nothing.
  ASSERT_FALSE(heldPlug.asMObject().isNull());

  testing::internal::CaptureStderr();
  status = host::unloadPlugin("goodModule");
  // Fetched before the ASSERT below, since a failed ASSERT returns from the test and would leave
  // stderr captured.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status) << status;
  EXPECT_NE(log.find("goodModule: uninitializePlugin"), std::string::npos) << log;
  EXPECT_FALSE(host::isPluginLoaded("goodModule"));
  EXPECT_FALSE(typeRegistered("FixtureNode"));
  EXPECT_FALSE(typeRegistered("FixtureData"));
  // Nothing left that points into the module's code.
  EXPECT_EQ(host::nodes(), std::vector<MObject>{holder});
  // The function set still refers to the deleted node. The set must fail through its status rather
  // than reach into unloaded code.
  EXPECT_FALSE(fn.findPlug("value", &status).setValue(1));
  EXPECT_TRUE(heldPlug.asMObject().isNull());  // back to its default
  // The data function set outlives the object's implementation too, and reports both a null
  // pointer and a failed status.
  EXPECT_EQ(data.data(&status), nullptr);
  EXPECT_FALSE(status);

  // A second load starts afresh.
  status = host::loadPlugin(path);
  ASSERT_TRUE(status) << status;
  EXPECT_TRUE(typeRegistered("FixtureNode"));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host::unloadPlugin(MString(path)));  // by path this time
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(host::releaseStaticPlugin("loaderTest"));
}

// A failed load does not always mean that nothing was loaded: here the module and its first two
// types stay, so it still has to be unloaded.
TEST_F(LoaderTest, FailingInitializeKeepsWhatItRegisteredBefore) {
  const std::string path = fixture("partialInit");
  MStatus status = host::loadPlugin(path);
  EXPECT_FALSE(status);
  EXPECT_TRUE(contains(status, "cannot load module \"partialInit\" (" + path +
                                   "): initializePlugin failed: registerNode \"PartialBroken\""))
      << status;
  EXPECT_TRUE(contains(status, "PartialBroken cannot make its attributes")) << status;
  EXPECT_TRUE(host::isPluginLoaded("partialInit"));
  MString owner;
  EXPECT_TRUE(typeRegistered("PartialData", &owner));
  EXPECT_EQ(owner, "partialInit");
  EXPECT_TRUE(typeRegistered("PartialNode", &owner));
  EXPECT_EQ(owner, "partialInit");
  EXPECT_FALSE(typeRegistered("PartialBroken"));

  // The types registered before the failure work.
  MDGModifier modifier;
  MObject node = modifier.createNode("PartialNode", &status);
  ASSERT_TRUE(status) << status;
  ASSERT_TRUE(MFnDependencyNode(node).findPlug("input").setValue(4));
  MFnPluginData data;
  // This object and the node above stay alive into the unload, to show that both are cleared even
  // when uninitializePlugin fails.
  data.create(MTypeId(0x7f011), &status);
  EXPECT_TRUE(status) << status;

  // Its uninitializePlugin fails: reported, and the unload goes on.
  status = host::unloadPlugin("partialInit");
  // A failed status here reports the module's refusal, not that it is still loaded; the checks
  // below find its types, node and data gone.
  EXPECT_FALSE(status);
  EXPECT_TRUE(contains(status, "module \"partialInit\" (" + path + ") was unloaded, but its "
                               "uninitializePlugin failed: partialInit refuses to uninitialize"))
      << status;
  EXPECT_FALSE(host::isPluginLoaded("partialInit"));
  EXPECT_FALSE(typeRegistered("PartialData"));
  EXPECT_FALSE(typeRegistered("PartialNode"));
  EXPECT_TRUE(host::nodes().empty());
  EXPECT_EQ(data.data(), nullptr);
}

// Loading and unloading what is not there, or twice, is refused: see MisuseTest.cpp.
TEST_F(LoaderTest, StaticModuleIsMadeOnceAndReleasedOnce) {
  MObject programModule = host::createStaticPlugin("loaderProgram");
  // Creating the same name again returns the existing module and does not count as a second use:
  // two creations are ended by one release, and the next release fails.
  EXPECT_EQ(host::createStaticPlugin("loaderProgram"), programModule);
  EXPECT_TRUE(host::releaseStaticPlugin("loaderProgram"));
  const MStatus again = host::releaseStaticPlugin("loaderProgram");
  EXPECT_EQ(again.statusCode(), MStatus::kFailure);
  EXPECT_TRUE(contains(again, "releaseStaticPlugin: no static module \"loaderProgram\"")) << again;
}

// What a module says of itself survives a set made only to deregister; its types are listed
// in the order registered, node and data types together.
TEST_F(LoaderTest, ModuleKeepsWhatItSaidAndTheOrderItRegisteredIn) {
  struct Node : MPxNode {};
  struct Data : MPxData {
    void copy(const MPxData&) override {}
    MTypeId typeId() const override { return MTypeId(0x7f0a2); }
    MString name() const override { return "OrderData"; }
  };
  MObject module = host::createStaticPlugin("loaderOrder");
  std::optional<host::ModuleInfo> info = host::moduleInfo("loaderOrder");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vendor, "Unknown");
  EXPECT_EQ(info->version, "Unknown");
  EXPECT_EQ(info->requiredApiVersion, "Any");

  // The required version is only recorded: "201000" differs from the host's "201103", yet the
  // registrations below succeed.
  MFnPlugin plugin(module, "order vendor", "3.1", "201000");
  auto makeNode = []() -> void* { return new Node; };
  ASSERT_TRUE(plugin.registerNode("OrderFirst", MTypeId(0x7f0a1), makeNode, nullptr));
  auto makeData = []() -> void* { return new Data; };
  ASSERT_TRUE(plugin.registerData("OrderData", MTypeId(0x7f0a2), makeData));
  ASSERT_TRUE(plugin.registerNode("OrderLast", MTypeId(0x7f0a3), makeNode, nullptr));
  // Constructing this set is the whole step. It is given only the module, so it must not put
  // "Unknown" and "Any" back over the values set above.
  MFnPlugin deregistering(module);
  // Read again because the earlier result was taken before those values were set.
  info = host::moduleInfo("loaderOrder");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "loaderOrder");
  EXPECT_EQ(info->path, "");
  EXPECT_EQ(info->vendor, "order vendor");
  EXPECT_EQ(info->version, "3.1");
  EXPECT_EQ(info->requiredApiVersion, "201000");

  std::vector<std::string> names;
  for (const host::TypeInfo& type : host::registeredTypes())
    if (type.module == "loaderOrder") names.push_back(type.name.str());
  // Keeping node and data types in separate lists would give OrderFirst, OrderLast, OrderData; the
  // data type in the middle exposes that.
  EXPECT_EQ(names, (std::vector<std::string>{"OrderFirst", "OrderData", "OrderLast"}));
  EXPECT_TRUE(host::releaseStaticPlugin("loaderOrder"));
  EXPECT_FALSE(host::moduleInfo("loaderOrder"));
}

TEST(ModuleNameTest, IsTheFileNameWithoutDirectoryAndExtension) {
  // Only the last extension is dropped, so "a.b.so" gives "a.b". A dot in a directory does not
  // count, and a leading dot is part of the name, otherwise ".hidden" would come out empty.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/meshfill/lib/meshfill/meshFill.so", "meshFill"},
      {"meshFill.so", "meshFill"},
      {"relative/dir/plugin", "plugin"},
      {"a.b.so", "a.b"},
      {"dir.d/.hidden", ".hidden"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(host::moduleName(path), name) << path;
}

}  // namespace
