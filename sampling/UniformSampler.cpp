// Uniform interior sampling over a classified grid: rejection sampling from the cells that are
// inside or crossed by the surface, with an exact inside test only in the crossed cells
// (UniformSampler.h). The cells a triangle touches are found on cells grown by a margin (by
// its shadow along its normal's largest axis and its plane's height over each column of cells,
// see binTriangle), so that every triangle that meets a cell, or a point drawn in it, is on its
// list; the exact decisions then never depend on that margin.
//
// The build runs in parallel throughout: the triangles are binned by blocks into per-cell
// counts, an exclusive scan gives each cell its place in one array, a second pass scatters the
// triangles there (each with its box within the cell in a few bits, which the tests read
// before the triangle's vertices), and the columns of cells are then classified independently.

#include "sampling/UniformSampler.h"

#include <common/Check.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_scan.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "sampling/BlockSampling.h"
#include "sampling/ExactPredicates.h"
#include "sampling/InsideRule.h"
#include "sampling/Pcg64.h"
#include "sampling/TaskArena.h"

namespace sampling {
namespace {

constexpr std::uint32_t kTopBit = 1u << 31;
constexpr std::uint32_t kCentreInsideBit = 1u << 30;
// Triangles are binned in blocks of at most this many, and at least 256 blocks when there are
// enough triangles: a small mesh's triangles are large and meet many cells each, at costs that
// differ from one triangle to the next, so fine blocks keep the threads evenly busy.
constexpr std::size_t kTriangleBlock = 1024;
// The sampler's steps ahead of each point (see sample()).
constexpr std::size_t kStageAhead = 6;
constexpr std::size_t kRing = 32;
static_assert(kRing > 4 * kStageAhead);
// Crossed cells of at least this many triangles have a point's tests read the triangles' boxes
// first (see insideCrossed).
constexpr std::uint32_t kBoxedFrom = 5;

// A bound on the error of each component of the computed e0 x e1 against the exact one.
double normalError(const double e0[3], const double e1[3]) {
  return 4.0 * DBL_EPSILON * (std::fabs(e0[0]) + std::fabs(e0[1]) + std::fabs(e0[2])) *
         (std::fabs(e1[0]) + std::fabs(e1[1]) + std::fabs(e1[2]));
}

// floor(x), or low - 1 or high + 1 when it is below or above low .. high.
int floorWithin(double x, int low, int high) {
  const double clamped = std::clamp(x, low - 1.0, high + 1.0);
  return static_cast<int>(clamped - (low - 1.0)) + (low - 1);
}

// A triangle in cells from the grid's origin, as the binning reads it: its corners v, the
// cells of its box grown by the margin, lo .. hi (both within the grid), the most cells less
// one that box spans along an axis, and the sides of its own box summed; after findNormal, its
// edges e0 = v1 - v0 and e1 = v2 - v0 and n = e0 x e1.
struct TriangleInCells {
  double v[3][3];
  int lo[3], hi[3];
  int widest = 0;
  double extent = 0.0;
  double e0[3], e1[3], n[3];
  void findNormal() {
    for (int a = 0; a < 3; ++a) {
      e0[a] = v[1][a] - v[0][a];
      e1[a] = v[2][a] - v[0][a];
    }
    n[0] = e0[1] * e1[2] - e0[2] * e1[1];
    n[1] = e0[2] * e1[0] - e0[0] * e1[2];
    n[2] = e0[0] * e1[1] - e0[1] * e1[0];
  }
};

// A triangle seen along the axis d its normal is largest on, for binTriangle: its shadow on the
// other two axes, a and b, and its plane's height along d over them. Precondition: findNormal
// has run on `triangle`.
struct Shadow {
  Shadow(const TriangleInCells& triangle, double margin)
      : v(triangle.v), lo(triangle.lo), hi(triangle.hi) {
    const double* n = triangle.n;
    d = std::fabs(n[0]) >= std::max(std::fabs(n[1]), std::fabs(n[2])) ? 0
        : std::fabs(n[1]) >= std::fabs(n[2])                            ? 1
                                                                        : 2;
    a = (d + 1) % 3;
    b = (d + 2) % 3;
    // Each computed component of n is within `error` of the exact one for these corners (whose
    // own rounding the margin covers); n_d is the shadow's doubled signed area.
    const double error = normalError(triangle.e0, triangle.e1);
    oriented = std::fabs(n[d]) > error;
    const double half = 0.5 + margin;
    // The shadow's edges, each as the line na x_a + nb x_b = offset with the shadow on its
    // positive side: a column's square wholly on the negative side of one misses the triangle.
    const double sign = n[d] > 0.0 ? 1.0 : -1.0;
    for (int c = 0; c < 3; ++c) {
      const double* p = v[c];
      const double* q = v[(c + 1) % 3];
      Edge& edge = edges[c];
      edge.na = -sign * (q[b] - p[b]);
      edge.nb = sign * (q[a] - p[a]);
      edge.offset = edge.na * p[a] + edge.nb * p[b];
      edge.reach = half * (std::fabs(edge.na) + std::fabs(edge.nb));
    }
    // The plane's height along d over a column: v0_d - ga (x_a - v0_a) - gb (x_b - v0_b), with
    // |ga|, |gb| <= 1 (d is where the normal is largest), so over a square it spans `spread`
    // either side of its value at the centre. The rounding of ga and gb, times the distance
    // from v0 across the box, widens it; an unoriented triangle (n_d within its rounding) gets
    // every cell of its box along d.
    ga = oriented ? n[a] / n[d] : 0.0;
    gb = oriented ? n[b] / n[d] : 0.0;
    const double across = (hi[a] - lo[a] + 2.0) + (hi[b] - lo[b] + 2.0);
    spread = oriented ? half * (std::fabs(ga) + std::fabs(gb)) + margin +
                            4.0 * error / std::fabs(n[d]) * across
                      : 0.0;
  }

