#pragma once
// Reading back the PNG files the host's viewport writes.

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

// Reads `path` as RGBA, rows bottom to top (as M3dView::readColorBuffer gives them).
bool read(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgba);

}  // namespace testpng
