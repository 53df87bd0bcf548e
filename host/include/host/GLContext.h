#pragma once
// The host's one OpenGL context: a compatibility-profile context made through EGL, with no
// window and no surface, current on the thread that evaluates and draws.
//
// Display: Mesa's surfaceless platform first (EGL_MESA_platform_surfaceless; on a machine with
// no GPU Mesa renders with llvmpipe), then the first EGL device (EGL_EXT_platform_device),
// then EGL_DEFAULT_DISPLAY. The context is made current without a surface
// (EGL_KHR_surfaceless_context), or with a 1 x 1 pbuffer where that extension is missing;
// drawing goes to framebuffer objects in either case.
//
// GLEW: the system's GLEW is built for GLX, so glewInit() in an EGL context reports that it
// found no GLX display, after it has loaded the core and extension entry points. initGL
// therefore judges GLEW by the entry points the module needs, not by glewInit's result.
//
// Environment: MESHFILL_NO_GL=1 (any value but empty or "0") makes initGL report that no
// context is available, so the paths that work without OpenGL can be run on a machine that
// has it.

#include <host/DisplayLists.h>

#include <string>

namespace host {

// Makes the context and makes it current on the calling thread. Idempotent: later calls
// return the first call's answer without trying again (until shutdownGL). When no context can
// be made, prints (when `announce`) one line on stderr saying why, e.g.
//   meshfill: no OpenGL context (eglInitialize failed: EGL_NOT_INITIALIZED); continuing
//   without OpenGL
// and returns false; everything that needs no OpenGL goes on working.
bool initGL(bool announce = true);

// Whether initGL made a context (and shutdownGL has not released it since).
bool glAvailable();

// Makes the host's context current on the calling thread (the host calls it before it
// evaluates or draws). Does nothing when there is no context. When it is current already it
// only asks EGL which context is (no rebind, so no implicit flush).
void makeGLCurrent();

// What the host calls before each compute and refresh: makeGLCurrent, unless the program
// asked for no current context with releaseGLCurrent (until its next makeGLCurrent); then
// the queued display-list deletions are flushed.
void ensureGLCurrent();

// Whether the host's context is current on the calling thread.
bool glCurrent();

// Makes no context current on the calling thread; the host's context stays and
// makeGLCurrent brings it back (ensureGLCurrent does not). For code that must run as if no
// context existed.
void releaseGLCurrent();

// Releases the context and the EGL display. A later initGL starts afresh.
void shutdownGL();

// "RENDERER, OpenGL VERSION" of the context (GL_RENDERER and GL_VERSION), or the reason
// there is none ("no OpenGL context (...)"); empty before initGL.
std::string glDescription();

}  // namespace host
