// The module as the host sees it: its exported symbols (read from the file's dynamic symbol
// table), and registration through the loader.

#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const kModulePath = MESHFILL_MODULE_PATH;

// The types the module has registered, as "name" for node and shape types and "name (data)"
// for data types, in registration order.
std::vector<std::string> moduleTypes() {
  std::vector<std::string> names;
  for (const host::TypeInfo& type : host::registeredTypes())
    if (type.module == "meshFill") names.push_back(type.name.str() + (type.isData ? " (data)" : ""));
  return names;
}

struct Symbol {
  std::string name;
  unsigned char type;  // STT_FUNC, STT_OBJECT, ...
  std::uint64_t size;
  bool operator==(const Symbol&) const = default;
};

void PrintTo(const Symbol& symbol, std::ostream* os) {
  *os << symbol.name << " (type " << int(symbol.type) << ", " << symbol.size << " bytes)";
}

// The symbols a 64-bit ELF file defines in its dynamic symbol table with global, weak or
// unique binding: what another object can look up in it. Fails, naming the fault, when the
// file is not such a file or its tables reach outside it.
testing::AssertionResult definedDynamicSymbols(const char* path, std::vector<Symbol>* symbols) {
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64)
    return testing::AssertionFailure() << path << " is not a 64-bit ELF file";
  std::memcpy(&header, file.data(), sizeof header);
  if (header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
    return testing::AssertionFailure() << path << ": section headers outside the file";
  auto section = [&](unsigned int index) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + index * sizeof s, sizeof s);
    return s;
  };
  for (unsigned int i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM) continue;
    if (table.sh_link >= header.e_shnum || table.sh_entsize != sizeof(Elf64_Sym) ||
        !fits(table.sh_offset, table.sh_size))
      return testing::AssertionFailure() << path << ": malformed dynamic symbol table";
    const Elf64_Shdr strings = section(table.sh_link);
    if (!fits(strings.sh_offset, strings.sh_size))
      return testing::AssertionFailure() << path << ": dynamic string table outside the file";
    for (std::uint64_t k = 1; k < table.sh_size / sizeof(Elf64_Sym); ++k) {  // 0: the null one
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + table.sh_offset + k * sizeof sym, sizeof sym);
      const unsigned char binding = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF ||
          (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
        continue;
      if (sym.st_name >= strings.sh_size)
        return testing::AssertionFailure() << path << ": symbol " << k << " has no name";
      const char* name = file.data() + strings.sh_offset + sym.st_name;
      symbols->push_back({std::string(name, strnlen(name, strings.sh_size - sym.st_name)),
                          static_cast<unsigned char>(ELF64_ST_TYPE(sym.st_info)), sym.st_size});
    }
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << path << " has no dynamic symbol table";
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

// Nothing but the three entry points can be looked up in the module: no class of its own, no
// instance of a host template, no symbol the linker made.
TEST_F(PluginTest, ExportsOnlyItsThreeEntryPoints) {
  std::vector<Symbol> symbols;
  ASSERT_TRUE(definedDynamicSymbols(kModulePath, &symbols));
  std::sort(symbols.begin(), symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
  for (Symbol& symbol : symbols)
    if (symbol.type == STT_FUNC) symbol.size = 0;  // code size is not the point
  EXPECT_EQ(symbols, (std::vector<Symbol>{{"MApiVersion", STT_OBJECT, 7},
                                          {"initializePlugin", STT_FUNC, 0},
                                          {"uninitializePlugin", STT_FUNC, 0}}));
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
  EXPECT_EQ(moduleTypes(), (std::vector<std::string>{"VoxelPreviewData (data)", "VoxelPreview",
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
            (std::vector<std::string>{"VoxelPreviewData (data)", "VoxelPreview",
                                      "SamplePreviewData (data)", "SamplePreview",
                                      "VoxelFiller", "RayFiller"}));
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
