#pragma once
// Uniform interior sampling: exactly the asked number of independent points, uniform over the
// inside of a triangle mesh, none outside it, on every core.
//
// A grid over the mesh's box sorts its cells into three kinds: cells no triangle touches lie
// wholly inside or wholly outside (decided exactly by the parity of crossings of vertical lines
// through the cell centres), the rest are crossed by the surface. A point is drawn by picking
// one of the inside or crossed cells, all of equal volume, with equal chance, then a uniform
// position in it; a point in an inside cell is kept, a point in a crossed cell is kept when the
// segment to the cell's centre, whose side is known, crosses the cell's own triangles an even or
// odd number of times as the two sides require. All decisions are exact (ExactPredicates.h), so
// the kept points are exactly uniform over the inside.
//
// The inside is that of the parity rule: a point is inside when a vertical line upward from it
// (perturbed symbolically off edges and vertices) crosses the surface an odd number of times.
// For a closed mesh that is its interior, whatever the winding; a mesh with holes gets the same
// rule, hence a fill that depends on where the holes are. A grid may count windings instead
// (CrossingRule::kWinding): each crossing counts +1 or -1 by the side of the triangle it passes
// to, and a point is inside when that signed count, its winding number, is at least 1. On
// closed shells wound outwards that is their union, overlaps included, which parity leaves
// empty; where no shells overlap (every winding 0 or 1) the two rules agree, decision for
// decision, so they draw the same points.
//
// Work is split into fixed blocks, each drawing from its own stream of the seed (Pcg64 with the
// block number as stream), so the points depend on the seed and not on the number of threads.
// Threads come from oneTBB, capped by a task arena.

#include <tbb/scalable_allocator.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sampling {

// The grid's tables come from oneTBB's scalable allocator: it keeps freed large blocks for the
// next ones, so a fill after a fill (a node computing again, a batch of meshes) reuses pages
// already faulted in, and its per-thread caches serve the build's parallel allocations without
// a common lock. Under AddressSanitizer they come from the standard allocator, whose checks
// then cover them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MESHFILL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MESHFILL_ADDRESS_SANITIZER)
template <class T>
using TableAllocator = std::allocator<T>;
#else
template <class T>
using TableAllocator = tbb::scalable_allocator<T>;
#endif

// An allocator whose elements start uninitialised: the grid's tables are written whole by the
// build's parallel loops, so their pages are first touched by the threads that fill them
// rather than zeroed beforehand by one.
template <class T>
struct UninitialisedAllocator : TableAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// A triangle mesh as the sampler reads it: x, y, z of each vertex, and three vertex indices per
// triangle. Preconditions: both sizes are multiples of 3; every index names a vertex.
struct TriangleMeshView {
  std::span<const double> positions;
  std::span<const int> triangles;
};

struct UniformPoint {
  double x, y, z;
  friend bool operator==(const UniformPoint&, const UniformPoint&) = default;
};

// A failure to sample, for the user: what was found, in one line. Empty when all went well.
struct SampleFailure {
  std::string message;
  explicit operator bool() const { return !message.empty(); }
};

// How a grid decides the side of a point from the crossings of a line from it.
enum class CrossingRule : std::uint8_t {
  kParity,   // inside: an odd number of crossings
  kWinding,  // inside: a winding number (the signed count of crossings) of at least 1
};

struct GridOptions {
  CrossingRule rule = CrossingRule::kParity;
  // +1 when the triangles are wound outwards, -1 when they are wound inside out (windings are
  // then counted negated). Read by kWinding, and by the check below.
  int orientation = 1;
  // With kParity: when some cell centre's winding (by `orientation`) is above 1, as where
  // closed shells wound outwards overlap, the grid counts windings instead (overlapSeen() then
  // says so). Only meaningful on a closed mesh wound consistently.
  bool windingWhereOverlapping = false;
};

