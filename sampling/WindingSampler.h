#pragma once
// Uniform sampling of the solid a winding number bounds: exactly the asked number of
// independent points, uniform over { p in the mesh's box : w(p) > 1/2 }, w the generalized
// winding number (FastWindingNumber.h). That solid is the one an open mesh, a mesh with holes or
// cracks, or a soup of unwelded triangles means: for a closed, outward-wound mesh it is the
// inside, and across a hole it closes over the gap.
//
// The fans spanning the mesh's open loops (OpenEdges) make a surface S with the same boundary,
// so the mesh minus S is closed and its winding number k is an integer, computed exactly by
// signed crossings (ExactPredicates.h): 0 below the box, plus or minus 1 across each triangle
// of the mesh or of S. Then w = k + w_S, where w_S, the winding number of S alone, comes from a
// fast winding number over S's triangles: few where the mesh has few open edges, none when it
// is closed (then the rule is the exact integer winding number).
//
// A grid over the mesh's box settles most cells once. k is carried up each column of cell
// centres by the crossings between them. w is harmonic off the mesh and its gradient there is
// a line integral over the open loops only (Biot and Savart's law), so over a cell w differs
// from its value at the centre, beyond the jumps across the cell's own triangles, by at most a
// bound that falls with the distance to the loops (OpenEdges::bound). A cell without triangles
// whose centre's w clears 1/2 by more than that lies wholly inside or outside; in a cell with
// triangles, a point's w is the centre's plus the signed crossings of the segment between them,
// give or take the bound, decided when that clears 1/2. A cell near open loops keeps their
// fans, whose solid angles its points sum exactly, with the rest of w_S at its centre and the
// bound on that rest's change; blocks of 4^3 cells (or of 2^3 where those are too near a
// loop) far from every loop share one bound. The remaining points (on the loops, or near the
// level w = 1/2 itself) get k from the crossings and w_S from the fast winding number, one by
// one. Every decision is exact but for that fast
// winding number's error (about 1e-3 at beta 2), so only points that close to w = 1/2 can fall
// on the wrong side of it. On a closed mesh S is empty and w = k: overlapping shells give their
// union, a cavity wound inwards stays empty.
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
// has as many of them leaving as entering), and each loop is spanned by a fan of triangles:
// a short loop's from its first vertex, a long loop's by short arcs and the triangles between
// them, so that each triangle lies near its own stretch of the loop.
//
// Off the mesh, the winding number's gradient is Biot and Savart's integral over these loops,
// which is also the gradient of the solid angle of any surface they bound: over a ball of
// radius r that stays d from a loop's edges or d' from its fan, it is at most
//   1 / (4 pi) x min(sum over edges of length / (d - r)^2, sum over fan triangles of
//   2 area / (d' - r)^3),
// the second far tighter for small holes seen from afar (a dipole's fall-off). The fan's sum
// holds triangle by triangle (a triangle's solid angle changes by at most 2 area / d'^3 per
// unit of length), so a cell may sum a long loop's near fan triangles exactly and bound the
// rest; the edges' holds only for whole loops.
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
  // A bound on the magnitude of the fans' winding number over the ball of radius `radius`
  // about p: 1 / (4 pi) x the sum over fan triangles of area / (distance - radius)^2 (a
  // triangle's solid angle is at most its area over its distance squared). Infinity when a fan
  // meets the ball, or beyond `limit`.
  double fanBound(const double p[3], double radius, double limit) const;
  // Splits the loops at `reach` from `centre`: appends to `nearFans` the fan triangles (indices
  // into fans()) of every loop whose box comes within `reach`, and returns the bound of `bound`
  // over the ball of radius `radius` < `reach` for the other loops alone.
  double splitBound(const double centre[3], double radius, double reach,
                    std::vector<std::uint32_t>& nearFans) const;

  std::size_t size() const { return edges_.size(); }
  std::size_t loops() const { return loops_.size(); }

  // A loop of more edges than this is long: its fan is made of short arcs' fans and the
  // triangles between them (spanLoop in WindingSampler.cpp), and its edges and fan triangles
  // are grouped in runs of kGroup.
  static constexpr std::size_t kShortLoop = 8;
  static constexpr std::size_t kGroup = 8;
  struct Group {
    double lo[3], hi[3];
    double measure, diagonal;  // the sum of the lengths or areas; the box's diagonal
    std::uint32_t begin, end;  // the edges or fan triangles
  };
  // The fans' triangles, as a mesh: their boundary is the loops, as the mesh's is.
  TriangleMeshView fans() const { return {fanPositions_, fanTriangles_}; }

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
    // A long loop's groups (none for a short one).
    std::uint32_t edgeGroupBegin, edgeGroupEnd, fanGroupBegin, fanGroupEnd;
  };
  struct Node {
    double lo[3], hi[3];
    double length, area, diagonal;
    std::uint32_t first, count;  // a leaf's loops; an inner node: count 0, right child `first`
  };
  std::uint32_t buildNode(std::size_t begin, std::size_t end);
  // What a walk of the loops' tree does with the node it is given.
  enum class Walk { kSettled, kDescend, kStop };
  // Walks the tree from its root, depth first: `visit(node)` settles the node, asks for its
  // children (an inner node only) or ends the walk. Precondition: the tree is not empty.
  template <typename Visit>
  void walkTree(const Visit& visit) const;
  void addLoop(const std::vector<std::uint32_t>& walk, const double* position);
  double loopGradient(const Loop& loop, const double centre[3], double radius) const;
  bool addFans(const Loop& loop, const double p[3], double radius, double& sum) const;

  std::vector<Edge> edges_;
  std::vector<Fan> fans_;
  std::vector<double> fanPositions_;
  std::vector<int> fanTriangles_;
  std::vector<Loop> loops_;
  std::vector<Group> edgeGroups_, fanGroups_;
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
  // triangles and `loops` open loops: enough that few points are drawn in cells with triangles
  // and each such cell holds few, few enough that the build stays a small share of the run.
  static int chooseResolution(std::size_t triangles, std::size_t count, std::size_t loops);

  // Whether w(p) > 1/2, as the sampler decides it (by the cell's settled side, the crossings and
  // the bound, or k and the fans' fast winding number); false outside the grid's box.
  bool inside(const std::array<double, 3>& p) const;

  // As InteriorGrid::sample: `count` points to `sink` in blocks of kBlockPoints, each block
  // from its own stream of the seed, the same points for any `threads`; fails when a block draws
  // kMaxMisses points in a row without keeping one, or when `stopRequested` answers true.
  SampleFailure sample(std::size_t count, std::uint64_t seed, int threads,
                       const InteriorGrid::Sink& sink, std::uint64_t* draws = nullptr,
                       const std::function<bool()>& stopRequested = {}) const;

  static constexpr std::size_t kBlockPoints = InteriorGrid::kBlockPoints;
  static constexpr std::uint64_t kMaxMisses = InteriorGrid::kMaxMisses;
  // The error allowed the fans' fast winding number at the cells' centres.
  static constexpr double kTolerance = 0.01;

  // For reports and tests.
  std::array<int, 3> cells() const { return {dims_[0], dims_[1], dims_[2]}; }
  std::size_t insideCells() const { return insideCount_; }
  // Cells with triangles (of the mesh or of the fans) whose points the crossings decide.
  std::size_t crossedCells() const;
  // Cells whose every point gets k and the fans' winding number.
  std::size_t testedCells() const { return records_.size() - crossedCells(); }
  const OpenEdges& openEdges() const { return edges_; }

