#pragma once
// The block driver the grid samplers share: `count` points in fixed blocks of kBlockPoints, each
// block drawing from its own Pcg64 stream of (seed, block), so that the points depend on the seed
// alone, never on the threads or on which thread ran which block. Internal to sampling/.

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sampling/Pcg64.h"
#include "sampling/TaskArena.h"
#include "sampling/UniformSampler.h"

namespace sampling::blocks {

// One block as its drawing loop sees it: its stream, the points kept so far and how many it
// wants, its draws, and the run of misses that gives up on a mesh with next to no volume.
class Block {
 public:
  Block(std::uint64_t seed, std::uint64_t block, std::vector<UniformPoint>& kept,
        std::size_t count, std::atomic<bool>& gaveUp)
      : random(seed, block), points(kept), wanted(count), gaveUp_(gaveUp) {}

  Pcg64 random;
  std::vector<UniformPoint>& points;
  const std::size_t wanted;
  std::uint64_t draws = 0;

  void keep(const double p[3]) {
    points.push_back({p[0], p[1], p[2]});
    misses_ = 0;
  }
  // Counts a miss; true when the block must stop: its own run reached kMaxMisses (it raises
  // the give-up flag), or another block's did (looked at every 4096 misses, to stay cheap).
  bool missed() {
    if (++misses_ == InteriorGrid::kMaxMisses) {
      gaveUp_.store(true, std::memory_order_relaxed);
      return true;
    }
    return (misses_ & 4095u) == 0 && gaveUp_.load(std::memory_order_relaxed);
  }

 private:
  std::uint64_t misses_ = 0;
  std::atomic<bool>& gaveUp_;
};

// What one run asks of the driver (see InteriorGrid::sample).
struct Run {
  std::size_t count = 0;
  std::uint64_t seed = 0;
  int threads = 0;
  const InteriorGrid::Sink* sink = nullptr;
  std::uint64_t* draws = nullptr;
  const std::function<bool()>* stopRequested = nullptr;
};

// Runs the blocks of `run` in parallel; `draw(Block&)` fills one block up to `wanted` points and
// returns false when the block's missed() asked it to stop. Preconditions: run.count > 0,
// run.sink set, and `draw` can draw points (the caller has ruled out an empty grid).
template <class Draw>
SampleFailure sampleBlocks(const Run& run, Draw&& draw) {
  constexpr std::size_t kBlockPoints = InteriorGrid::kBlockPoints;
  const std::size_t blockCount = (run.count + kBlockPoints - 1) / kBlockPoints;
  std::atomic<bool> gaveUp{false}, stopped{false};
  std::atomic<std::uint64_t> drawn{0};
  tbb::enumerable_thread_specific<std::vector<UniformPoint>> buffers;
  // Blocks are handed out in their order, one at a time, rather than as ranges split across
  // the threads: the blocks under way at any moment are then neighbours, so that a sink that
  // writes them out in order (the program's streamed file) holds only a few at once.
  std::atomic<std::size_t> nextBlock{0};
  tbb::task_arena arena = arenaFor(run.threads);
  arena.execute([&] {
    const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    tbb::parallel_for(std::size_t{0}, std::min(workers, blockCount), [&](std::size_t) {
      std::vector<UniformPoint>& points = buffers.local();
      for (;;) {
        const std::size_t block = nextBlock.fetch_add(1, std::memory_order_relaxed);
        if (block >= blockCount) return;
        if (gaveUp.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed))
          return;
        if (run.stopRequested && *run.stopRequested && (*run.stopRequested)()) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
        const std::size_t first = block * kBlockPoints;
        points.clear();
        Block current(run.seed, block, points, std::min(kBlockPoints, run.count - first), gaveUp);
        if (!draw(current)) return;
        (*run.sink)(first, points);
        drawn.fetch_add(current.draws, std::memory_order_relaxed);
      }
    });
  });
  if (run.draws) *run.draws = drawn.load();
  if (stopped.load()) return {"stopped on request"};
  if (gaveUp.load()) {
    return {std::to_string(InteriorGrid::kMaxMisses) +
            " points in a row drawn on the surface's cells fell outside: the mesh encloses next "
            "to no volume"};
  }
  return {};
}

}  // namespace sampling::blocks
