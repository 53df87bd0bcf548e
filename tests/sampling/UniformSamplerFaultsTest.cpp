// Tests of the uniform sampler aimed at what a small slip in it would break: the seed's streams
// (neighbouring seeds must not share points), the run of misses (a thin shape must still fill),
// the cells' names past 512 a side, the orientation predicates against rational arithmetic, and
// the binning's bounds (slivers that span several cells, shapes far from the origin), each
// judged by CGAL's exact inside test.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ExactInside.h"
#include "FlatMesh.h"
#include "TestMeshes.h"
#include "Uniformity.h"
#include "sampling/ExactPredicates.h"
#include "sampling/UniformSampler.h"

namespace {

using sampling::InteriorGrid;
using sampling::SampleFailure;
using sampling::UniformPoint;
using testmesh::ExactInside;
using testmesh::FlatMesh;
using testmesh::TriMesh;

// `mesh` turned by `a` about x, then by `b` about y, then scaled by `scale` and moved by
// `offset`: no face stays aligned with the grid.
TriMesh turned(TriMesh mesh, double a, double b, double scale, const MPoint& offset) {
  for (MPoint& p : mesh.vertices) {
    const double y = p.y * std::cos(a) - p.z * std::sin(a),
                 z = p.y * std::sin(a) + p.z * std::cos(a);
    const double x = p.x * std::cos(b) - z * std::sin(b), z2 = p.x * std::sin(b) + z * std::cos(b);
    p = MPoint(x * scale + offset.x, y * scale + offset.y, z2 * scale + offset.z);
  }
  return mesh;
}

bool lexicographic(const UniformPoint& a, const UniformPoint& b) {
  return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
}

// ----------------------------------------------------------------------------------------------
// The seed's streams

// Each block draws from its own stream of the seed: the points of neighbouring seeds are
// different sets, not the same blocks shifted by one (which an index-by-index comparison
// would not see).
TEST(UniformSamplerSeeds, NeighbouringSeedsShareNoPoint) {
  const FlatMesh flat(testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24));
  constexpr std::size_t kCount = 3 * InteriorGrid::kBlockPoints;
  std::vector<std::vector<UniformPoint>> bySeed;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::vector<UniformPoint> points;
    ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, seed, 0, points));
    ASSERT_EQ(points.size(), kCount);
    std::sort(points.begin(), points.end(), lexicographic);
    bySeed.push_back(std::move(points));
  }
  for (std::size_t a = 0; a < bySeed.size(); ++a) {
    for (std::size_t b = a + 1; b < bySeed.size(); ++b) {
      std::vector<UniformPoint> shared;
      std::set_intersection(bySeed[a].begin(), bySeed[a].end(), bySeed[b].begin(),
                            bySeed[b].end(), std::back_inserter(shared), lexicographic);
      EXPECT_EQ(shared.size(), 0u) << "seeds " << a + 1 << " and " << b + 1;
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Shapes that stress the sampler's bounds: each fills with exactly the count, every point
// inside by CGAL, and the share of points past 7/8 of the box along x as the volume there.

struct StressShape {
  const char* name;
  std::function<TriMesh()> make;
  int longestCells;  // 0: the sampler's own choice
  std::size_t count;
};
void PrintTo(const StressShape& s, std::ostream* os) { *os << s.name; }

class UniformStress : public testing::TestWithParam<StressShape> {};

TEST_P(UniformStress, FillsInsideAndSpreadByVolume) {
  const StressShape& shape = GetParam();
  const TriMesh mesh = shape.make();
  const FlatMesh flat(mesh);
  SampleFailure failure;
  const InteriorGrid grid =
      shape.longestCells > 0 ? InteriorGrid::build(flat.view(), shape.longestCells, 0, failure)
                             : InteriorGrid::buildFor(flat.view(), shape.count, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  std::vector<UniformPoint> points(shape.count);
  failure = grid.sample(shape.count, 5, 0, [&](std::size_t first, auto block) {
    std::copy(block.begin(), block.end(), points.begin() + static_cast<std::ptrdiff_t>(first));
  });
  ASSERT_FALSE(failure) << failure.message;

  const ExactInside exact(mesh);
  std::size_t outside = 0;
  for (const UniformPoint& p : points) outside += !exact.inside(MPoint(p.x, p.y, p.z));
  EXPECT_EQ(outside, 0u) << "of " << shape.count;

  const testmesh::Box box = testmesh::bounds(mesh);
  constexpr int kSlabs = 8;
  const std::vector<double> volumes = testmesh::cellVolumes(mesh, box, kSlabs);
  double total = 0.0, last = 0.0;
  for (std::size_t c = 0; c < volumes.size(); ++c) {
    total += volumes[c];
    if (c / (kSlabs * kSlabs) == kSlabs - 1) last += volumes[c];
  }
  const double share = last / total;
  const double from = box.lo.x + (box.hi.x - box.lo.x) * (kSlabs - 1) / kSlabs;
  const auto in = static_cast<double>(std::count_if(
      points.begin(), points.end(), [&](const UniformPoint& p) { return p.x >= from; }));
  const double n = static_cast<double>(shape.count);
  EXPECT_LT(std::fabs(in - share * n), 5.0 * std::sqrt(n * share * (1.0 - share)) + 1.0)
      << in << " of " << n << " past x = " << from << ", expected " << share * n;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UniformStress,
    testing::Values(
        // A plate 1e-4 thick, tilted: nearly every drawn point misses, yet every block keeps
        // some, so no run of misses reaches the limit.
        StressShape{"tilted_plate_1e-4",
                    [] {
                      return turned(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1e-4)), 0.5, 0.3,
                                    1.0, MPoint(0, 0, 0));
                    },
                    0, 20000},
        // 600 cells along x (more than 9 bits name): a slender box, and a slender ellipsoid
        // whose surface crosses the cells past the 512th.
        StressShape{"slender_box_600_cells",
                    [] { return testmesh::box(MPoint(0, 0, 0), MPoint(60, 1, 1)); }, 600, 20000},
        StressShape{"slender_ellipsoid_600_cells",
                    [] {
                      return testmesh::transformed(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 32),
                                                   MPoint(30, 0.5, 0.5), MPoint(1, 2, 3));
                    },
                    600, 20000}),
    [](const testing::TestParamInfo<StressShape>& p) {
      std::string name = p.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// ----------------------------------------------------------------------------------------------
// The binning's bounds

// Of `count` points made by point(n), those off the surface whose side by the grid's inside
// test differs from CGAL's; fails the test when fewer than half are off the surface.
int disagreements(const InteriorGrid& grid, const ExactInside& exact, int count,
                  const std::function<MPoint(int)>& point) {
  int checked = 0, differ = 0;
  for (int n = 0; n < count; ++n) {
    const MPoint p = point(n);
    const ExactInside::Side side = exact.side(p);
    if (side == ExactInside::Side::kOnSurface) continue;
    ++checked;
    differ += grid.inside({p.x, p.y, p.z}) != (side == ExactInside::Side::kInside);
  }
  EXPECT_GT(checked, count / 2);
  return differ;
}

// A pyramid 16 units across (apex E below) under a kite-shaped roof folded along its diagonal
// A - C into a sliver A, M, C, with M on the line of the unmoved A and C and A and C then moved
// by a few rounding steps, so that the sliver's computed normal is within (or about) its
// rounding and may point anywhere.
//
//    seen from above:              B (16, 16, 16)
//                          A    /
//                            M       A, M, C near the column through (7.5, 7.5)
//                         /    C
//          D (0, 0, 6)               E (8, 8, 0), below: the apex
TriMesh foldedKite(const MPoint& a, const MPoint& m, const MPoint& c) {
  TriMesh mesh;
  mesh.vertices = {a, MPoint(16, 16, 16), c, MPoint(0, 0, 6), m, MPoint(8, 8, 0)};
  mesh.triangles = {{0, 2, 3}, {0, 1, 4}, {1, 2, 4}, {0, 4, 2},
                    {0, 5, 1}, {1, 5, 2}, {2, 5, 3}, {3, 5, 0}};
  return mesh;
}

// M at (7.5, 7.5), a column's centres on a grid of one unit a cell, the midpoint of A and C
// before A's x and y and C's z are moved down by one step; `reach` scales the sliver's
// half-length (1: about 1.4 cells, the sliver spans 3 columns; 4: 11 columns).
TriMesh foldedKiteThroughAColumn(double reach) {
  const auto below = [](double x) { return std::nextafter(x, 0.0); };
  const double mx = 7.5, my = 7.5, mz = 6.0234375;
  const double dx = 1.15625 * reach, dy = 0.875 * reach, dz = 0.8359375 * reach;
  return foldedKite(MPoint(below(mx - dx), below(my - dy), mz - dz), MPoint(mx, my, mz),
                    MPoint(mx + dx, my + dy, below(mz + dz)));
}

struct Sliver {
  const char* name;
  std::function<TriMesh()> make;
};
void PrintTo(const Sliver& s, std::ostream* os) { *os << s.name; }

class Slivers : public testing::TestWithParam<Sliver> {};

// In the column through (7.5, 7.5) and beside the sliver, the grid's side of points agrees
// with CGAL's: the sliver is on the list of every cell it crosses, whether binned as a small
// triangle (a box of at most three cells a side) or by its shadow's columns.
TEST_P(Slivers, TheCellsTheSliverCrossesAgreeWithCgal) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  const ExactInside exact(mesh);
  const MPoint a = mesh.vertices[0], c = mesh.vertices[2], m = mesh.vertices[4];
  for (const int threads : {1, 0}) {
    SCOPED_TRACE(threads);
    SampleFailure failure;
    const InteriorGrid grid = InteriorGrid::build(flat.view(), 16, threads, failure);
    ASSERT_FALSE(failure) << failure.message;
    ASSERT_EQ(grid.cells(), (std::array<int, 3>{16, 16, 16}));
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A third of the points in the column, the rest each beside a point s of the sliver, a
    // twentieth of the way from s further away from the centre of its cell: the segment from
    // that centre passes through the sliver.
    EXPECT_EQ(disagreements(grid, exact, 6000, [&](int n) {
      if (n % 3 == 0) return MPoint(7.0 + unit(random), 7.0 + unit(random), 16.0 * unit(random));
      double u = unit(random), v = unit(random);
      if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
      const MPoint s(a.x + u * (m.x - a.x) + v * (c.x - a.x),
                     a.y + u * (m.y - a.y) + v * (c.y - a.y),
                     a.z + u * (m.z - a.z) + v * (c.z - a.z));
      const MPoint q(std::floor(s.x) + 0.5, std::floor(s.y) + 0.5, std::floor(s.z) + 0.5);
      return MPoint(s.x + 0.05 * (s.x - q.x), s.y + 0.05 * (s.y - q.y),
                    s.z + 0.05 * (s.z - q.z));
    }), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kites, Slivers,
    testing::Values(
        Sliver{"two_columns", [] { return foldedKiteThroughAColumn(0.5); }},
        Sliver{"three_columns", [] { return foldedKiteThroughAColumn(1.0); }},
        Sliver{"four_columns", [] { return foldedKiteThroughAColumn(1.5); }},
        Sliver{"five_columns", [] { return foldedKiteThroughAColumn(2.0); }},
        Sliver{"eleven_columns", [] { return foldedKiteThroughAColumn(4.0); }},
        // Steeper and longer, A moved by 54 steps in x and y, C by 54 in z: its computed
        // normal is a few times its rounding, so the plane's heights over its columns are
        // known only to within that rounding times the width of its box.
        Sliver{"nine_columns_54_steps_off",
               [] {
                 return foldedKite(MPoint(0x1.ebfffffffffcap+0, 0x1.157ffffffffcap+1, 0x1.a2p+1),
                                   MPoint(0x1.8bp+2, 0x1.8ecp+2, 0x1.69p+2),
                                   MPoint(0x1.4d8p+3, 0x1.496p+3, 0x1.007ffffffffcap+3));
               }}),
    [](const testing::TestParamInfo<Sliver>& p) { return std::string(p.param.name); });

// Shapes whose coordinates, far from the origin against the cells' size, round to a good part
// of a cell (the margin grows with them, and past 1/64 of a cell the triangles' boxes within
// their cells are not kept): points within a few rounding steps of the surface take CGAL's
// side. The shapes are tilted, so that no face lies along the grid.
struct FarShape {
  const char* name;
  std::function<TriMesh()> make;
};
void PrintTo(const FarShape& s, std::ostream* os) { *os << s.name; }

class FarFromTheOrigin : public testing::TestWithParam<FarShape> {};

TEST_P(FarFromTheOrigin, PointsNextToTheSurfaceTakeCgalsSide) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  const ExactInside exact(mesh);
  SampleFailure failure;
  const InteriorGrid grid = InteriorGrid::build(flat.view(), 16, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> steps(1, 64);
  // A point of a random triangle, then moved by 1 to 64 rounding steps along each axis, up or
  // down: a few on the surface, the rest beside it on either side.
  EXPECT_EQ(disagreements(grid, exact, 20000, [&](int) {
    const auto& t = mesh.triangles[static_cast<std::size_t>(unit(random) *
                                                            static_cast<double>(mesh.triangles.size()))];
    double u = unit(random), v = unit(random);
    if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
    const MPoint& a = mesh.vertices[static_cast<std::size_t>(t[0])];
    const MPoint& b = mesh.vertices[static_cast<std::size_t>(t[1])];
    const MPoint& c = mesh.vertices[static_cast<std::size_t>(t[2])];
    double p[3] = {a.x + u * (b.x - a.x) + v * (c.x - a.x), a.y + u * (b.y - a.y) + v * (c.y - a.y),
                   a.z + u * (b.z - a.z) + v * (c.z - a.z)};
    for (double& x : p) {
      const double toward = unit(random) < 0.5 ? -HUGE_VAL : HUGE_VAL;
      for (int s = steps(random); s > 0; --s) x = std::nextafter(x, toward);
    }
    return MPoint(p[0], p[1], p[2]);
  }), 0);
  // And the points the grid draws, which round off their cells by as much as the coordinates
  // do: none outside.
  constexpr std::size_t kCount = 100000;
  std::vector<UniformPoint> points(kCount);
  failure = grid.sample(kCount, 3, 0, [&](std::size_t first, auto block) {
    std::copy(block.begin(), block.end(), points.begin() + static_cast<std::ptrdiff_t>(first));
  });
  ASSERT_FALSE(failure) << failure.message;
  std::size_t outside = 0;
  for (const UniformPoint& p : points)
    outside += exact.side(MPoint(p.x, p.y, p.z)) == ExactInside::Side::kOutside;
  EXPECT_EQ(outside, 0u) << "of " << kCount;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FarFromTheOrigin,
    testing::Values(
        // 1 um across, 6e5 from the origin: coordinates round to about 1/30 of a cell.
        FarShape{"sphere_1um_6e5_away",
                 [] {
                   return turned(testmesh::sphere(MPoint(0, 0, 0), 0.5, 12, 24), 0.4, 0.7, 1e-6,
                                 MPoint(6e5, -6e5, 6e5));
                 }},
        FarShape{"torus_1um_6e5_away",
                 [] {
                   return turned(testmesh::torus(MPoint(0, 0, 0), 0.35, 0.15, 32, 16), 0.4, 0.7,
                                 1e-6, MPoint(-6e5, 6e5, 6e5));
                 }},
        // 1 mm across, 1e6 from the origin: 1/2^-20 of a cell.
        FarShape{"torus_1mm_1e6_away",
                 [] {
                   return turned(testmesh::torus(MPoint(0, 0, 0), 0.35, 0.15, 32, 16), 0.4, 0.7,
                                 1e-3, MPoint(1e6, 1e6, -1e6));
                 }},
        // 1 um across, 1e7 from the origin: coordinates round to more than a cell's 1/16.
        // 1 um across, 2e8 from the origin: coordinates round to about a third of a cell.
        FarShape{"cube_1um_2e8_away",
                 [] {
                   return turned(testmesh::box(MPoint(-0.5, -0.5, -0.5), MPoint(0.5, 0.5, 0.5)),
                                 0.5, 0.3, 1e-6, MPoint(2e8, -2e8, 2e8));
                 }},
        FarShape{"plate_1um_1e7_away",
                 [] {
                   return turned(testmesh::box(MPoint(-0.5, -0.5, -0.1), MPoint(0.5, 0.5, 0.1)),
                                 0.5, 0.3, 1e-6, MPoint(1e7, -1e7, 1e7));
                 }}),
    [](const testing::TestParamInfo<FarShape>& p) { return std::string(p.param.name); });

// ----------------------------------------------------------------------------------------------
// The orientation predicates against rational arithmetic

using Point = std::array<double, 3>;

// The sign of det(p1 - p0, p2 - p0, p3 - p0) in rationals (every double is one exactly).
int rationalOrient3d(const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
  mpq_class u[3], v[3], w[3];
  for (std::size_t i = 0; i < 3; ++i) {
    u[i] = mpq_class(p1[i]) - mpq_class(p0[i]);
    v[i] = mpq_class(p2[i]) - mpq_class(p0[i]);
    w[i] = mpq_class(p3[i]) - mpq_class(p0[i]);
  }
  const mpq_class det = u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
                        u[2] * (v[0] * w[1] - v[1] * w[0]);
  return sgn(det);
}

// The sign of (a - s).x (b - s).y - (a - s).y (b - s).x in rationals.
int rationalOrient2d(const Point& s, const Point& a, const Point& b) {
  const mpq_class ax = mpq_class(a[0]) - mpq_class(s[0]), ay = mpq_class(a[1]) - mpq_class(s[1]);
  const mpq_class bx = mpq_class(b[0]) - mpq_class(s[0]), by = mpq_class(b[1]) - mpq_class(s[1]);
  const mpq_class det = ax * by - ay * bx;
  return sgn(det);
}

struct PredicateScale {
  const char* name;
  double offset, size;
};
void PrintTo(const PredicateScale& s, std::ostream* os) { *os << s.name; }

class RationalPredicates : public testing::TestWithParam<PredicateScale> {};

// Points rounded onto the plane of a tilted triangle, and one step of a double off it on either
// side, where the double evaluation alone gets the sign wrong: orient3d, the plane side, the
// filtered triple and the 2D side of the vertical line agree with the rational signs
// (planeSide's perturbation decides only where the rational sign is 0).
TEST_P(RationalPredicates, AgreeWithRationalArithmeticOnAndNextToPlanes) {
  const PredicateScale& scale = GetParam();
  const double o = scale.offset, h = scale.size;
  const Point a = {o + 0.1 * h, o - 0.3 * h, o + 0.7 * h};
  const Point b = {o + 0.9 * h, o + 0.2 * h, o - 0.1 * h};
  const Point c = {o - 0.4 * h, o + 0.8 * h, o + 0.3 * h};
  const sampling::exact::Plane plane(a.data(), b.data(), c.data());
  const double e0[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double e1[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const sampling::exact::FilteredTriple triple(e0, e1);
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> weight(-1.0, 2.0);
  int seen[3] = {0, 0, 0};  // rational signs -1, 0, +1
  int filtered = 0;         // triple signs given without the exact predicate
  for (int n = 0; n < 20000; ++n) {
    const double s = weight(random), t = weight(random);
    Point x;
    for (std::size_t k = 0; k < 3; ++k) x[k] = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
    if (n % 3 == 1) x[2] = std::nextafter(x[2], HUGE_VAL);
    if (n % 3 == 2) x[2] = std::nextafter(x[2], -HUGE_VAL);
    // One in ten well off the plane, where the double evaluation decides.
    if (n % 10 == 9) x[2] += (n % 20 == 9 ? 1e-3 : -1e-3) * h;
    // Now and then a point exactly on the plane: a corner, or the midpoint of an edge whose
    // halves are exact.
    if (n % 97 == 0) x = n % 2 ? a : c;
    const int expected = rationalOrient3d(a, b, c, x);
    ++seen[expected + 1];
    SCOPED_TRACE("point " + std::to_string(n));
    ASSERT_EQ(sampling::exact::orient3d(a.data(), b.data(), c.data(), x.data()), expected);
    const int side = sampling::exact::planeSide(a.data(), b.data(), c.data(), x.data());
    ASSERT_NE(side, 0);
    if (expected != 0) {
      ASSERT_EQ(side, expected);
    }
    ASSERT_EQ(plane.side(x.data()), side);
    const double w[3] = {x[0] - a[0], x[1] - a[1], x[2] - a[2]};
    const int fast = triple.sign(w);
    if (fast != 0) {
      ++filtered;
      // The filter's sign is the sign of det(e0, e1, w) of the rounded differences.
      Point zero = {0, 0, 0}, pe0 = {e0[0], e0[1], e0[2]}, pe1 = {e1[0], e1[1], e1[2]},
            pw = {w[0], w[1], w[2]};
      ASSERT_EQ(fast, rationalOrient3d(zero, pe0, pe1, pw));
    }
    const int flat = rationalOrient2d(x, a, b);
    if (flat != 0) {
      ASSERT_EQ(sampling::exact::verticalEdgeSide(x.data(), a.data(), b.data()), flat);
    }
  }
  // The points straddle the plane, some lie on it, and the filter decides most of them.
  EXPECT_GT(seen[0], 1000);
  EXPECT_GT(seen[2], 1000);
  EXPECT_GT(seen[1], 100);
  EXPECT_GT(filtered, 1500);
}

INSTANTIATE_TEST_SUITE_P(Scales, RationalPredicates,
                         testing::Values(PredicateScale{"unit", 0.0, 1.0},
                                         PredicateScale{"far", 1e5, 1.0},
                                         PredicateScale{"tiny", 0.002, 1e-3},
                                         PredicateScale{"huge", -3e9, 1e7}),
                         [](const testing::TestParamInfo<PredicateScale>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