private:
  // A cell points are drawn in: i, j, k in 10 bits each, and its record in records_, or
  // kInsideRecord.
  struct DrawCell {
    std::uint32_t name;
    std::uint32_t record;
  };
  static constexpr std::uint32_t kInsideRecord = 0xffffffffu;
  static constexpr std::uint32_t kOutsideRecord = 0xfffffffeu;
  // A cell that is neither inside nor outside: w at its centre and k there, the bound on the
  // rest of w's change over the cell plus the tolerance (infinite: every point tested), and its
  // triangles entries_[begin .. end).
  struct CellRecord {
    double winding;
    int k;
    double margin;  // with the uncertainty of `winding` when it is k and a bound on the fans'
    std::uint32_t begin, end;
    // Where the open loops are near: the fans of the loops near the cell, nearFans_[nearBegin
    // .. nearEnd) (none: nearBegin == kNoSplit), the other loops' fans' winding number at the
    // centre, and the bound on its change over the cell plus the tolerance.
    std::uint32_t nearBegin, nearEnd;
    double farWinding, farMargin;
  };
  static constexpr std::uint32_t kNoSplit = 0xffffffffu;
  // Near fans kept for a cell at most: beyond, the fast winding number is as quick.
  static constexpr std::size_t kMaxNearFans = 48;
  // An entry: a triangle of the mesh, or with kFanBit a fan triangle of S.
  static constexpr std::uint32_t kFanBit = 0x80000000u;

  static WindingGrid buildGrid(const TriangleMeshView& mesh, int longestCells, std::size_t count,
                               int threads, SampleFailure& failure);
  void binTriangles(int threads);
  struct ColumnResult {
    std::vector<CellRecord> records;
    std::vector<std::uint32_t> nearFans;
  };
  void classifyColumn(int i, int j, ColumnResult& result, std::vector<std::uint32_t>& kinds) const;
  // Per block of side^3 cells, the margin that holds over all of it when k alone stands for w
  // at its cells' centres (the bounds on the change and on the fans' winding number over the
  // block's ball, and the tolerance); most cells far from open loops are settled by their
  // block's or their half block's without bounds of their own.
  struct Blocks {
    int side = 1;
    int dims[3] = {0, 0, 0};
    std::vector<double> margin;
    // The margin of the block holding cell (i, j, k).
    double at(int i, int j, int k) const {
      return margin[(static_cast<std::size_t>(i / side) * static_cast<std::size_t>(dims[1]) +
                     static_cast<std::size_t>(j / side)) *
                        static_cast<std::size_t>(dims[2]) +
                    static_cast<std::size_t>(k / side)];
    }
  };
  template <class Skip>
  void boundBlocks(int side, Blocks& blocks, const Skip& skip, int threads) const;
  void boundBlocks(int threads);
  void classifyCells(int threads);
  static constexpr int kBlockCells = 4;
  // A block's margin is used when below this.
  static constexpr double kBlockMargin = 0.2;
  Blocks blocks_, halfBlocks_;
  void splitLoops(const double c[3], double radius, std::vector<std::uint32_t>& nearFans,
                  CellRecord& record) const;
  bool decide(const double p[3], int i, int j, int k, std::uint32_t record) const;
  // The signed crossings of the segment q -> p with the entries [begin, end): of the mesh's
  // triangles into `mesh`, of the fans' into `fans` (+1 for each crossed from its front).
  void crossings(const double q[3], const double p[3], std::uint32_t begin, std::uint32_t end,
                 int& mesh, int& fans) const;
  const double* corner(std::uint32_t entry, int c) const;
  std::size_t cellIndex(int i, int j, int k) const {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(dims_[1]) +
            static_cast<std::size_t>(j)) *
               static_cast<std::size_t>(dims_[2]) +
           static_cast<std::size_t>(k);
  }
  void centre(int i, int j, int k, double c[3]) const {
    c[0] = origin_[0] + (i + 0.5) * step_[0];
    c[1] = origin_[1] + (j + 0.5) * step_[1];
    c[2] = origin_[2] + (k + 0.5) * step_[2];
  }

  std::span<const double> positions_;
  std::span<const int> triangles_;
  OpenEdges edges_;
  FastWindingNumber fanWinding_;
  double origin_[3] = {0.0, 0.0, 0.0}, step_[3] = {0.0, 0.0, 0.0};
  double halfDiagonal_ = 0.0;
  int dims_[3] = {0, 0, 0};
  // Per triangle of the mesh, then per fan triangle, its box as floats rounded outwards (low
  // x, y, z, then high): a segment whose box is apart from it misses the triangle.
  std::vector<float> boxes_;
  // Per cell, its entries entries_[offsets_[c] .. offsets_[c + 1]), ascending.
  std::vector<std::uint32_t> offsets_, entries_;
  // Per cell and octant about its centre (bit a: the upper half along axis a), the entries
  // whose box within the cell reaches the octant, octantEntries_[octantOffsets_[8 c + o] ..
  // octantOffsets_[8 c + o + 1]), with that box in 255ths of the cell (low x, y, z, then high)
  // rounded outwards by one more: a segment from the centre in the octant whose box is apart
  // from it misses the triangle without reading its corners.
  struct OctantEntry {
    std::uint32_t entry;
    std::array<std::uint8_t, 6> box;
  };
  static constexpr std::uint8_t kUpperOctant = 126, kLowerOctant = 129;
  void listOctants(const std::vector<std::array<std::uint8_t, 6>>& cellBoxes, int threads);
  std::vector<std::uint32_t> octantOffsets_;
  std::vector<OctantEntry> octantEntries_;
  // Per cell, kInsideRecord, kOutsideRecord or its record's index.
  std::vector<std::uint32_t> kind_;
  std::vector<CellRecord> records_;
  std::vector<std::uint32_t> nearFans_;
  // The inside cells first, then the others points are drawn in, in cell order.
  std::vector<DrawCell> draw_;
  std::size_t insideCount_ = 0;
};

}  // namespace sampling
