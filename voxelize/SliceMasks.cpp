// The slice mask table and its 1D unsigned-integer texture.

#include "voxelize/SliceMasks.h"

#include "voxelize/GLError.h"

#include <common/Check.h>

#include <GL/glew.h>

namespace voxelization {

std::vector<std::uint32_t> buildSliceMasks(int sliceCount) {
  MF_CHECK_GE(sliceCount, 1);
  MF_CHECK_LE(sliceCount, kMaxSlices);
  std::vector<std::uint32_t> table(static_cast<std::size_t>(sliceCount) * kWordsPerMask, 0u);
  for (int i = 1; i < sliceCount; ++i) {
    std::uint32_t* entry = &table[static_cast<std::size_t>(i) * kWordsPerMask];
    for (int base = 0; base < kMaxSlices; base += 32) {
      const int bits = i - base;  // how many of this word's 32 slices lie in front of slice i
      std::uint32_t word = 0u;
      if (bits >= 32) {
        word = 0xFFFFFFFFu;
      } else if (bits > 0) {
        word = (1u << static_cast<unsigned>(bits)) - 1u;
      }
      entry[wordForSliceBase(base)] = word;
    }
  }
  return table;
}

void disableColorClamping() {
  // The masks are integer bit patterns; no stage may clamp them as colours.
  glClampColorARB(GL_CLAMP_VERTEX_COLOR_ARB, GL_FALSE);
  glClampColorARB(GL_CLAMP_FRAGMENT_COLOR_ARB, GL_FALSE);
  glClampColorARB(GL_CLAMP_READ_COLOR_ARB, GL_FALSE);
}

unsigned newMaskTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_1D, texture);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  return texture;
}

unsigned createSliceMaskTexture(int sliceCount) {
  std::vector<std::uint32_t> table = buildSliceMasks(sliceCount);
  disableColorClamping();
  const GLuint texture = newMaskTexture();
  glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32UI, sliceCount, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
               table.data());
  std::vector<std::uint32_t>().swap(table);  // uploaded: the table is not needed any more
  checkGLError();
  return texture;
}

}  // namespace voxelization
