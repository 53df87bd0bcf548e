#pragma once
// Joining the vertices of a triangle soup that lie at exactly the same position (+0 and -0
// alike), on all cores: the corners' first uses by an atomic minimum, the used vertices sorted
// by their position's bits, one joined vertex per run. The joined vertices are numbered in the
// order of their first use, so the result is the one a single pass over the corners with a
// hash map would give, whatever the number of threads.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace meshfill::io {

inline constexpr std::uint64_t kUnused = UINT64_MAX;

// Below this many items a loop runs on the calling thread: a mesh read on a thread of its own
// would otherwise pay more for joining the task pool than the loop costs.
inline constexpr std::size_t kParallelFrom = std::size_t(1) << 16;

// f(begin, end) over [0, count): in parallel chunks from kParallelFrom items, else at once.
template <typename F>
void forChunks(std::size_t count, const F& f);

// Per vertex, the first corner (index into `corners`) that uses it; kUnused for a vertex no
// corner uses. Precondition: every corner < vertexCount.
std::vector<std::uint64_t> firstUses(std::size_t vertexCount,
                                     std::span<const std::uint32_t> corners);

struct Welded {
  // Per vertex: its joined vertex, numbered by first use; UINT32_MAX for a vertex not used.
  std::vector<std::uint32_t> joined;
  // Per joined vertex: the vertex whose position it takes (the first used of its run).
  std::vector<std::uint32_t> source;
};

// Joins the used vertices by position. Preconditions: `firstUse` as firstUses gives it for
// `positions`, fewer than 2^32 vertices; positions compared by value bits, so NaNs of one bit
// pattern join (check positions first).
Welded weldByPosition(std::span<const std::array<double, 3>> positions,
                      std::span<const std::uint64_t> firstUse);

}  // namespace meshfill::io

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

template <typename F>
void meshfill::io::forChunks(std::size_t count, const F& f) {
  if (count < kParallelFrom) {
    f(std::size_t(0), count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 14),
                    [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}
