#pragma once
// What the host's own sources know of the OpenGL context beyond GLContext.h.

namespace host {

// Which context is current in the process's history: 1 for the first made by initGL, 2 after
// a shutdownGL and a new initGL, ...; 0 while there is none.
unsigned int glContextGeneration();

}  // namespace host
