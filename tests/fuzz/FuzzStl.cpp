// Fuzz target: STL (ASCII and binary) in our own reader, imported as the program imports it.
#include "FuzzImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meshfuzz::importAs(data, size, "stl");
  return 0;
}