  // Whether the column (ca, cb) across d may meet the triangle, and if so its cells from ..
  // to along d that the plane spans.
  bool span(int ca, int cb, int& from, int& to) const {
    const double xa = ca + 0.5, xb = cb + 0.5;
    from = lo[d];
    to = hi[d];
    if (!oriented) return true;
    for (const Edge& edge : edges)
      if (edge.na * xa + edge.nb * xb - edge.offset < -edge.reach) return false;
    const double height = v[0][d] - ga * (xa - v[0][a]) - gb * (xb - v[0][b]);
    from = std::max(from, floorWithin(height - spread, lo[d], hi[d]));
    to = std::min(to, floorWithin(height + spread, lo[d], hi[d]));
    return from <= to;
  }

  struct Edge {
    double na, nb, offset, reach;
  };
  const double (&v)[3][3];
  const int *lo, *hi;
  int d = 2, a = 0, b = 1;
  bool oriented = false;
  Edge edges[3];
  double ga = 0.0, gb = 0.0, spread = 0.0;
};

// The cells a triangle may meet when they are grown by `margin` cells. Along the axis d its
// normal is largest on, the columns of cells across the other two, a and b, are kept when the
// triangle's shadow on a, b meets the column's square (its edges' separating lines), and in
// each kept column the cells that the plane's height over the square spans. That keeps every
// cell the triangle meets and, next to an exact triangle-box test, a few more along its edges.
// emit(i, j, k, first) is called once for each cell, with `first` true for the lowest cell in
// k of each column (i, j). `seen` is scratch. Precondition: findNormal has run.
template <class Emit>
void binTriangle(const TriangleInCells& triangle, double margin, std::vector<std::uint64_t>& seen,
                 const Emit& emit) {
  const int *lo = triangle.lo, *hi = triangle.hi;
  const Shadow shadow(triangle, margin);
  const int d = shadow.d;
  int from = 0, to = 0;
  if (d == 2) {
    for (int i = lo[0]; i <= hi[0]; ++i)
      for (int j = lo[1]; j <= hi[1]; ++j)
        if (shadow.span(i, j, from, to))
          for (int k = from; k <= to; ++k) emit(i, j, k, k == from);
    return;
  }
  // Runs along x or y: with k outermost and rising, a column (i, j) is first met at its
  // lowest cell.
  const int rows = hi[1] - lo[1] + 1;
  const std::size_t columns =
      static_cast<std::size_t>(hi[0] - lo[0] + 1) * static_cast<std::size_t>(rows);
  // Most triangles span few columns: their marks fit one word.
  std::uint64_t few = 0;
  std::uint64_t* marks = &few;
  if (columns > 64) {
    seen.assign((columns + 63) / 64, 0);
    marks = seen.data();
  }
  const auto first = [&](int i, int j) {
    const std::size_t bit =
        static_cast<std::size_t>(i - lo[0]) * static_cast<std::size_t>(rows) +
        static_cast<std::size_t>(j - lo[1]);
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    const bool unseen = (marks[bit / 64] & mask) == 0;
    marks[bit / 64] |= mask;
    return unseen;
  };
  for (int k = lo[2]; k <= hi[2]; ++k) {
    if (d == 0) {
      for (int j = lo[1]; j <= hi[1]; ++j)
        if (shadow.span(j, k, from, to))
          for (int i = from; i <= to; ++i) emit(i, j, k, first(i, j));
    } else {
      for (int i = lo[0]; i <= hi[0]; ++i)
        if (shadow.span(k, i, from, to))
          for (int j = from; j <= to; ++j) emit(i, j, k, first(i, j));
    }
  }
}

// The cells of a small triangle (its box spans at most three cells a side): those of its box
// that its plane meets, a few more cells than binTriangle keeps, at a fraction of its cost.
// Each computed component of n is within `error` of the exact one (as in binTriangle), so a
// point of the triangle, within `extent` of v0 summed over the axes, lies within error x
// extent of the computed plane: that keeps a sliver, whose computed normal may point anywhere,
// in every cell that it meets. emit as for binTriangle. Precondition: findNormal has run.
template <class Emit>
void binSmallTriangle(const TriangleInCells& triangle, double margin, const Emit& emit) {
  const auto& v = triangle.v;
  const double* n = triangle.n;
  const int *lo = triangle.lo, *hi = triangle.hi;
  const double offset = n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2];
  const double error = normalError(triangle.e0, triangle.e1);
  const double reach = (0.5 + margin) * (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2])) +
                       error * triangle.extent;
  for (int i = lo[0]; i <= hi[0]; ++i) {
    for (int j = lo[1]; j <= hi[1]; ++j) {
      // The cells of a column come in rising k: the first gets the column's mark.
      bool first = true;
      for (int k = lo[2]; k <= hi[2]; ++k) {
        const double distance = n[0] * (i + 0.5) + n[1] * (j + 0.5) + n[2] * (k + 0.5) - offset;
        if (std::fabs(distance) > reach) continue;
        emit(i, j, k, first);
        first = false;
      }
    }
  }
}

struct Box {
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  bool finite = true;
  void add(const double p[3]) {
    for (int a = 0; a < 3; ++a) {
      if (!std::isfinite(p[a])) finite = false;
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  void add(const Box& other) {
    finite = finite && other.finite;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], other.lo[a]);
      hi[a] = std::max(hi[a], other.hi[a]);
    }
  }
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

int clampIndex(double cellCoordinate, int cells) {
  if (!(cellCoordinate >= 0.0)) return 0;
  if (cellCoordinate >= static_cast<double>(cells - 1)) return cells - 1;
  return static_cast<int>(cellCoordinate);
}

