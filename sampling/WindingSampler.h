#pragma once
// Uniform sampling of the solid a winding number bounds: exactly the asked number of
// independent points, uniform over { p in the mesh's box : w(p) > 1/2 }, w the generalized
// winding number (FastWindingNumber.h). That solid is the one an open mesh, a mesh with holes or
// cracks, or a soup of unwelded triangles means: for a closed, outward-wound mesh it is the
// inside, and across a hole it closes over the gap.
//
// A grid over the mesh's box settles most cells once. w is harmonic off the triangles, and its
// gradient there is a line integral over the mesh's open edges only (Biot and Savart's law: the
// edges two triangles share in opposite directions cancel), so over a ball about a cell's
// centre that no triangle meets, w differs from its value at the centre by at most a bound that
// falls with the distance to the open edges (OpenEdges::bound). A cell whose centre's w clears 1/2 by more than that (and the expansion's
// tolerance) lies wholly inside or outside. In a cell the surface crosses, a point's w is the
// centre's plus the signed count of the cell's triangles the segment between them crosses
// (exact predicates, ExactPredicates.h), give or take the same bound: decided when that clears
// 1/2. Points in the remaining cells (near open edges, or near the level w = 1/2 itself) are
// tested one by one with the fast winding number.
//
// Work is split into fixed blocks of InteriorGrid::kBlockPoints points, each drawing from its
// own stream of the seed (Pcg64 with the block number as stream), so the points depend on the
// seed and not on the number of threads.

#include "sampling/FastWindingNumber.h"
#include "sampling/UniformSampler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sampling {

// The edges of a mesh that do not cancel: each edge's triangles counted +1 for each traversal
// one way and -1 the other way, after welding vertices at equal positions; an edge whose count
// is not zero is kept, as many times as its count's magnitude, in the direction of its sign.
// For a consistently oriented mesh these are the open edges (its holes' rims, a patch's
// border); for a closed one there are none. They always join into closed loops (every vertex
// has as many of them leaving as entering), and each loop is spanned by the fan of triangles
// from its first vertex.
//
// Off the mesh, the winding number's gradient is Biot and Savart's integral over these loops,
// which is also the gradient of the solid angle of any surface they bound: over a ball of
// radius r that stays d from a loop's edges or d' from its fan, it is at most
//   1 / (4 pi) x min(sum over edges of length / (d - r)^2, sum over fan triangles of
//   2 area / (d' - r)^3),
// the second far tighter for small holes seen from afar (a dipole's fall-off).
class OpenEdges {
public:
  OpenEdges() = default;
  // Preconditions: `mesh` as TriangleMeshView says; every vertex finite.
  static OpenEdges build(const TriangleMeshView& mesh, int threads = 0);

  // A bound on |w(p) - w(centre)| over the ball of radius `radius` about `centre` when no
  // triangle meets it, and on the part of that change which is not the jumps across triangles
  // when some do: radius x the bound above on the gradient. Infinity when both of a loop's
  // bounds are (an edge and its fan come within `radius`), or when the bound exceeds `limit`.
  double bound(const double centre[3], double radius, double limit) const;

  std::size_t size() const { return edges_.size(); }
  std::size_t loops() const { return loops_.size(); }

private:
  struct Edge {
    double a[3], b[3];
    double length;
  };
  struct Fan {
    double a[3], b[3], c[3];
    double area;
  };
  struct Loop {
    double lo[3], hi[3];
    double length, area;
    std::uint32_t edgeBegin, edgeEnd, fanBegin, fanEnd;
  };
  struct Node {
    double lo[3], hi[3];
    double length, area, diagonal;
    std::uint32_t first, count;  // a leaf's loops; an inner node: count 0, right child `first`
  };
  std::uint32_t buildNode(std::size_t begin, std::size_t end);
  double loopGradient(const Loop& loop, const double centre[3], double radius) const;

  std::vector<Edge> edges_;
  std::vector<Fan> fans_;
  std::vector<Loop> loops_;
  std::vector<Node> nodes_;
};

