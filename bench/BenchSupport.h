#pragma once
// What the benchmark files share beside the ratios: the clock they time with and the host's
// OpenGL context.

#include <host/GLContext.h>

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds from `start` to now.
inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the host has an OpenGL context (made on the first call); makes it current when it
// has.
inline bool haveGL() {
  static const bool available = host::initGL();
  if (available) host::makeGLCurrent();
  return available;
}

}  // namespace bench
