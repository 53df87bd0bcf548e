#pragma once
// Context state that the voxelization's draws rely on but do not otherwise own. A host leaves
// its viewport's state on: back faces culled, a scissor box, colour writes masked, clip
// planes, pixel buffers bound. Any of it would drop fragments or move the bytes of an upload
// or a read-back, and a single lost fragment flips the parity of a whole column. These scopes
// set what the draws need and give the caller's settings back when they end.

#include <array>
#include <cstdint>
#include <vector>

namespace voxelization {

// Whether the current context can clamp depth instead of clipping at the near and far planes
// (OpenGL 3.2 or ARB_depth_clamp). Precondition: a context is current, entry points loaded.
bool depthClampAvailable();
// Tests: makes depthClampAvailable answer false, as on a context without depth clamping.
void pretendNoDepthClamp(bool pretend);

// Every fragment of every triangle reaches all four channels of the colour buffer: culling,
// the scissor, stencil, alpha and depth-bounds tests, polygon stipple and smoothing, user clip
// planes, rasterizer discard and primitive restart off; polygons filled; colour writes on.
// Depth clamping is switched on where the context has it (OpenGL 3.2 or ARB_depth_clamp), so
// that faces on the near and far planes of the pass's projection are never clipped away. The
// depth test and the logic operation are left to the pass. Restores everything on destruction.
// Precondition: an OpenGL context is current, with its entry points loaded (glewInit).
class FragmentPathScope {
public:
  FragmentPathScope();
  ~FragmentPathScope();
  FragmentPathScope(const FragmentPathScope&) = delete;
  FragmentPathScope& operator=(const FragmentPathScope&) = delete;

  // Whether depth clamping is on for the draw.
  bool depthClamped() const { return depthClampAvailable_; }

private:
  struct Capability {
    unsigned name;
    bool wasEnabled;
  };
  std::vector<Capability> capabilities_;
  bool depthClampAvailable_ = false;
  std::array<int, 2> polygonMode_{};
  // Per draw buffer: the colour write mask, four channels.
  std::vector<std::array<std::uint8_t, 4>> colourMasks_;
};

// Pixel transfers read and write client memory as packed arrays: no pixel pack or unpack
// buffer bound, and the default unpack modes and pack modes (no row length, skips, image
// height or byte swapping; unpack alignment 4). GL_PACK_ALIGNMENT is left to the caller of the
// scope, which sets it. Restores everything on destruction.
// Precondition: an OpenGL context is current, with its entry points loaded.
class PixelTransferScope {
public:
  PixelTransferScope();
  ~PixelTransferScope();
  PixelTransferScope(const PixelTransferScope&) = delete;
  PixelTransferScope& operator=(const PixelTransferScope&) = delete;

private:
  int packBuffer_ = 0, unpackBuffer_ = 0;
  std::vector<std::pair<unsigned, int>> modes_;
};

}  // namespace voxelization