class WindingGrid {
public:
  // Builds the grid with `longestCells` cells along the longest side of the mesh's box (the
  // others get as many cells of about the same length as fit), on up to `threads` threads (0: as
  // many as the process allows). Fails, and gives an empty grid, on a mesh without triangles, a
  // non-finite vertex, or a flat box. Holds views of the mesh: the mesh must outlive the grid.
  // Preconditions: `mesh` as TriangleMeshView says; 1 <= longestCells <= InteriorGrid::kMaxCells.
  static WindingGrid build(const TriangleMeshView& mesh, int longestCells, int threads,
                           SampleFailure& failure);
  // The same with the cells chooseResolution gives for `count` points.
  static WindingGrid buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                              SampleFailure& failure);
  // Cells along the longest side for a request of `count` points from a mesh of `triangles`
  // triangles: a cell costs a winding number at its centre, a point in an undecided cell one
  // more, and a finer grid leaves fewer points undecided.
  static int chooseResolution(std::size_t triangles, std::size_t count);

  // Whether w(p) > 1/2, as the sampler decides it (by the cell's settled side, the crossings and
  // the bound, or the fast winding number); false outside the grid's box.
  bool inside(const std::array<double, 3>& p) const;

  // As InteriorGrid::sample: `count` points to `sink` in blocks of kBlockPoints, each block
  // from its own stream of the seed, the same points for any `threads`; fails when a block draws
  // kMaxMisses points in a row without keeping one, or when `stopRequested` answers true.
  SampleFailure sample(std::size_t count, std::uint64_t seed, int threads,
                       const InteriorGrid::Sink& sink, std::uint64_t* draws = nullptr,
                       const std::function<bool()>& stopRequested = {}) const;

  static constexpr std::size_t kBlockPoints = InteriorGrid::kBlockPoints;
  static constexpr std::uint64_t kMaxMisses = InteriorGrid::kMaxMisses;
  // The expansion's accuracy for the cells' centres, and the error allowed it there.
  static constexpr double kSettleBeta = 4.0;
  static constexpr double kTolerance = 0.01;

  // For reports and tests.
  std::array<int, 3> cells() const { return {dims_[0], dims_[1], dims_[2]}; }
  std::size_t insideCells() const { return insideCount_; }
  std::size_t crossedCells() const { return crossed_.size(); }
  std::size_t testedCells() const { return draw_.size() - insideCount_ - crossed_.size(); }
  std::size_t openEdges() const { return edges_.size(); }
  const FastWindingNumber& windingNumber() const { return winding_; }

private:
  // A cell points are drawn in: i, j, k in 10 bits each, and what decides its points.
  struct DrawCell {
    std::uint32_t name;
    std::uint32_t record;  // kInsideRecord, kTestedRecord, or an index into crossed_
  };
  static constexpr std::uint32_t kInsideRecord = 0xffffffffu;
  static constexpr std::uint32_t kTestedRecord = 0xfffffffeu;
  // A crossed cell: w at its centre, the bound on the rest of w's change over the cell plus
  // the tolerance, and its triangles entries_[begin .. end).
  struct CrossedCell {
    double winding, margin;
    std::uint32_t begin, end;
  };
  struct CellResult;

  static WindingGrid buildGrid(const TriangleMeshView& mesh, int longestCells, std::size_t count,
                               int threads, SampleFailure& failure);
  CellResult classify(int i, int j, int k, std::vector<std::uint32_t>& triangles) const;
  bool decide(const double p[3], int i, int j, int k, std::uint32_t record) const;
  const double* corner(std::uint32_t triangle, int c) const {
    return positions_.data() +
           3 * static_cast<std::size_t>(
                   triangles_[3 * static_cast<std::size_t>(triangle) + static_cast<std::size_t>(c)]);
  }

  std::span<const double> positions_;
  std::span<const int> triangles_;
  FastWindingNumber winding_;
  OpenEdges edges_;
  double origin_[3] = {0.0, 0.0, 0.0}, step_[3] = {0.0, 0.0, 0.0};
  double halfDiagonal_ = 0.0;
  int dims_[3] = {0, 0, 0};
  // Per cell, its record (as DrawCell::record), or kOutsideRecord.
  static constexpr std::uint32_t kOutsideRecord = 0xfffffffdu;
  std::vector<std::uint32_t> record_;
  // The inside cells first, then the crossed and tested ones in cell order.
  std::vector<DrawCell> draw_;
  std::size_t insideCount_ = 0;
  std::vector<CrossedCell> crossed_;
  std::vector<std::uint32_t> entries_;
};

}  // namespace sampling