// A cell's name: its i, j, k in 10 bits each (kMaxCells is 1023), which leaves the top two
// bits for the kind of a cell points are drawn in.
std::uint32_t cellName(int i, int j, int k) {
  return static_cast<std::uint32_t>(i) << 20 | static_cast<std::uint32_t>(j) << 10 |
         static_cast<std::uint32_t>(k);
}
// Index `axis` (0 to 2) of the cell a name gives.
int nameIndex(std::uint32_t name, int axis) {
  return static_cast<int>(name >> (20 - 10 * axis) & 1023u);
}

// A cell (its name) and a triangle that meets it (with the top bit for the first cell of its
// column).
struct CellTriangle {
  std::uint32_t cell, triangle;
};

// A coordinate, in cells, in 255ths of a cell rounded down (for coordinates from -4/255 to
// 4096 cells; beyond, the nearest end). A box in these units has its low ends taken one 255th
// further down and its high ends two further up: far more than the rounding of coordinates
// in cells (which the margin below bounds), so two intervals that meet still meet in these
// units, whichever cell corner they are taken from.
int floor255(double cells) {
  // The truncation of a value made positive is its floor (std::floor is a library call on the
  // baseline instruction set).
  return static_cast<int>(std::clamp(cells * 255.0, -4.0, 4.0 * 255 * 1024) + 4.0) - 4;
}

}  // namespace

int InteriorGrid::chooseResolution(std::size_t triangles, std::size_t count,
                                   const double extents[3]) {
  // The build's cost follows the cells of the grid, the sampling's the share of points drawn
  // in crossed cells and the triangles each holds. Measured on spheres and tori of 10^3 to
  // 10^6 triangles, the best runs have about 55^3 cells at 10^3 triangles, 70^3 at 10^4, 88^3
  // at 10^5 and 144^3 at 10^6: finer grids cost more to build than their fewer tests save. A
  // small request needs no fine grid: its cost would be the build's alone.
  const double t = static_cast<double>(std::max<std::size_t>(triangles, 1));
  const double cube = t < 1e5 ? 88.0 * std::pow(std::max(t, 1e2) / 1e5, 0.1)
                              : 88.0 * std::pow(std::min(t / 1e5, 10.0), 0.213);
  const double longest = std::max({extents[0], extents[1], extents[2]});
  const double fill = extents[0] / longest * (extents[1] / longest) * (extents[2] / longest);
  // As many cells as in a cube of side `cube`, but no more than 4 x `cube` along the longest
  // side, which bounds a flat box's grid too.
  const double byTriangles = cube * std::min(4.0, 1.0 / std::cbrt(fill));
  const double byCount = std::max(16.0, 4.0 * std::cbrt(static_cast<double>(count)));
  return std::clamp(static_cast<int>(std::min(byTriangles, byCount)), 1, kMaxCells);
}

InteriorGrid InteriorGrid::build(const TriangleMeshView& mesh, int longestCells, int threads,
                                 SampleFailure& failure) {
  return build(mesh, longestCells, threads, GridOptions{}, failure);
}

InteriorGrid InteriorGrid::buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                                    SampleFailure& failure) {
  return buildGrid(mesh, 0, count, threads, GridOptions{}, failure);
}

InteriorGrid InteriorGrid::build(const TriangleMeshView& mesh, int longestCells, int threads,
                                 const GridOptions& options, SampleFailure& failure) {
  MF_CHECK(longestCells >= 1 && longestCells <= kMaxCells);
  return buildGrid(mesh, longestCells, 0, threads, options, failure);
}

InteriorGrid InteriorGrid::buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                                    const GridOptions& options, SampleFailure& failure) {
  return buildGrid(mesh, 0, count, threads, options, failure);
}

// The build's phases, which buildGrid runs in order in the build's task arena, each reading
// what the ones before it left in the grid: bound (the box of the vertices the triangles use),
// layOut (the cells and the binning's margin), bin (every cell each triangle meets, counted per
// cell), scan (each cell's place in one array of triangle references), scatter (the triangles
// into their places, with their boxes), classify (each cell's kind, column by column) and list
// (the cells points are drawn in).
struct InteriorGrid::Build {
  Build(InteriorGrid& built, const TriangleMeshView& from)
      : grid(built), mesh(from), triangleCount(from.triangles.size() / 3) {}

  Box bound() const;
  bool layOut(const Box& box, int longestCells, std::size_t count, SampleFailure& failure);
  void bin();
  bool scan(SampleFailure& failure);
  void scatter();
  // Sorts the cells into kinds by the crossings of the vertical lines through the columns'
  // centres, by `rule` (counting windings, also windings_). Returns whether a centre's winding
  // by orientation_ is above 1.
  bool classify(CrossingRule rule);
  void list();

  // Triangle t in cells from the origin, with its box's cells (grown by the margin).
  TriangleInCells inCells(std::size_t t) const;
  template <class CountUp>
  void binBlock(std::size_t block, std::vector<std::uint64_t>& marks, const CountUp& countUp);
  // For the vertical line through the centres of column (i, j), the differences of its signed
  // counts of crossings: above[0] + ... + above[k] is the count of the crossings above centre k,
  // each by the sign of its triangle's normal along z. `above` gets the column's cells + 1.
  void columnCrossings(int i, int j, std::vector<int>& above) const;

  InteriorGrid& grid;
  const TriangleMeshView& mesh;
  const std::size_t triangleCount;
  std::size_t cellCount = 0;
  // The margin, in cells, by which every cell is grown for the binning's tests.
  double margin = 0.0;
  double toCells[3] = {0.0, 0.0, 0.0};
  // On one thread the counts take no atomic steps (a fair share of the binning's time).
  bool alone = false;
  // The binning's blocks of triangles, and each block's cells and triangles.
  std::size_t triangleBlock = 0, blockCount = 0;
  std::vector<UninitialisedVector<CellTriangle>> binned;
  // Per column, its inside and crossed cells (classify's, for list).
  std::vector<std::uint32_t> columnInside, columnCrossed;
};

