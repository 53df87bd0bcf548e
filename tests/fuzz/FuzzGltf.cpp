// Fuzz target: glTF and GLB, our checks and then Assimp, imported as the program imports them
// (the GLB magic routes a .gltf path to the binary form too).
#include "FuzzImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfuzz::importAs(data, size, "gltf");
  return 0;
}
