#pragma once
// The oneTBB arena the samplers run their parallel loops in: `threads` threads, or (0 or less)
// as many as the process allows.

#include <tbb/task_arena.h>

namespace sampling {

inline tbb::task_arena arenaFor(int threads) {
  return tbb::task_arena(threads > 0 ? threads : tbb::task_arena::automatic);
}

}  // namespace sampling
