/*
 * Decodes a PNG file into 8-bit RGBA with libpng's simplified interface. If decoding fails after
 * the header was read, the outputs are already overwritten.
 */
#include "Png.h"

#include <png.h>

#include <cstring>

namespace testpng {

bool read(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  // A negative stride stores the rows bottom first: -16 for 4 pixels.
  const auto stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  const bool ok = png_image_finish_read(&image, nullptr, rgba.data(), stride, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace testpng
