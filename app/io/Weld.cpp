// Parallel weld by sorting: see Weld.h.

#include "io/Weld.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>

namespace meshfill::io {
namespace {

std::uint64_t bitsOf(double value) {
  // -0.0 == 0.0 holds, so both zeros come out with the bits of +0; other values keep their own
  // bits.
  return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
}

struct Entry {
  std::uint64_t x, y, z;  // the position's bits
  std::uint64_t firstUse;
  std::uint32_t vertex;
  // Bits are compared as integers, so the order is not a numeric one. It only has to bring equal
  // positions together, with the earliest use first in each run.
  bool operator<(const Entry& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    if (z != o.z) return z < o.z;
    return firstUse < o.firstUse;  // unique: one vertex per corner
  }
  bool samePlace(const Entry& o) const { return x == o.x && y == o.y && z == o.z; }
};

template <typename T>
void sort(std::vector<T>& items) {
  if (items.size() < kParallelFrom)
    std::sort(items.begin(), items.end());
  else
    tbb::parallel_sort(items.begin(), items.end());
}

}  // namespace

std::vector<std::uint64_t> firstUses(std::size_t vertexCount,
                                     std::span<const std::uint32_t> corners) {
  std::vector<std::uint64_t> first(vertexCount, kUnused);
  forChunks(corners.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c != end; ++c) {
      // An atomic minimum: a failed exchange reloads `seen`, and the loop ends once the slot holds
      // c or something smaller. The result therefore doesn't depend on which thread comes first.
      // Relaxed order is enough because nothing else is published through the slot.
      std::atomic_ref<std::uint64_t> slot(first[corners[c]]);
      std::uint64_t seen = slot.load(std::memory_order_relaxed);
      while (c < seen && !slot.compare_exchange_weak(seen, c, std::memory_order_relaxed)) {
      }
    }
  });
  return first;
}

Welded weldByPosition(std::span<const std::array<double, 3>> positions,
                      std::span<const std::uint64_t> firstUse) {
  std::vector<Entry> entries;
  entries.reserve(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) {
    if (firstUse[v] == kUnused) continue;
    const auto& p = positions[v];
    entries.push_back({bitsOf(p[0]), bitsOf(p[1]), bitsOf(p[2]), firstUse[v],
                       static_cast<std::uint32_t>(v)});
  }
  sort(entries);

  // The first of each run (its earliest use) stands for the run; the runs' representatives,
  // ordered by first use, are the joined vertices.
  std::vector<std::uint32_t> representative(positions.size(), UINT32_MAX);
  // Example: vertices 0 and 2 coincide and the corners are 2, 1, 0, so the first uses are 2, 1, 0.
  // Vertex 2 represents the run of 0 and 2. Sorted by first use, the pairs are (0, 2) and (1, 1),
  // giving source {2, 1} and joined {0, 1, 0}.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> firsts;  // (first use, vertex)
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool starts = i == 0 || !entries[i].samePlace(entries[i - 1]);
    if (starts) firsts.emplace_back(entries[i].firstUse, entries[i].vertex);
    representative[entries[i].vertex] = firsts.back().second;
  }
  sort(firsts);

  Welded welded;
  welded.source.resize(firsts.size());
  std::vector<std::uint32_t> number(positions.size(), UINT32_MAX);
  forChunks(firsts.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k != end; ++k) {
      welded.source[k] = firsts[k].second;
      // Each representative occurs once in `firsts`, so the parallel chunks write to different
      // elements.
      number[firsts[k].second] = static_cast<std::uint32_t>(k);
    }
  });
  welded.joined.resize(positions.size(), UINT32_MAX);
  forChunks(positions.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v != end; ++v) {
      // Unused vertices never got a representative and keep UINT32_MAX.
      if (representative[v] != UINT32_MAX) welded.joined[v] = number[representative[v]];
    }
  });
  return welded;
}

}  // namespace meshfill::io
