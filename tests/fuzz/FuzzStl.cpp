// Fuzz target: the STL reader (ours, ASCII and binary) on the bytes themselves.
#include "io/StlReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfill::PlyMesh mesh;
  (void)meshfill::readStl(std::string_view(reinterpret_cast<const char*>(data), size), mesh);
  return 0;
}
