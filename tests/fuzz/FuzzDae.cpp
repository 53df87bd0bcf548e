// Fuzz target: Collada, checked by ours and read by Assimp, imported as the program imports it.
#include "FuzzImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfuzz::importAs(data, size, "dae");
  return 0;
}
