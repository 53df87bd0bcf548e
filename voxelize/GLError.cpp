// The OpenGL error report of the voxelization.

#include "voxelize/GLError.h"

#include <GL/glew.h>

#include <GL/glu.h>

#include <cstdio>

namespace voxelization {

void checkGLError() {
  const GLenum code = glGetError();
  if (code != GL_NO_ERROR) {
    std::fprintf(stderr, "OpenGL Error: %s\n",
                 reinterpret_cast<const char*>(gluErrorString(code)));
  }
}

}  // namespace voxelization
