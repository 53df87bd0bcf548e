// The module as the host sees it: its exported symbols, and registration through the loader.

#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kModulePath = MESHFILL_MODULE_PATH;

// The types the module has registered, as "name" for node and shape types and "name (data)"
// for data types, in the registry's order: node types, then data types.
std::vector<std::string> moduleTypes() {
  std::vector<std::string> names;
  for (const host::TypeInfo& type : host::registeredTypes())
    if (type.module == "meshFill") names.push_back(type.name.str() + (type.isData ? " (data)" : ""));
  return names;
}

bool canCreate(const char* type) {
  MDGModifier modifier;
  MStatus status;
  MObject node = modifier.createNode(type, &status);
  return status && !node.isNull();
}

class PluginTest : public testing::Test {
protected:
  void SetUp() override { host::initialize(); }
  void TearDown() override {
    host::clearScene();
    if (host::isPluginLoaded(kModulePath)) host::unloadPlugin(kModulePath);
  }
};

TEST_F(PluginTest, ExportsItsEntryPointsByTheirPlainNames) {
  void* module = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto* version = static_cast<const char*>(dlsym(module, "MApiVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, "201103");
  EXPECT_EQ(std::strlen(version) + 1, 7u);
  EXPECT_NE(dlsym(module, "initializePlugin"), nullptr);
  EXPECT_NE(dlsym(module, "uninitializePlugin"), nullptr);
  dlclose(module);
}

TEST_F(PluginTest, LoadRegistersAndUnloadDeregisters) {
  ASSERT_TRUE(host::loadPlugin(kModulePath));
  EXPECT_TRUE(canCreate("RayFiller"));
  host::clearScene();
  testing::internal::CaptureStderr();
  const MStatus unloaded = host::unloadPlugin(kModulePath);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(unloaded) << unloaded;
  EXPECT_EQ(err, "");  // every deregistration succeeded
  EXPECT_FALSE(canCreate("RayFiller"));
}

// A type id already taken makes its row fail: the failure is printed after the name of the
// step and returned to the loader.
TEST_F(PluginTest, FailedRegistrationIsPrintedAndReturned) {
  struct Squatter : MPxNode {};
  MObject squatter = host::createStaticPlugin("squatter");
  MFnPlugin fn(squatter, "test", "1", "Any");
  ASSERT_TRUE(fn.registerNode(
      "Squatter", MTypeId(0x83100), []() -> void* { return new Squatter; },
      []() { return MStatus(MStatus::kSuccess); }));

  testing::internal::CaptureStderr();
  const MStatus loaded = host::loadPlugin(kModulePath);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(err.rfind("registerNode: ", 0), 0u) << err;
  EXPECT_NE(std::string(loaded.errorString().asChar()).find(kModulePath), std::string::npos)
      << loaded;
  host::releaseStaticPlugin("squatter");
}

// Row 4 (SamplePreview) fails when its id is taken: rows 1 to 3 stay registered and the
// failure is printed after "registerShape".
TEST_F(PluginTest, FailureAtRowFourKeepsRowsOneToThree) {
  struct Squatter : MPxNode {};
  MObject squatter = host::createStaticPlugin("squatter");
  MFnPlugin fn(squatter, "test", "1", "Any");
  ASSERT_TRUE(fn.registerNode(
      "Squatter", MTypeId(0x80102), []() -> void* { return new Squatter; },
      []() { return MStatus(MStatus::kSuccess); }));

  testing::internal::CaptureStderr();
  const MStatus loaded = host::loadPlugin(kModulePath);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(err.rfind("registerShape: ", 0), 0u) << err;
  EXPECT_EQ(moduleTypes(), (std::vector<std::string>{"VoxelPreview", "VoxelPreviewData (data)",
                                                     "SamplePreviewData (data)"}));
  EXPECT_TRUE(canCreate("VoxelPreview"));
  EXPECT_FALSE(canCreate("RayFiller"));
  host::clearScene();
  testing::internal::CaptureStderr();
  host::unloadPlugin(kModulePath);  // the rows never registered fail to deregister
  testing::internal::GetCapturedStderr();
  host::releaseStaticPlugin("squatter");
}

// The module's own uninitializePlugin (not the loader's clean-up after it) removes all six.
TEST_F(PluginTest, UninitializeAfterAFullLoadDeregistersAllSix) {
  MObject pluginObject;
  ASSERT_TRUE(host::loadPlugin(kModulePath, &pluginObject));
  EXPECT_EQ(moduleTypes(),
            (std::vector<std::string>{"VoxelPreview", "SamplePreview", "VoxelFiller",
                                      "RayFiller", "VoxelPreviewData (data)",
                                      "SamplePreviewData (data)"}));
  for (const host::TypeInfo& type : host::registeredTypes()) {
    if (type.module != "meshFill") continue;
    const bool shape = type.name == "VoxelPreview" || type.name == "SamplePreview";
    EXPECT_EQ(type.drawingClassCreator != nullptr, shape) << type.name;
    if (type.isData) {
      EXPECT_EQ(type.kind, MPxData::kGeometryData) << type.name;
    }
  }
  for (const char* type : {"VoxelPreview", "SamplePreview", "VoxelFiller", "RayFiller"})
    EXPECT_TRUE(canCreate(type)) << type;
  host::clearScene();

  void* module = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << dlerror();
  using Entry = MStatus (*)(MObject);
  auto uninitialize = reinterpret_cast<Entry>(dlsym(module, "uninitializePlugin"));
  ASSERT_NE(uninitialize, nullptr);
  testing::internal::CaptureStderr();
  const MStatus status = uninitialize(pluginObject);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(status) << status;
  EXPECT_TRUE(moduleTypes().empty());
  dlclose(module);

  testing::internal::CaptureStderr();
  host::unloadPlugin(kModulePath);  // its second uninitializePlugin finds nothing to remove
  testing::internal::GetCapturedStderr();
}

}  // namespace
