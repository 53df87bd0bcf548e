// Counting the objects of the host's OpenGL context by their names.

#include <host/GLObjects.h>

#include <host/GLContext.h>

#include <GL/glew.h>

#include <algorithm>
#include <ostream>

namespace host {

// Tallies the OpenGL objects alive in the current context and prints the tally as readable text. A
// caller takes an upper bound from glNameHighWater, passes it to countGLObjects, and can then sum
// the result with total or stream it. Both GL functions need a current context and yield zeros
// without one.
unsigned int GLObjectCounts::total() const {
  return textures + buffers + framebuffers + renderbuffers + programs + shaders + displayLists;
}

std::ostream& operator<<(std::ostream& os, const GLObjectCounts& c) {
  const struct {
    unsigned int count;
    const char* one;
    const char* many;
  } kinds[] = {
      {c.textures, "texture", "textures"},
      {c.buffers, "buffer", "buffers"},
      {c.framebuffers, "framebuffer", "framebuffers"},
      {c.renderbuffers, "renderbuffer", "renderbuffers"},
      {c.programs, "program", "programs"},
      {c.shaders, "shader", "shaders"},
      {c.displayLists, "display list", "display lists"},
  };
  bool first = true;
  for (const auto& kind : kinds) {
    if (kind.count == 0) continue;
    // Counts of 2 textures and 1 buffer print as "2 textures, 1 buffer"; kinds with a zero count
    // leave no stray comma.
    os << (first ? "" : ", ") << kind.count << ' ' << (kind.count == 1 ? kind.one : kind.many);
    first = false;
  }
  if (first) os << "none";
  return os;
}

// Takes one fresh name of each kind, deletes them again and returns the largest, as a bound for
// countGLObjects.
unsigned int glNameHighWater() {
  if (!glCurrent()) return 0;
  GLuint texture = 0, buffer = 0, framebuffer = 0, renderbuffer = 0;
  glGenTextures(1, &texture);
  glGenBuffers(1, &buffer);
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  const GLuint list = glGenLists(1);
  // Shaders and programs share one set of names.
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const GLuint program = glCreateProgram();
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteLists(list, 1);
  glDeleteShader(shader);
  glDeleteProgram(program);
  return std::max({texture, buffer, framebuffer, renderbuffer, list, shader, program});
}

GLObjectCounts countGLObjects(unsigned int highestName) {
  GLObjectCounts c;
  if (!glCurrent()) return c;
  auto add = [](unsigned int& count, GLboolean is) {
    if (is == GL_TRUE) ++count;
  };
  // The test against 0 ends the loop when highestName is the largest GLuint, since ++name then
  // wraps to 0.
  for (GLuint name = 1; name != 0 && name <= highestName; ++name) {
    // A name that was generated but never bound is not yet a texture, so it is not counted.
    add(c.textures, glIsTexture(name));
    add(c.buffers, glIsBuffer(name));
    add(c.framebuffers, glIsFramebuffer(name));
    add(c.renderbuffers, glIsRenderbuffer(name));
    add(c.programs, glIsProgram(name));
    add(c.shaders, glIsShader(name));
    add(c.displayLists, glIsList(name));
  }
  return c;
}

}  // namespace host
