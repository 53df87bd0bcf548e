// Fuzz target: a gzipped mesh, imported as the program imports it (unpacked into memory, then
// read by the format its bytes show: OFF, PLY or GLB by their first bytes, else Assimp's
// guess). Mutations mostly land in the deflate data, its checksums and what follows a member.
#include "FuzzImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfuzz::importAs(data, size, "gz");
  return 0;
}
