// Saving, setting and restoring the state the voxelization's draws rely on.

#include "voxelize/PassState.h"

#include <GL/glew.h>

#include <EGL/egl.h>

#include <cstring>
#include <string_view>

namespace voxelization {
namespace {

// Only for queries that return one value, since there is room for one. If OpenGL rejects the name,
// the result is 0.
GLint integer(GLenum what) {
  GLint value = 0;
  glGetIntegerv(what, &value);
  return value;
}

// From the context's own list: GLEW also reports an extension as present when the driver
// merely resolves its entry points, which Mesa does for every name.
bool hasExtension(const char* name) {
  // From OpenGL 3.0 on, names can be read one by one; core profiles no longer accept GL_EXTENSIONS
  // in glGetString.
  if (GLEW_VERSION_3_0) {
    const GLint count = integer(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < count; ++i) {
      const GLubyte* each = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
      if (each != nullptr && std::strcmp(reinterpret_cast<const char*>(each), name) == 0) {
        return true;
      }
    }
    return false;
  }
  const GLubyte* all = glGetString(GL_EXTENSIONS);
  if (all == nullptr) return false;
  const std::string_view list(reinterpret_cast<const char*>(all));
  const std::string_view wanted(name);
  for (std::size_t at = list.find(wanted); at != std::string_view::npos;
       at = list.find(wanted, at + 1)) {
    // The match must be a whole name between spaces or the ends of the list: GL_EXT_texture also
    // occurs inside GL_EXT_texture3D. After a partial match the search goes on one character
    // further.
    const bool starts = at == 0 || list[at - 1] == ' ';
    const std::size_t end = at + wanted.size();
    if (starts && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

// What the pass asks of the context, read once per context: the extension list is long and
// every pass would otherwise walk it several times.
struct ContextFeatures {
  bool depthClamp = false;
  bool fixedIndexRestart = false;
  bool depthBounds = false;
};

const ContextFeatures& contextFeatures() {
  // One context is remembered, and a change of context reads the features again. While no EGL
  // context has been current, the features stay false.
  static EGLContext context = EGL_NO_CONTEXT;
  static ContextFeatures features;
  const EGLContext current = eglGetCurrentContext();
  if (current != context) {
    context = current;
    features.depthClamp = GLEW_VERSION_3_2 || hasExtension("GL_ARB_depth_clamp");
    features.fixedIndexRestart = GLEW_VERSION_4_3 || hasExtension("GL_ARB_ES3_compatibility");
    // Depth bounds never became part of core OpenGL, so no version check can stand in for the
    // extension.
    features.depthBounds = hasExtension("GL_EXT_depth_bounds_test");
  }
  return features;
}

bool gPretendNoDepthClamp = false;

}  // namespace

// The test flag is looked at outside the remembered features, so switching it takes effect on the
// next call.
bool depthClampAvailable() { return !gPretendNoDepthClamp && contextFeatures().depthClamp; }

void pretendNoDepthClamp(bool pretend) { gPretendNoDepthClamp = pretend; }

FragmentPathScope::FragmentPathScope() {
  std::vector<GLenum> off = {GL_CULL_FACE,       GL_SCISSOR_TEST,    GL_STENCIL_TEST,
                             GL_ALPHA_TEST,      GL_POLYGON_STIPPLE, GL_POLYGON_SMOOTH};
  // Enums the context may not know are left out: asking about them is an error.
  if (GLEW_VERSION_3_0) off.push_back(GL_RASTERIZER_DISCARD);
  if (GLEW_VERSION_3_1) off.push_back(GL_PRIMITIVE_RESTART);
  const ContextFeatures& features = contextFeatures();
  if (features.fixedIndexRestart) off.push_back(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  if (features.depthBounds) off.push_back(GL_DEPTH_BOUNDS_TEST_EXT);
  const GLint clipPlanes = integer(GL_MAX_CLIP_PLANES);
  for (GLint i = 0; i < clipPlanes; ++i) off.push_back(GL_CLIP_PLANE0 + static_cast<GLenum>(i));

  for (const GLenum capability : off) {
    // The old setting is read just before it is changed, and the destructor replays this list.
    capabilities_.push_back({capability, glIsEnabled(capability) == GL_TRUE});
    glDisable(capability);
  }
  // Kept in a member so that depthClamped reports what this scope did, even if pretendNoDepthClamp
  // is called while it lives.
  depthClampAvailable_ = depthClampAvailable();
  if (depthClampAvailable_) {
    capabilities_.push_back({GL_DEPTH_CLAMP, glIsEnabled(GL_DEPTH_CLAMP) == GL_TRUE});
    glEnable(GL_DEPTH_CLAMP);
  }

  // This query writes two values, front and back, so it cannot go through integer().
  glGetIntegerv(GL_POLYGON_MODE, polygonMode_.data());
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  const GLint drawBuffers = GLEW_VERSION_3_0 ? integer(GL_MAX_DRAW_BUFFERS) : 1;
  colourMasks_.resize(static_cast<std::size_t>(drawBuffers));
  for (GLint i = 0; i < drawBuffers; ++i) {
    // Preset to writable, so a query that writes nothing makes the destructor leave colour writes
    // on.
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    if (GLEW_VERSION_3_0) {
      glGetBooleani_v(GL_COLOR_WRITEMASK, static_cast<GLuint>(i), mask);
    } else {
      glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    }
    for (std::size_t c = 0; c < 4; ++c) colourMasks_[static_cast<std::size_t>(i)][c] = mask[c];
  }
  // glColorMask sets the mask of every draw buffer at once, so the loop above must have saved them
  // all by now.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Acts on whatever context is current at this moment, which must be the one the constructor saved
// from.
FragmentPathScope::~FragmentPathScope() {
  for (std::size_t i = 0; i < colourMasks_.size(); ++i) {
    const auto& m = colourMasks_[i];
    if (GLEW_VERSION_3_0) {
      glColorMaski(static_cast<GLuint>(i), m[0], m[1], m[2], m[3]);
    } else {
      glColorMask(m[0], m[1], m[2], m[3]);
    }
  }
  glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode_[0]));
  glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode_[1]));
  for (const Capability& c : capabilities_) {
    if (c.wasEnabled) {
      glEnable(c.name);
    } else {
      glDisable(c.name);
    }
  }
}

PixelTransferScope::PixelTransferScope() {
  packBuffer_ = integer(GL_PIXEL_PACK_BUFFER_BINDING);
  unpackBuffer_ = integer(GL_PIXEL_UNPACK_BUFFER_BINDING);
  // With a pixel buffer bound, OpenGL takes the data pointer of an upload or read-back as an
  // offset into that buffer instead of an address in client memory.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // Any of these could shift the data: with GL_UNPACK_SKIP_PIXELS at 2, an upload of four 32-bit
  // words per pixel would start 32 bytes into the array.
  const std::pair<GLenum, GLint> defaults[] = {
      {GL_UNPACK_SWAP_BYTES, GL_FALSE}, {GL_UNPACK_LSB_FIRST, GL_FALSE},
      {GL_UNPACK_ROW_LENGTH, 0},        {GL_UNPACK_IMAGE_HEIGHT, 0},
      {GL_UNPACK_SKIP_ROWS, 0},         {GL_UNPACK_SKIP_PIXELS, 0},
      {GL_UNPACK_SKIP_IMAGES, 0},       {GL_UNPACK_ALIGNMENT, 4},
      {GL_PACK_SWAP_BYTES, GL_FALSE},   {GL_PACK_LSB_FIRST, GL_FALSE},
      {GL_PACK_ROW_LENGTH, 0},          {GL_PACK_IMAGE_HEIGHT, 0},
      {GL_PACK_SKIP_ROWS, 0},           {GL_PACK_SKIP_PIXELS, 0},
      {GL_PACK_SKIP_IMAGES, 0},
  };
  for (const auto& [mode, value] : defaults) {
    modes_.emplace_back(mode, integer(mode));
    glPixelStorei(mode, value);
  }
}

// Also undoes unpack modes changed while the scope was alive, such as the GL_UNPACK_ALIGNMENT of 1
// that renderMaskProbe sets.
PixelTransferScope::~PixelTransferScope() {
  for (const auto& [mode, value] : modes_) glPixelStorei(mode, value);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
}

}  // namespace voxelization
