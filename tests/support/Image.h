#pragma once
// Image comparison for rendered views: compares with a tolerance, and on failure writes the
// image it got under the test output directory.

#include <cstdint>
#include <string>
#include <vector>

namespace testimage {

struct Rgba8 {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows bottom to top, 4 bytes a pixel
};

// Writes `image` as PNG to MESHFILL_TEST_OUTPUT_DIR/<name>.png; returns the path.
std::string writeActual(const Rgba8& image, const std::string& name);

}  // namespace testimage
