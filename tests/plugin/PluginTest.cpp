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

namespace {

const char* const kModulePath = MESHFILL_MODULE_PATH;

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

}  // namespace