InteriorGrid InteriorGrid::buildGrid(const TriangleMeshView& mesh, int longestCells,
                                     std::size_t count, int threads, const GridOptions& options,
                                     SampleFailure& failure) {
  MF_CHECK_EQ(mesh.positions.size() % 3, 0u);
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  MF_CHECK(options.orientation == 1 || options.orientation == -1);
  failure = {};
  InteriorGrid grid;
  grid.orientation_ = options.orientation;
  const std::size_t triangleCount = mesh.triangles.size() / 3;
  if (triangleCount == 0) {
    failure.message = "the mesh has no triangles: no line crosses it, so nothing is inside it";
    return grid;
  }
  if (triangleCount >= kTopBit) {
    failure.message = "the mesh has " + std::to_string(triangleCount) +
                      " triangles; the uniform sampler takes at most 2147483647";
    return grid;
  }
  grid.positions_ = mesh.positions;
  grid.triangles_ = mesh.triangles;

  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    Build build(grid, mesh);
    if (!build.layOut(build.bound(), longestCells, count, failure)) return;
    build.bin();
    if (!build.scan(failure)) return;
    build.scatter();
    const bool overlapping = build.classify(options.rule);
    if (overlapping && options.rule == CrossingRule::kParity && options.windingWhereOverlapping)
      build.classify(CrossingRule::kWinding);
    build.list();
  });
  if (failure) return InteriorGrid{};
  return grid;
}

Box InteriorGrid::Build::bound() const {
  const std::size_t vertexCount = mesh.positions.size() / 3;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, triangleCount, 4096), Box{},
      [&](const tbb::blocked_range<std::size_t>& r, Box part) {
        for (std::size_t t = r.begin(); t != r.end(); ++t) {
          for (int c = 0; c < 3; ++c) {
            const int index = mesh.triangles[3 * t + static_cast<std::size_t>(c)];
            MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertexCount);
            part.add(grid.vertex(index));
          }
        }
        return part;
      },
      [](Box a, const Box& b) {
        a.add(b);
        return a;
      });
}

bool InteriorGrid::Build::layOut(const Box& box, int longestCells, std::size_t count,
                                 SampleFailure& failure) {
  if (!box.finite) {
    failure.message = "the mesh has a vertex that is not a finite number";
    return false;
  }
  double extents[3], longest = 0.0, largestCoordinate = 0.0;
  for (int a = 0; a < 3; ++a) {
    extents[a] = box.hi[a] - box.lo[a];
    longest = std::max(longest, extents[a]);
    largestCoordinate = std::max({largestCoordinate, std::fabs(box.lo[a]), std::fabs(box.hi[a])});
  }
  if (!(extents[0] > 0.0 && extents[1] > 0.0 && extents[2] > 0.0)) {
    failure.message = "the mesh is flat (its box is " + number(extents[0]) + " x " +
                      number(extents[1]) + " x " + number(extents[2]) +
                      "): no line crosses it into an inside, so nothing is inside it";
    return false;
  }
  if (longestCells == 0) longestCells = chooseResolution(triangleCount, count, extents);
  const double targetStep = longest / longestCells;
  double smallestStep = longest;
  for (int a = 0; a < 3; ++a) {
    const double cells = std::ceil(extents[a] / targetStep * (1.0 - 1e-12));
    grid.dims_[a] = std::clamp(static_cast<int>(cells), 1, longestCells);
    grid.origin_[a] = box.lo[a];
    grid.step_[a] = extents[a] / grid.dims_[a];
    smallestStep = std::min(smallestStep, grid.step_[a]);
    toCells[a] = 1.0 / grid.step_[a];
  }
  cellCount = static_cast<std::size_t>(grid.dims_[0]) * static_cast<std::size_t>(grid.dims_[1]) *
              static_cast<std::size_t>(grid.dims_[2]);
  // Far more than the rounding of a point drawn in the cell (about 2^-52 of its coordinates)
  // and of the tests themselves, so no triangle that meets a drawn point is left off its
  // cell's list.
  margin = 1e-6 + 16.0 * DBL_EPSILON * (largestCoordinate / smallestStep + longestCells);
  return true;
}

TriangleInCells InteriorGrid::Build::inCells(std::size_t t) const {
  TriangleInCells triangle;
  double(&v)[3][3] = triangle.v;
  for (int c = 0; c < 3; ++c) {
    const double* p = grid.vertex(mesh.triangles[3 * t + static_cast<std::size_t>(c)]);
    for (int a = 0; a < 3; ++a) v[c][a] = (p[a] - grid.origin_[a]) * toCells[a];
  }
  for (int a = 0; a < 3; ++a) {
    const double low = std::min({v[0][a], v[1][a], v[2][a]});
    const double high = std::max({v[0][a], v[1][a], v[2][a]});
    triangle.lo[a] = clampIndex(low - margin, grid.dims_[a]);
    triangle.hi[a] = clampIndex(high + margin, grid.dims_[a]);
    triangle.widest = std::max(triangle.widest, triangle.hi[a] - triangle.lo[a]);
    triangle.extent += high - low;
  }
  return triangle;
}

