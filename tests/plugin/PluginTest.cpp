// The module as the host sees it: its exported symbols (read from the file's dynamic symbol
// table), and registration and deregistration through the loader, row by row.

#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kModulePath = MESHFILL_MODULE_PATH;

enum class Kind { Data, Shape, Node };

struct Row {
  const char* name;
  unsigned int id;
  Kind kind;
};

// The module's types, in the order it registers them: each data type before the shape whose
// output it types, then the nodes, then the node beyond the six.
const Row kRows[] = {
    {"VoxelPreviewData", 0x80101, Kind::Data},
    {"VoxelPreview", 0x80100, Kind::Shape},
    {"SamplePreviewData", 0x80103, Kind::Data},
    {"SamplePreview", 0x80102, Kind::Shape},
    {"VoxelFiller", 0x83099, Kind::Node},
    {"RayFiller", 0x83100, Kind::Node},
    {"UniformFiller", 0x83101, Kind::Node},
};

// The order its uninitializePlugin removes them in.
const char* const kDeregistrationOrder[] = {
    "UniformFiller", "VoxelPreviewData", "SamplePreviewData", "VoxelFiller",
    "RayFiller",     "VoxelPreview",     "SamplePreview",
};

const Row& row(const std::string& name) {
  const auto* found = std::find_if(std::begin(kRows), std::end(kRows),
                                   [&](const Row& r) { return name == r.name; });
  EXPECT_NE(found, std::end(kRows)) << name;
  return found != std::end(kRows) ? *found : kRows[0];
}

// What the registry records as the kind: geometry data for the data types, the node kind of
// the others (plain dependency node, 0, for the nodes).
int registeredKind(Kind kind) {
  switch (kind) {
    case Kind::Data: return MPxData::kGeometryData;
    case Kind::Shape: return MPxNode::kSurfaceShape;
    case Kind::Node: return MPxNode::kDependNode;
  }
  return -1;
}

// The types the module has registered, in registration order.
std::vector<host::TypeInfo> moduleTypes() {
  std::vector<host::TypeInfo> types;
  for (const host::TypeInfo& type : host::registeredTypes())
    if (type.module == "meshFill") types.push_back(type);
  return types;
}

std::vector<std::string> moduleTypeNames() {
  std::vector<std::string> names;
  for (const host::TypeInfo& type : moduleTypes()) names.push_back(type.name.str());
  return names;
}

using Entry = MStatus (*)(MObject);

// The module's own uninitializePlugin, called on its object (not through the loader's unload,
// which removes whatever is left after it).
MStatus callUninitialize(const MObject& pluginObject) {
  void* module = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(module, nullptr) << dlerror();
  if (!module) return MStatus::kFailure;
  auto uninitialize = reinterpret_cast<Entry>(dlsym(module, "uninitializePlugin"));
  EXPECT_NE(uninitialize, nullptr);
  const MStatus status = uninitialize ? uninitialize(pluginObject) : MStatus::kFailure;
  dlclose(module);
  return status;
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

// The rows as registered: order across data and node types, names, ids, kinds, and what the
// module says of itself.
TEST_F(PluginTest, RegistersItsRowsInOrder) {
  MObject pluginObject;
  ASSERT_TRUE(host::loadPlugin(kModulePath, &pluginObject));
  const std::vector<host::TypeInfo> types = moduleTypes();
  ASSERT_EQ(types.size(), std::size(kRows)) << testing::PrintToString(moduleTypeNames());
  for (std::size_t i = 0; i < types.size(); ++i) {
    const Row& expected = kRows[i];
    const host::TypeInfo& type = types[i];
    SCOPED_TRACE(testing::Message() << "row " << i + 1 << ", " << expected.name);
    EXPECT_EQ(type.name, expected.name);
    EXPECT_EQ(type.id.id(), expected.id);
    EXPECT_EQ(type.isData, expected.kind == Kind::Data);
    EXPECT_EQ(type.kind, registeredKind(expected.kind));
    EXPECT_EQ(type.drawingClassCreator != nullptr, expected.kind == Kind::Shape);
  }
  const std::optional<host::ModuleInfo> info = host::moduleInfo("meshFill");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vendor, "meshfill project");
  EXPECT_EQ(info->version, "2011");
  EXPECT_EQ(info->requiredApiVersion, "Any");
}

