// The slice mask table and its texture.

#include "VoxelizeTestSupport.h"

#include "voxelize/SliceMasks.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using voxelization::buildSliceMasks;

// A word with its lowest c bits set.
std::uint32_t lowBits(int c) {
  // A 32-bit shift of a 32-bit value is undefined in C++, so a full word is returned without
  // shifting.
  return c >= 32 ? 0xFFFFFFFFu : (1u << static_cast<unsigned>(c)) - 1u;
}

// Entry i has i bits set in all, filled from word A up through B and G to R. Entry 97 is {1, 32,
// 32, 32}: A, B and G are full, which makes 96, and R holds the one bit left.
struct EntryCase {
  int sliceCount;
  int entry;
  std::array<int, 4> setBits;  // per word R, G, B, A: how many low bits are set
};
// GoogleTest finds this overload by argument type and uses it to print the parameter.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << "entry " << c.entry << " of " << c.sliceCount;
}

class SliceMaskEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SliceMaskEntry, HoldsTheSlicesInFront) {
  const EntryCase& c = GetParam();
  const std::vector<std::uint32_t> table = buildSliceMasks(c.sliceCount);
  ASSERT_EQ(table.size(), static_cast<std::size_t>(c.sliceCount) * 4);
  for (int w = 0; w < 4; ++w) {
    // The table is flat, four words to an entry, so word w of entry 33 is at 132 + w.
    EXPECT_EQ(table[static_cast<std::size_t>(c.entry * 4 + w)],
              lowBits(c.setBits[static_cast<std::size_t>(w)]))
        << "word " << w;
  }
}

// The entries lie on both sides of 32, 64 and 96, where the count of set bits spills into the next
// word.
INSTANTIATE_TEST_SUITE_P(
    WordBoundaries, SliceMaskEntry,
    ::testing::Values(EntryCase{128, 0, {0, 0, 0, 0}}, EntryCase{128, 1, {0, 0, 0, 1}},
                      EntryCase{128, 5, {0, 0, 0, 5}}, EntryCase{128, 31, {0, 0, 0, 31}},
                      EntryCase{128, 32, {0, 0, 0, 32}}, EntryCase{128, 33, {0, 0, 1, 32}},
                      EntryCase{128, 63, {0, 0, 31, 32}}, EntryCase{128, 64, {0, 0, 32, 32}},
                      EntryCase{128, 65, {0, 1, 32, 32}}, EntryCase{128, 95, {0, 31, 32, 32}},
                      EntryCase{128, 96, {0, 32, 32, 32}}, EntryCase{128, 97, {1, 32, 32, 32}},
                      EntryCase{128, 100, {4, 32, 32, 32}},
                      EntryCase{128, 127, {31, 32, 32, 32}},
                      // The table depends on the entry, not on the count.
                      EntryCase{40, 33, {0, 0, 1, 32}}, EntryCase{2, 0, {0, 0, 0, 0}},
                      EntryCase{2, 1, {0, 0, 0, 1}}, EntryCase{1, 0, {0, 0, 0, 0}}));

TEST(SliceMaskTable, HasOneEntryPerSliceAndNeverTheLastSlicesBit) {
  for (const int count : {1, 2, 3, 31, 32, 33, 64, 127, 128}) {
    const std::vector<std::uint32_t> table = buildSliceMasks(count);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(count) * 4) << count;
    // The union of all entries is bits 0..count-2: the last slice's bit is never set.
    std::array<std::uint32_t, 4> all{};
    for (int i = 0; i < count; ++i) {
      for (std::size_t w = 0; w < 4; ++w) all[w] |= table[static_cast<std::size_t>(i) * 4 + w];
    }
    // Each base is the first slice of one 32-bit word. With 33 slices, base 0 expects clamp(32) =
    // 32 bits and base 32 expects clamp(0) = 0; higher bases go negative and are clamped to 0.
    for (int base = 0; base < 128; base += 32) {
      EXPECT_EQ(all[static_cast<std::size_t>(voxelization::wordForSliceBase(base))],
                lowBits(std::clamp(count - 1 - base, 0, 32)))
          << count << " slices, base " << base;
    }
  }
}

class SliceMaskTexture : public voxtest::GLTest {};

TEST_F(SliceMaskTexture, IsTheTableAsA1DUnsignedIntegerTextureWithClampingOff) {
  // Clamping is switched on first, so the GL_FALSE expected at the end can't just be a value left
  // from before.
  glClampColorARB(GL_CLAMP_READ_COLOR_ARB, GL_TRUE);
  for (const int count : {1, 2, 97, 128}) {
    const GLuint texture = voxelization::createSliceMaskTexture(count);
    EXPECT_NE(texture, 0u);
    GLint bound = 0;
    // The parameter and image queries below act on the bound texture, so they rely on creation
    // leaving the new one bound.
    glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture);

    GLint format = 0, width = 0, minFilter = 0, magFilter = 0, wrap = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexParameteriv(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(format, GL_RGBA32UI);
    EXPECT_EQ(width, count);
    // An integer texture is incomplete with linear filtering, and a shader could not read its
    // texels.
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

    // The filler isn't a run of low bits, so it matches no table word and a texel left unwritten
    // shows up.
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(count) * 4, 0xABABABABu);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Integer textures must be read with an _INTEGER format; plain GL_RGBA would raise
    // GL_INVALID_OPERATION.
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texels.data());
    EXPECT_EQ(texels, buildSliceMasks(count)) << count << " slices";
    // Deleting a bound texture resets the binding to 0, so the next round starts with none bound.
    glDeleteTextures(1, &texture);
  }
  for (const GLenum clamp : {GLenum{GL_CLAMP_VERTEX_COLOR_ARB}, GLenum{GL_CLAMP_FRAGMENT_COLOR_ARB},
                             GLenum{GL_CLAMP_READ_COLOR_ARB}}) {
    GLint value = -1;
    glGetIntegerv(clamp, &value);
    EXPECT_EQ(value, GL_FALSE) << clamp;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