template <class CountUp>
void InteriorGrid::Build::binBlock(std::size_t block, std::vector<std::uint64_t>& marks,
                                   const CountUp& countUp) {
  UninitialisedVector<CellTriangle>& out = binned[block];
  const std::size_t end = std::min(triangleCount, (block + 1) * triangleBlock);
  // A triangle meets a few cells: room for six each keeps most blocks from growing.
  out.reserve(6 * (end - block * triangleBlock));
  for (std::size_t t = block * triangleBlock; t < end; ++t) {
    TriangleInCells triangle = inCells(t);
    // Inlined in each of its callers: called as a function, it costs the small triangles'
    // loop a call a cell.
    const auto emit = [&](int i, int j, int k, bool first) __attribute__((always_inline)) {
      out.push_back({cellName(i, j, k), static_cast<std::uint32_t>(t) | (first ? kTopBit : 0u)});
      countUp(grid.cellIndex(i, j, k));
    };
    if (triangle.widest == 0) {
      emit(triangle.lo[0], triangle.lo[1], triangle.lo[2], true);
      continue;
    }
    triangle.findNormal();
    if (triangle.widest > 2)
      binTriangle(triangle, margin, marks, emit);
    else
      binSmallTriangle(triangle, margin, emit);
  }
}

void InteriorGrid::Build::bin() {
  // Every cell each triangle meets, counted per cell (in offsets_, as atomics).
  triangleBlock = std::clamp<std::size_t>(triangleCount / 256, 4, kTriangleBlock);
  blockCount = (triangleCount + triangleBlock - 1) / triangleBlock;
  binned.resize(blockCount);
  UninitialisedVector<std::uint32_t>& offsets = grid.offsets_;
  offsets.resize(cellCount + 1);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cellCount + 1, 1 << 16),
                    [&](const auto& r) {
                      std::fill(offsets.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                                offsets.begin() + static_cast<std::ptrdiff_t>(r.end()), 0u);
                    });
  alone = tbb::this_task_arena::max_concurrency() == 1;
  const bool single = alone;
  const auto countUp = [&offsets, single](std::size_t cell) {
    if (single) {
      ++offsets[cell];
      return;
    }
    std::atomic_ref<std::uint32_t>(offsets[cell]).fetch_add(1, std::memory_order_relaxed);
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blockCount), [&](const auto& r) {
    std::vector<std::uint64_t> marks;
    for (std::size_t block = r.begin(); block != r.end(); ++block) binBlock(block, marks, countUp);
  });
}

bool InteriorGrid::Build::scan(SampleFailure& failure) {
  // Each cell's end in the one array of triangle references (an inclusive scan by chunks);
  // scattering then counts each cell's end down to its start.
  UninitialisedVector<std::uint32_t>& offsets = grid.offsets_;
  constexpr std::size_t kScanChunk = std::size_t{1} << 13;
  const std::size_t chunks = (cellCount + kScanChunk - 1) / kScanChunk;
  std::vector<std::uint64_t> chunkBase(chunks + 1, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const auto& r) {
    for (std::size_t chunk = r.begin(); chunk != r.end(); ++chunk) {
      std::uint64_t sum = 0;
      const std::size_t last = std::min(cellCount, (chunk + 1) * kScanChunk);
      for (std::size_t c = chunk * kScanChunk; c < last; ++c) sum += offsets[c];
      chunkBase[chunk + 1] = sum;
    }
  });
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) chunkBase[chunk + 1] += chunkBase[chunk];
  const std::uint64_t references = chunkBase[chunks];
  if (references > std::numeric_limits<std::uint32_t>::max()) {
    failure.message = "the mesh's triangles meet " + std::to_string(references) +
                      " grid cells; the uniform sampler takes at most 4294967295";
    return false;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const auto& r) {
    for (std::size_t chunk = r.begin(); chunk != r.end(); ++chunk) {
      auto sum = static_cast<std::uint32_t>(chunkBase[chunk]);
      const std::size_t last = std::min(cellCount, (chunk + 1) * kScanChunk);
      for (std::size_t c = chunk * kScanChunk; c < last; ++c) offsets[c] = sum += offsets[c];
    }
  });
  offsets[cellCount] = static_cast<std::uint32_t>(references);
  grid.entries_.resize(static_cast<std::size_t>(references));
  return true;
}

void InteriorGrid::Build::scatter() {
  UninitialisedVector<std::uint32_t>& offsets = grid.offsets_;
  const auto countDown = [&offsets, single = alone](std::size_t cell) {
    return single ? --offsets[cell]
                  : std::atomic_ref<std::uint32_t>(offsets[cell])
                            .fetch_sub(1, std::memory_order_relaxed) - 1;
  };
  // Where the coordinates' rounding is not small against a 255th of a cell (coordinates
  // some 10^12 cells from the origin), each triangle's box within a cell is the whole cell.
  const bool boxesInCells = margin < 1.0 / 64;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blockCount), [&](const auto& r) {
    for (std::size_t block = r.begin(); block != r.end(); ++block) {
      // The box of the triangle at hand in 255ths of a cell from the origin (see floor255);
      // a block lists each triangle's cells together.
      std::uint32_t boxOf = kTopBit;
      std::array<int, 6> bounds{};
      for (const CellTriangle& item : binned[block]) {
        const std::uint32_t triangle = item.triangle & ~kTopBit;
        if (triangle != boxOf) {
          boxOf = triangle;
          const double *c0 = grid.corner(triangle, 0), *c1 = grid.corner(triangle, 1),
                       *c2 = grid.corner(triangle, 2);
          for (std::size_t a = 0; a < 3; ++a) {
            const double low = std::min({c0[a], c1[a], c2[a]});
            const double high = std::max({c0[a], c1[a], c2[a]});
            bounds[a] =
                boxesInCells ? floor255((low - grid.origin_[a]) * toCells[a] - margin) - 1 : -1;
            bounds[a + 3] = boxesInCells
                                ? floor255((high - grid.origin_[a]) * toCells[a] + margin) + 2
                                : 4 * 255 * 1024;
          }
        }
        const int index[3] = {nameIndex(item.cell, 0), nameIndex(item.cell, 1),
                              nameIndex(item.cell, 2)};
        CellEntry& entry = grid.entries_[countDown(grid.cellIndex(index[0], index[1], index[2]))];
        entry.triangle = item.triangle;
        // The triangle's box from this cell's low corner, clipped to the cell.
        for (std::size_t a = 0; a < 3; ++a) {
          const int cellLow = 255 * index[a];
          entry.box[a] = static_cast<std::uint8_t>(std::clamp(bounds[a] - cellLow, 0, 255));
          entry.box[a + 3] = static_cast<std::uint8_t>(std::clamp(bounds[a + 3] - cellLow, 0, 255));
        }
      }
      binned[block] = {};
    }
  });
}