// The inside of a mesh, cell by cell. Holds views of the mesh: the mesh must outlive the grid.
class InteriorGrid {
public:
  // Builds the grid with `longestCells` cells along the longest side of the mesh's box (the
  // other sides get as many cells of about the same length as fit, at least one), on up to
  // `threads` threads (0: as many as the process allows). Fails, and gives an empty grid, on a
  // mesh without triangles, a non-finite vertex, or a box without volume (no line crosses such
  // a mesh into an inside).
  // Preconditions: `mesh` as TriangleMeshView says; 1 <= longestCells <= kMaxCells.
  static InteriorGrid build(const TriangleMeshView& mesh, int longestCells, int threads,
                            SampleFailure& failure);
  // The same with the cells chooseResolution gives for the mesh's box and `count` points.
  static InteriorGrid buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                               SampleFailure& failure);
  // The same two, deciding by `options`. Precondition for kWinding: the mesh is closed (every
  // edge's uses balanced by direction), or the winding depends on the line.
  static InteriorGrid build(const TriangleMeshView& mesh, int longestCells, int threads,
                            const GridOptions& options, SampleFailure& failure);
  static InteriorGrid buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                               const GridOptions& options, SampleFailure& failure);

  // The number of cells along the longest side that the sampler chooses for a mesh of
  // `triangles` triangles whose box has the sides `extents`, and a request of `count` points:
  // enough cells that few points need an exact test and each crossed cell holds few triangles,
  // few enough that building the grid stays a small share of the run. The grid's cells, not its
  // side, are what the build pays for, so a flat or slender box gets more along its longest
  // side. Precondition: the extents are positive.
  static int chooseResolution(std::size_t triangles, std::size_t count, const double extents[3]);

  static constexpr int kMaxCells = 1023;

  // Whether `p` is inside by the grid's rule, exactly; false outside the grid's box.
  bool inside(const std::array<double, 3>& p) const;

  // Writes `count` points to `sink`, in blocks of kBlockPoints (the last one shorter): for each
  // block, sink(index of its first point, its points), called from the worker threads, each
  // block once. The same seed gives the same points in the same places for any `threads`.
  // Fails when a block draws kMaxMisses points in a row without keeping one (a mesh enclosing
  // next to no volume); the blocks finished before then have been written.
  // `draws`, when given, receives the number of points drawn, kept or not.
  // `stopRequested`, when given, is asked before each block, from the worker threads; once it
  // answers true no further block starts, and the call fails ("stopped on request") after the
  // blocks under way end.
  using Sink = std::function<void(std::size_t first, std::span<const UniformPoint> points)>;
  SampleFailure sample(std::size_t count, std::uint64_t seed, int threads, const Sink& sink,
                       std::uint64_t* draws = nullptr,
                       const std::function<bool()>& stopRequested = {}) const;

  static constexpr std::size_t kBlockPoints = 4096;
  static constexpr std::uint64_t kMaxMisses = 1u << 20;

  // For reports and tests.
  std::array<int, 3> cells() const { return {dims_[0], dims_[1], dims_[2]}; }
  std::size_t insideCells() const { return insideList_.size(); }
  std::size_t crossedCells() const { return crossedList_.size(); }
  // Triangle references over all crossed cells.
  std::size_t cellTriangles() const { return entries_.size(); }
  // The rule the grid decides by.
  CrossingRule rule() const { return winding_ ? CrossingRule::kWinding : CrossingRule::kParity; }
  // Whether a cell centre's winding (by the orientation) is above 1: shells overlap there.
  // Counted on every grid; meaningful on a closed mesh.
  bool overlapSeen() const { return overlapSeen_; }
  // The lowest and highest winding of a cell centre, for a grid that counts windings.
  std::array<int, 2> centreWindings() const { return windingRange_; }

private:
  enum : std::uint8_t {
    kOutside = 0,
    kInside = 1,
    kCrossedCentreOutside = 2,
    kCrossedCentreInside = 3
  };

  std::size_t cellIndex(int i, int j, int k) const {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(dims_[1]) +
            static_cast<std::size_t>(j)) *
               static_cast<std::size_t>(dims_[2]) +
           static_cast<std::size_t>(k);
  }
  double centre(int axis, int index) const {
    return origin_[axis] + (static_cast<double>(index) + 0.5) * step_[axis];
  }
  const double* vertex(int index) const {
    return positions_.data() + 3 * static_cast<std::size_t>(index);
  }
  // The work of build and buildFor: `longestCells` cells along the longest side, or when it is
  // 0 the cells chosen for `count` points.
  static InteriorGrid buildGrid(const TriangleMeshView& mesh, int longestCells,
                                std::size_t count, int threads, const GridOptions& options,
                                SampleFailure& failure);
  // The build's phases and their scratch, and a block's points in flight (UniformSampler.cpp).
  struct Build;
  struct Ahead;
  // Whether point p of crossed cell (i, j, k), whose triangles are entries_[begin .. end), is
  // inside: `centre` is the centre's parity (0 or 1), or with kWinding its winding.
  template <bool kWinding>
  bool insideCrossed(const double p[3], int i, int j, int k, int centre, std::uint32_t begin,
                     std::uint32_t end) const;

  std::span<const double> positions_;
  std::span<const int> triangles_;
  double origin_[3] = {0.0, 0.0, 0.0}, step_[3] = {0.0, 0.0, 0.0};
  int dims_[3] = {0, 0, 0};
  // Per cell: its kind.
  UninitialisedVector<std::uint8_t> kind_;
  // Per cell, its triangles: entries_[offsets_[c] .. offsets_[c + 1]), each with the top bit
  // set in the lowest cell of its column that lists it, and with its box within the cell in
  // 255ths of the cell (low x, y, z, then high), rounded outwards: a segment in the cell whose
  // box is apart from that box misses the triangle, so the test reads its corners only when
  // the two boxes meet.
  UninitialisedVector<std::uint32_t> offsets_;
  struct CellEntry {
    std::uint32_t triangle;
    std::uint8_t box[6];
  };
  UninitialisedVector<CellEntry> entries_;
  // Corner c (0 to 2) of a triangle.
  const double* corner(std::uint32_t triangle, int c) const {
    return vertex(triangles_[3 * static_cast<std::size_t>(triangle) + static_cast<std::size_t>(c)]);
  }
  // The cells points are drawn in, the inside ones then the crossed ones: i, j, k in 10 bits
  // each; a crossed cell's name has the top bit set (and kCentreInsideBit when its centre is
  // inside) and comes with its range of entries_, so that drawing in it needs no offsets_.
  UninitialisedVector<std::uint32_t> insideList_;
  struct CrossedCell {
    std::uint32_t name, begin, end;
  };
  UninitialisedVector<CrossedCell> crossedList_;
  // Counting windings: each cell centre's winding (by orientation_), and a crossed cell's
  // beside crossedList_.
  bool winding_ = false, overlapSeen_ = false;
  int orientation_ = 1;
  std::array<int, 2> windingRange_ = {0, 0};
  UninitialisedVector<std::int32_t> windings_, crossedWindings_;
};

// Samples `count` points into `points` (resized to `count`, every point written) under the
// inside rule the mesh's analysis picks (InsideRule.h: InsideOption::kAuto). A mesh without
// inside gives no points and the failure.
SampleFailure sampleUniform(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<UniformPoint>& points);

}  // namespace sampling