// With the k-th type of the deregistration order already gone, uninitializePlugin prints the
// failure of its step and returns it, and stops there: the types before k are removed, those
// after it stay registered.
TEST_F(PluginTest, DeregistrationStopsAtTheFirstFailure) {
  const std::size_t count = std::size(kDeregistrationOrder);
  for (std::size_t k = 0; k < count; ++k) {
    const Row& failing = row(kDeregistrationOrder[k]);
    SCOPED_TRACE(testing::Message() << "deregistration " << k + 1 << ", " << failing.name);
    MObject pluginObject;
    ASSERT_TRUE(host::loadPlugin(kModulePath, &pluginObject));
    const bool data = failing.kind == Kind::Data;
    MFnPlugin fn(pluginObject);
    ASSERT_TRUE(data ? fn.deregisterData(MTypeId(failing.id))
                     : fn.deregisterNode(MTypeId(failing.id)));

    testing::internal::CaptureStderr();
    const MStatus status = callUninitialize(pluginObject);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.statusCode(), MStatus::kFailure) << status;
    std::ostringstream id;
    id << MTypeId(failing.id);
    EXPECT_NE(status.errorString().str().find(id.str()), std::string::npos) << status;
    EXPECT_EQ(err, std::string(data ? "deregisterData" : "deregisterNode") + ": " +
                       status.errorString().str() + "\n");

    const std::set<std::string> after(kDeregistrationOrder + k + 1, kDeregistrationOrder + count);
    std::vector<std::string> remaining;  // in registration order
    for (const Row& r : kRows)
      if (after.count(r.name)) remaining.push_back(r.name);
    EXPECT_EQ(moduleTypeNames(), remaining);

    testing::internal::CaptureStderr();
    host::unloadPlugin(kModulePath);  // its second uninitializePlugin fails at once
    testing::internal::GetCapturedStderr();
  }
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
  EXPECT_EQ(moduleTypeNames(),
            (std::vector<std::string>{kRows[0].name, kRows[1].name, kRows[2].name}));
  EXPECT_TRUE(canCreate("VoxelPreview"));
  EXPECT_FALSE(canCreate("RayFiller"));
  host::clearScene();
  testing::internal::CaptureStderr();
  host::unloadPlugin(kModulePath);  // the rows never registered fail to deregister
  testing::internal::GetCapturedStderr();
  host::releaseStaticPlugin("squatter");
}

// The module's own uninitializePlugin (not the loader's clean-up after it) removes every row,
// and what the module said of itself at loading stays as it was.
TEST_F(PluginTest, UninitializeAfterAFullLoadDeregistersEveryRow) {
  MObject pluginObject;
  ASSERT_TRUE(host::loadPlugin(kModulePath, &pluginObject));
  for (const Row& r : kRows)
    if (r.kind != Kind::Data) {
      EXPECT_TRUE(canCreate(r.name)) << r.name;
    }
  host::clearScene();

  testing::internal::CaptureStderr();
  const MStatus status = callUninitialize(pluginObject);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(status) << status;
  EXPECT_TRUE(moduleTypes().empty());
  const std::optional<host::ModuleInfo> info = host::moduleInfo("meshFill");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vendor, "meshfill project");
  EXPECT_EQ(info->version, "2011");

  testing::internal::CaptureStderr();
  host::unloadPlugin(kModulePath);  // its second uninitializePlugin finds nothing to remove
  testing::internal::GetCapturedStderr();
}

}  // namespace