void InteriorGrid::Build::columnCrossings(int i, int j, std::vector<int>& above) const {
  const int nz = grid.dims_[2];
  const double toCells2 = 1.0 / grid.step_[2];
  const std::size_t first = grid.cellIndex(i, j, 0);
  const auto begin = grid.entries_.begin() + grid.offsets_[first];
  const auto end = grid.entries_.begin() + grid.offsets_[first + static_cast<std::size_t>(nz)];
  above.assign(static_cast<std::size_t>(nz) + 1, 0);
  if (begin != end) {
    const double s[2] = {grid.centre(0, i), grid.centre(1, j)};
    for (auto entry = begin; entry != end; ++entry) {
      if ((entry->triangle & kTopBit) == 0) continue;
      const std::uint32_t triangle = entry->triangle & ~kTopBit;
      const double *a = grid.corner(triangle, 0), *b = grid.corner(triangle, 1),
                   *c = grid.corner(triangle, 2);
      // The moved line passes outside a triangle whose box lies wholly to one side.
      if (s[0] < std::min({a[0], b[0], c[0]}) || s[0] > std::max({a[0], b[0], c[0]}) ||
          s[1] < std::min({a[1], b[1], c[1]}) || s[1] > std::max({a[1], b[1], c[1]}))
        continue;
      const int sign = exact::verticalCrossing(s, a, b, c);
      if (sign == 0) continue;
      // Centres below the triangle's lowest vertex have the crossing above them; those
      // between its lowest and highest are asked one by one.
      const double zlo = (std::min({a[2], b[2], c[2]}) - grid.origin_[2]) * toCells2 - 0.5;
      const double zhi = (std::max({a[2], b[2], c[2]}) - grid.origin_[2]) * toCells2 - 0.5;
      const int below = std::clamp(static_cast<int>(std::ceil(zlo - margin)), 0, nz);
      const int top = std::clamp(static_cast<int>(std::floor(zhi + margin)), -1, nz - 1);
      above[0] += sign;
      above[static_cast<std::size_t>(below)] -= sign;
      if (below > top) continue;
      const exact::Plane plane(a, b, c);
      for (int k = below; k <= top; ++k) {
        const double q[3] = {s[0], s[1], grid.centre(2, k)};
        if (plane.side(q) == -sign) {
          above[static_cast<std::size_t>(k)] += sign;
          above[static_cast<std::size_t>(k) + 1] -= sign;
        }
      }
    }
  }
}

bool InteriorGrid::Build::classify(CrossingRule rule) {
  // Column by column: the side of each cell centre comes from the crossings above it of the
  // vertical line through the column's centres, each counted by the sign of its triangle's
  // normal along z (a line leaving upwards through a face wound outwards passes from inside to
  // outside, so the winding at a centre is the signed count above it); the parity is that
  // count's. Every triangle that line crosses meets a cell of the column, so the column's lists
  // hold them all; each is taken once, from the cell that carries its mark.
  const int* dims = grid.dims_;
  const bool winding = rule == CrossingRule::kWinding;
  grid.winding_ = winding;
  grid.kind_.resize(cellCount);
  if (winding) grid.windings_.resize(cellCount);
  const std::size_t columnCount =
      static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
  // Per thread, the differences of the signed crossings above each centre, and the lowest and
  // highest winding seen.
  struct Scratch {
    std::vector<int> above;
    int low = 0, high = 0;
  };
  columnInside.resize(columnCount);
  columnCrossed.resize(columnCount);
  tbb::enumerable_thread_specific<Scratch> scratches;
  const int nz = dims[2];
  const int orientation = grid.orientation_;
  const UninitialisedVector<std::uint32_t>& offsets = grid.offsets_;
  UninitialisedVector<std::uint8_t>& kind = grid.kind_;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columnCount, 16), [&](const auto& r) {
    Scratch& scratch = scratches.local();
    std::vector<int>& above = scratch.above;
    for (std::size_t column = r.begin(); column != r.end(); ++column) {
      const int i = static_cast<int>(column / static_cast<std::size_t>(dims[1]));
      const int j = static_cast<int>(column % static_cast<std::size_t>(dims[1]));
      const std::size_t first = grid.cellIndex(i, j, 0);
      columnCrossings(i, j, above);
      int crossings = 0;
      std::uint32_t insideHere = 0, crossedHere = 0;
      for (int k = 0; k < nz; ++k) {
        crossings += above[static_cast<std::size_t>(k)];
        const std::size_t cell = first + static_cast<std::size_t>(k);
        const int oriented = orientation * crossings;
        scratch.low = std::min(scratch.low, oriented);
        scratch.high = std::max(scratch.high, oriented);
        const bool in = winding ? oriented >= 1 : (crossings & 1) != 0;
        if (winding) grid.windings_[cell] = oriented;
        if (offsets[cell] == offsets[cell + 1]) {
          kind[cell] = in ? kInside : kOutside;
          insideHere += in ? 1u : 0u;
          continue;
        }
        kind[cell] = in ? kCrossedCentreInside : kCrossedCentreOutside;
        ++crossedHere;
      }
      columnInside[column] = insideHere;
      columnCrossed[column] = crossedHere;
    }
  });
  std::array<int, 2>& range = grid.windingRange_;
  range = {0, 0};
  for (const Scratch& scratch : scratches) {
    range[0] = std::min(range[0], scratch.low);
    range[1] = std::max(range[1], scratch.high);
  }
  // Windings above 1 are where outward shells overlap. A winding of -1 is a shell wound
  // inside out on its own, which parity fills and the switch would leave empty.
  grid.overlapSeen_ = range[1] > 1;
  return grid.overlapSeen_;
}

