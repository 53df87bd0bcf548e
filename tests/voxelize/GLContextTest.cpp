// The host's headless OpenGL context.

#include "VoxelizeTestSupport.h"

#include <host/GLContext.h>

#include <GL/glew.h>

#include <EGL/egl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using voxtest::GLTest;

TEST_F(GLTest, MakesACompatibilityContextCurrentWithTheEntryPointsLoaded) {
  EXPECT_TRUE(host::initGL());  // a second call gives the first one's answer
  EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_API));

  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  ASSERT_GE(major * 10 + minor, 32) << "the module needs integer textures and shaders";
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_NE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0);

  // The fixed-function matrix stacks work: a compatibility context, not a core one.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(1.0f, 2.0f, 3.0f);
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  glPopMatrix();
  EXPECT_EQ(m[12], 1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // GLEW's GLX build loads the core entry points before it gives up on GLX.
  EXPECT_NE(glGenFramebuffers, nullptr);
  EXPECT_NE(glMapBuffer, nullptr);
  EXPECT_NE(glCreateShader, nullptr);
  EXPECT_NE(glClampColorARB, nullptr);
  EXPECT_NE(glActiveTexture, nullptr);

  const std::string description = host::glDescription();
  EXPECT_NE(description.find(reinterpret_cast<const char*>(glGetString(GL_RENDERER))),
            std::string::npos) << description;
  EXPECT_NE(description.find("OpenGL "), std::string::npos) << description;
}

TEST_F(GLTest, ReleaseAndMakeCurrentAgain) {
  const EGLContext context = eglGetCurrentContext();
  host::releaseGLCurrent();
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_TRUE(host::glAvailable());  // released, not destroyed
  host::makeGLCurrent();
  EXPECT_EQ(eglGetCurrentContext(), context);
}

// MESHFILL_NO_GL makes the host go on without OpenGL: one line on stderr, no context, and the
// answer stays until the context is shut down and made again.
TEST_F(GLTest, NoGlVariableForcesNoContextUntilShutDown) {
  host::shutdownGL();
  EXPECT_FALSE(host::glAvailable());
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

  ::setenv("MESHFILL_NO_GL", "1", 1);
  testing::internal::CaptureStderr();
  const bool first = host::initGL();
  const bool second = host::initGL();
  const std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv("MESHFILL_NO_GL");
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(host::glAvailable());
  EXPECT_EQ(said,
            "meshfill: no OpenGL context (MESHFILL_NO_GL is set); continuing without OpenGL\n");
  EXPECT_EQ(host::glDescription(), "no OpenGL context (MESHFILL_NO_GL is set)");
  EXPECT_FALSE(host::initGL()) << "no second attempt before shutdownGL";

  host::shutdownGL();
  ::setenv("MESHFILL_NO_GL", "0", 1);  // "0" does not switch OpenGL off
  EXPECT_TRUE(host::initGL()) << host::glDescription();
  ::unsetenv("MESHFILL_NO_GL");
  EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
}

}  // namespace
