#pragma once
// Counting the OpenGL objects that exist in the host's context, to check that passes and
// previews delete what they make. The module calls OpenGL directly, so creation cannot be
// tracked; instead every name from 1 to a bound is put to glIsTexture, glIsBuffer,
// glIsFramebuffer, glIsRenderbuffer, glIsProgram, glIsShader and glIsList. A name counts once
// its object exists (created, or generated and bound), as those queries answer.

#include <iosfwd>

namespace host {

struct GLObjectCounts {
  unsigned int textures = 0;
  unsigned int buffers = 0;
  unsigned int framebuffers = 0;
  unsigned int renderbuffers = 0;
  unsigned int programs = 0;
  unsigned int shaders = 0;
  unsigned int displayLists = 0;

  unsigned int total() const;
  bool operator==(const GLObjectCounts& other) const = default;
};

// "3 textures, 1 buffer, ..." (the kinds that are not zero), or "none".
std::ostream& operator<<(std::ostream& os, const GLObjectCounts& counts);

// The highest of the names the context hands out next for each kind: one object of each is
// made, its name taken and the object deleted again. Where names are handed out in increasing
// order, as Mesa does, this lies above every name handed out before; a driver that reuses
// freed names gives less, so callers add a margin. Gives 0 when the host's context is not
// current on the calling thread.
unsigned int glNameHighWater();

// The objects among names 1 to `highestName`. All zero when the host's context is not
// current on the calling thread.
GLObjectCounts countGLObjects(unsigned int highestName);

}  // namespace host
