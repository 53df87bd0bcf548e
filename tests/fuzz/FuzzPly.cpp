// Fuzz target: the PLY reader (ours) on the bytes themselves.
#include "io/PlyReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfill::PlyMesh mesh;
  (void)meshfill::readPly(std::string_view(reinterpret_cast<const char*>(data), size), mesh);
  return 0;
}