void InteriorGrid::Build::list() {
  // The cells to draw in, column by column.
  const int* dims = grid.dims_;
  const int nz = dims[2];
  const std::size_t columnCount =
      static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
  std::vector<std::size_t> insideStart(columnCount + 1, 0), crossedStart(columnCount + 1, 0);
  for (std::size_t column = 0; column < columnCount; ++column) {
    insideStart[column + 1] = insideStart[column] + columnInside[column];
    crossedStart[column + 1] = crossedStart[column] + columnCrossed[column];
  }
  const bool winding = grid.winding_;
  grid.insideList_.resize(insideStart[columnCount]);
  grid.crossedList_.resize(crossedStart[columnCount]);
  if (winding) grid.crossedWindings_.resize(crossedStart[columnCount]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columnCount, 64), [&](const auto& r) {
    for (std::size_t column = r.begin(); column != r.end(); ++column) {
      const int i = static_cast<int>(column / static_cast<std::size_t>(dims[1]));
      const int j = static_cast<int>(column % static_cast<std::size_t>(dims[1]));
      const std::size_t first = grid.cellIndex(i, j, 0);
      std::size_t in = insideStart[column], on = crossedStart[column];
      for (int k = 0; k < nz; ++k) {
        const std::size_t cell = first + static_cast<std::size_t>(k);
        const std::uint8_t kind = grid.kind_[cell];
        if (kind == kOutside) continue;
        const std::uint32_t name = cellName(i, j, k);
        if (kind == kInside) {
          grid.insideList_[in++] = name;
          continue;
        }
        if (winding) grid.crossedWindings_[on] = grid.windings_[cell];
        const std::uint32_t centre = kind == kCrossedCentreInside ? kCentreInsideBit : 0u;
        grid.crossedList_[on++] = {kTopBit | centre | name, grid.offsets_[cell],
                                   grid.offsets_[cell + 1]};
      }
    }
  });
  columnInside = {};
  columnCrossed = {};
}

template <bool kWinding>
bool InteriorGrid::insideCrossed(const double p[3], int i, int j, int k, int centre,
                                 std::uint32_t begin, std::uint32_t end) const {
  const double q[3] = {this->centre(0, i), this->centre(1, j), this->centre(2, k)};
  // The centre's parity, flipped by each crossing, or its winding, moved by each crossing's
  // sign (+1 from a face's front to its back).
  int inside = centre;
  const auto crosses = [&](std::uint32_t e) {
    const std::uint32_t triangle = entries_[e].triangle & ~kTopBit;
    if constexpr (kWinding) {
      return orientation_ * exact::segmentCrossing(q, p, corner(triangle, 0),
                                                   corner(triangle, 1), corner(triangle, 2));
    } else {
      return static_cast<int>(exact::segmentCrosses(q, p, corner(triangle, 0),
                                                    corner(triangle, 1), corner(triangle, 2)));
    }
  };
  const auto add = [&](int crossing) {
    if constexpr (kWinding)
      inside += crossing;
    else
      inside ^= crossing;
  };
  // A cell of a few triangles has them all tested: the boxes pay for their own cost only when
  // there are several triangles to pass over (measured: 9 - 17 % faster below 10^5 triangles,
  // where most crossed cells hold one to four large ones, and the same above).
  if (end - begin < kBoxedFrom) {
    for (std::uint32_t e = begin; e != end; ++e) add(crosses(e));
    return kWinding ? inside >= 1 : inside != 0;
  }
  // The segment's box in the units of the entries' boxes, rounded outwards as they are.
  int segment[6];
  const int index[3] = {i, j, k};
  for (int a = 0; a < 3; ++a) {
    const double at = (p[a] - origin_[a]) / step_[a] - index[a];
    segment[a] = std::clamp(floor255(std::min(at, 0.5)) - 1, 0, 255);
    segment[a + 3] = std::clamp(floor255(std::max(at, 0.5)) + 2, 0, 255);
  }
  for (std::uint32_t e = begin; e != end; ++e) {
    const CellEntry& entry = entries_[e];
    // The moved segment misses a triangle whose box lies wholly below or above its box.
    // Tested without branches: which of a cell's triangles pass comes as if by chance.
    int apart = 0;
    for (int a = 0; a < 3; ++a)
      apart |= static_cast<int>(entry.box[a + 3] < segment[a]) |
               static_cast<int>(entry.box[a] > segment[a + 3]);
    if (apart != 0) continue;
    add(crosses(e));
  }
  return kWinding ? inside >= 1 : inside != 0;
}

bool InteriorGrid::inside(const std::array<double, 3>& p) const {
  if (kind_.empty()) return false;
  int index[3];
  for (int a = 0; a < 3; ++a) {
    const double x = p[static_cast<std::size_t>(a)];
    if (!(x >= origin_[a] && x <= origin_[a] + dims_[a] * step_[a])) return false;
    index[a] = clampIndex((x - origin_[a]) / step_[a], dims_[a]);
  }
  const std::size_t cell = cellIndex(index[0], index[1], index[2]);
  switch (kind_[cell]) {
    case kOutside:
      return false;
    case kInside:
      return true;
    default:
      if (winding_)
        return insideCrossed<true>(p.data(), index[0], index[1], index[2], windings_[cell],
                                   offsets_[cell], offsets_[cell + 1]);
      return insideCrossed<false>(p.data(), index[0], index[1], index[2],
                                  kind_[cell] == kCrossedCentreInside ? 1 : 0, offsets_[cell],
                                  offsets_[cell + 1]);
  }
}

