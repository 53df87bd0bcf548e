#pragma once
// The OpenGL error report of the voxelization.

namespace voxelization {

// Takes one pending OpenGL error, if any, and prints "OpenGL Error: <gluErrorString text>"
// on stderr. Further pending errors stay for later calls; the caller goes on.
// Precondition: an OpenGL context is current.
void checkGLError();

}  // namespace voxelization
