#pragma once
// Slice masks: the 128 bits a pixel of the voxelization target holds, one per depth slice.
//
// A mask is four unsigned 32-bit words in the component order of an RGBA texel, low bits
// last: word 0 (R) holds slices 96..127, word 1 (G) 64..95, word 2 (B) 32..63 and word 3 (A)
// 0..31; within a word slice s is bit s mod 32. The table, its texture, the fragments the
// pass writes and the pixels it reads back all use this layout.

#include <cstdint>
#include <vector>

namespace voxelization {

inline constexpr int kMaxSlices = 128;
inline constexpr int kWordsPerMask = 4;

// The word of a mask that holds slice bits base..base + 31, for base 0, 32, 64, 96.
inline constexpr int wordForSliceBase(int base) { return 3 - base / 32; }

// The slice mask table for `sliceCount` slices: sliceCount entries of four words, entry by
// entry, words R, G, B, A. Entry i has slice bits 0..i-1 set: the mask of every slice in front
// of a fragment that lies in slice i. Entry 0 is zero; the last has bits 0..sliceCount-2.
// No OpenGL call. Precondition: 1 <= sliceCount <= kMaxSlices.
std::vector<std::uint32_t> buildSliceMasks(int sliceCount);

// Switches colour clamping off (vertex, fragment and read; not restored): the masks are integer
// bit patterns. Precondition: an OpenGL context is current.
void disableColorClamping();

// Generates a 1D texture with the slice mask texture's parameters (nearest filtering, clamped
// to the edge), bound to GL_TEXTURE_1D of the active unit, and returns its name. No image is
// given yet. Precondition: an OpenGL context is current.
unsigned newMaskTexture();

// Makes the slice mask texture: a 1D GL_RGBA32UI texture of `sliceCount` texels, texel i =
// entry i of the table, nearest filtering, clamped to the edge. Switches colour clamping off
// (vertex, fragment and read; not restored), leaves the texture bound to GL_TEXTURE_1D of the
// active unit, reports a pending OpenGL error with checkGLError, and returns the texture's
// name in any case. Precondition: an OpenGL context is current; 1 <= sliceCount <= 128.
unsigned createSliceMaskTexture(int sliceCount);

}  // namespace voxelization
