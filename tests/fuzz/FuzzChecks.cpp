// Fuzz target: the checks that run on a file's bytes before Assimp reads them (nesting bounds
// of every kind, the Collada counts), on any bytes under any of the names that lead to them.
// Assimp itself is not run: what this finds is ours.
#include "io/ColladaCheck.h"
#include "io/Nesting.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kExtensions[] = {"x",  "fbx", "ac",  "ogex", "dae",
                                                     "xml", "gltf", "glb", "3ds", ""};
  if (size == 0) return 0;
  const std::string_view extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view head = bytes.substr(0, 256);
  (void)meshfill::nestingKindOf(extension, head);
  for (const auto kind : {meshfill::NestingKind::kJson, meshfill::NestingKind::kXml,
                          meshfill::NestingKind::kBraces, meshfill::NestingKind::kAc3d,
                          meshfill::NestingKind::kFbxBinary})
    (void)meshfill::checkNesting(kind, bytes);
  if (meshfill::isCollada(extension, bytes)) (void)meshfill::checkCollada(bytes);
  return 0;
}