// A block's points in flight. Each point's cell is picked, and what its tests read fetched, in
// steps ahead of it, kStageAhead points apart, so that the waits for memory overlap the work on
// the points before it: the pick (fetching its cell's name), the name (fetching a crossed
// cell's list of triangles), the list (fetching the triangles' vertex indices), the indices
// (fetching the vertices).
struct InteriorGrid::Ahead {
  struct Slot {
    std::uint32_t index, entry, begin, end;
  };

  Ahead(const InteriorGrid& drawnIn, Pcg64& stream)
      : grid(drawnIn),
        random(stream),
        choices(drawnIn.insideList_.size() + drawnIn.crossedList_.size()),
        insideCount(drawnIn.insideList_.size()) {
    constexpr std::size_t S = kStageAhead;
    for (std::size_t t = 0; t < 4 * S; ++t) pick(slot(t));
    for (std::size_t t = 0; t < 3 * S; ++t) load(slot(t));
    for (std::size_t t = 0; t < 2 * S; ++t) fetchIndices(slot(t));
    for (std::size_t t = 0; t < S; ++t) fetch(slot(t));
  }

  // Point `turn`'s slot, its cell loaded and its triangles fetched; the points after it each
  // move on a step.
  Slot next(std::size_t turn) {
    constexpr std::size_t S = kStageAhead;
    const Slot current = slot(turn);
    pick(slot(turn + 4 * S));
    load(slot(turn + 3 * S));
    fetchIndices(slot(turn + 2 * S));
    fetch(slot(turn + S));
    return current;
  }

  Slot& slot(std::size_t turn) { return ring[turn % kRing]; }
  void pick(Slot& s) {
    s.index = static_cast<std::uint32_t>(random.below(choices));
    if (s.index < insideCount)
      __builtin_prefetch(&grid.insideList_[s.index]);
    else
      __builtin_prefetch(&grid.crossedList_[s.index - insideCount]);
  }
  void load(Slot& s) const {
    if (s.index < insideCount) {
      s.entry = grid.insideList_[s.index];
      return;
    }
    const CrossedCell& c = grid.crossedList_[s.index - insideCount];
    if (grid.winding_) __builtin_prefetch(&grid.crossedWindings_[s.index - insideCount]);
    s.entry = c.name;
    s.begin = c.begin;
    s.end = c.end;
    const char* from = reinterpret_cast<const char*>(grid.entries_.data() + s.begin);
    const char* to = reinterpret_cast<const char*>(grid.entries_.data() + s.end);
    for (const char* line = from; line < to; line += 64) __builtin_prefetch(line);
    if (to > from) __builtin_prefetch(to - 1);
  }
  void fetchIndices(const Slot& s) const {
    if ((s.entry & kTopBit) == 0) return;
    for (std::uint32_t e = s.begin; e != s.end; ++e) {
      const std::uint32_t t = grid.entries_[e].triangle & ~kTopBit;
      __builtin_prefetch(&grid.triangles_[3 * static_cast<std::size_t>(t)]);
    }
  }
  void fetch(const Slot& s) const {
    if ((s.entry & kTopBit) == 0) return;
    for (std::uint32_t e = s.begin; e != s.end; ++e) {
      const std::uint32_t t = grid.entries_[e].triangle & ~kTopBit;
      for (int c = 0; c < 3; ++c) __builtin_prefetch(grid.corner(t, c));
    }
  }

  const InteriorGrid& grid;
  Pcg64& random;
  const std::uint64_t choices;
  const std::size_t insideCount;
  Slot ring[kRing] = {};
};

SampleFailure InteriorGrid::sample(std::size_t count, std::uint64_t seed, int threads,
                                   const Sink& sink, std::uint64_t* draws,
                                   const std::function<bool()>& stopRequested) const {
  if (draws) *draws = 0;
  if (count == 0) return {};
  if (insideList_.empty() && crossedList_.empty()) {
    return {"no cell of the grid lies inside the mesh or on its surface, so nothing is inside it"};
  }
  const std::size_t insideCount = insideList_.size();
  const bool winding = winding_;
  return blocks::sampleBlocks(
      {count, seed, threads, &sink, draws, &stopRequested}, [&](blocks::Block& b) {
        const std::vector<UniformPoint>& points = b.points;
        Pcg64& random = b.random;
        Ahead ahead(*this, random);
        for (std::size_t turn = 0; points.size() < b.wanted; ++turn) {
          const Ahead::Slot current = ahead.next(turn);
          const std::uint32_t entry = current.entry;
          const int i = nameIndex(entry, 0), j = nameIndex(entry, 1), k = nameIndex(entry, 2);
          const double u = random.uniform(), v = random.uniform(), w = random.uniform();
          const double p[3] = {origin_[0] + (i + u) * step_[0], origin_[1] + (j + v) * step_[1],
                               origin_[2] + (k + w) * step_[2]};
          ++b.draws;
          if ((entry & kTopBit) == 0 ||
              (winding ? insideCrossed<true>(p, i, j, k,
                                             crossedWindings_[current.index - insideCount],
                                             current.begin, current.end)
                       : insideCrossed<false>(p, i, j, k, (entry & kCentreInsideBit) != 0 ? 1 : 0,
                                              current.begin, current.end))) {
            b.keep(p);
            continue;
          }
          if (b.missed()) return false;
        }
        return true;
      });
}

SampleFailure sampleUniform(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<UniformPoint>& points) {
  return sampleUniform(mesh, count, seed, threads, points, InsideChoice{});
}

}  // namespace sampling
