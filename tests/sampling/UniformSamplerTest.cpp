// Tests of the uniform sampler: its exact decisions where a segment or line meets edges,
// vertices and faces exactly, its inside test against CGAL's on shapes of known volume, and its
// points: exactly the count asked, none outside, counts per region and per cell as uniform
// points give (a chi-square test that rejection sampling passes too), the same points for a
// seed whatever the threads, and clear failures on meshes without inside.

#include <gtest/gtest.h>
#include <common/Check.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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
using testmesh::inverted;
using testmesh::merged;
using testmesh::TriMesh;

TriMesh transformed(TriMesh mesh, double scale, const MPoint& offset) {
  for (MPoint& p : mesh.vertices)
    p = MPoint(p.x * scale + offset.x, p.y * scale + offset.y, p.z * scale + offset.z);
  return mesh;
}

// The box (0, 0, 0)-(1, 1, thickness), turned about two axes so that no face is aligned.
TriMesh tiltedPlate(double thickness) {
  TriMesh plate = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, thickness));
  const double a = 0.5, b = 0.3;
  for (MPoint& p : plate.vertices) {
    const double y = p.y * std::cos(a) - p.z * std::sin(a),
                 z = p.y * std::sin(a) + p.z * std::cos(a);
    p = MPoint(p.x * std::cos(b) - z * std::sin(b), y, p.x * std::sin(b) + z * std::cos(b));
  }
  return plate;
}

// The box lo-hi with its top face folded: the half of the face below its diagonal y - y0 =
// x - x0 is split at a point one rounding step below the diagonal's midpoint, which leaves a
// sliver between that point and the diagonal whose normal is within the rounding of its
// computed value. A vertical line through the diagonal passes, once moved, through the sliver.
//
//    seen from above:   P3 ------- P2
//                        |       / |
//                        |     /M  |      M just below the diagonal P0 - P2
//                        |   /     |
//                        P0 ------- P1
TriMesh foldedBox(const MPoint& lo, const MPoint& hi) {
  TriMesh mesh = testmesh::box(lo, hi);
  std::erase_if(mesh.triangles, [&](const std::array<int, 3>& t) {
    return std::all_of(t.begin(), t.end(), [&](int v) {
      return mesh.vertices[static_cast<std::size_t>(v)].z == hi.z;
    });
  });
  const auto corner = [&](double x, double y) {
    const auto at = std::find(mesh.vertices.begin(), mesh.vertices.end(), MPoint(x, y, hi.z));
    MF_CHECK(at != mesh.vertices.end());
    return static_cast<int>(at - mesh.vertices.begin());
  };
  const int p0 = corner(lo.x, lo.y), p1 = corner(hi.x, lo.y), p2 = corner(hi.x, hi.y),
            p3 = corner(lo.x, hi.y), m = static_cast<int>(mesh.vertices.size());
  mesh.vertices.emplace_back(0.5 * (lo.x + hi.x), std::nextafter(0.5 * (lo.y + hi.y), lo.y), hi.z);
  mesh.triangles.insert(mesh.triangles.end(),
                        {{p0, p2, p3}, {p0, p1, m}, {p1, p2, m}, {p0, m, p2}});
  return mesh;
}

// A region of a shape and the share of its volume that lies there.
struct Region {
  const char* name;
  std::function<bool(const UniformPoint&)> contains;
  double share;
};

struct Shape {
  const char* name;
  std::function<TriMesh()> make;
  std::vector<Region> regions;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// Volumes of the parts of the two-shell and cavity shapes.
const double kSmallSphereVolume =
    testmesh::volume(testmesh::sphere(MPoint(3, 0.5, 0.5), 0.5, 16, 32));

std::vector<Shape> shapes() {
  const auto half = [](int axis, double middle) {
    return [axis, middle](const UniformPoint& p) {
      return (axis == 0 ? p.x : axis == 1 ? p.y : p.z) < middle;
    };
  };
  return {
      {"cube",
       [] { return testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)); },
       {{"x_below_quarter", half(0, 0.25), 0.25}, {"z_below_half", half(2, 0.5), 0.5}}},
      {"cube_1mm_off_the_origin",
       [] {
         return transformed(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)), 1e-3,
                            MPoint(12.5, -7.0, 3.0));
       },
       {{"x_below_quarter", half(0, 12.5 + 0.25e-3), 0.25}}},
      // So far from the origin against its size that coordinates round to a good part of a
      // cell: the cells' triangles are kept without their boxes within the cell.
      {"cube_1um_1e7_from_the_origin",
       [] {
         return transformed(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)), 1e-6,
                            MPoint(1e7, -1e7, 1e7));
       },
       {{"x_below_quarter", half(0, 1e7 + 0.25e-6), 0.25}}},
      {"sphere_1e5",
       [] { return testmesh::sphere(MPoint(2e4, -1e4, 5e3), 5e4, 24, 48); },
       {{"x_below_centre", half(0, 2e4), 0.5}, {"z_below_centre", half(2, 5e3), 0.5}}},
      {"sphere",
       [] { return testmesh::sphere(MPoint(0.1, -0.2, 0.3), 1.0, 24, 48); },
       {{"y_below_centre", half(1, -0.2), 0.5}}},
      {"torus",
       [] { return testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24); },
       {{"x_below_0", half(0, 0.0), 0.5}, {"z_below_0", half(2, 0.0), 0.5}}},
      // A 2 x 2 x 2 box with a 1 x 1 x 1 hollow at (0.5, 0.5, 0.5): 7 units of volume, of which
      // the slab z < 0.5 holds 2.
      {"box_with_cavity",
       [] {
         return merged({testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2)),
                        inverted(testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5)))});
       },
       {{"z_below_half", half(2, 0.5), 2.0 / 7.0}, {"x_below_1", half(0, 1.0), 0.5}}},
      // The same with the hollow's top folded (foldedBox): the vertical lines through the
      // fold's diagonal cross the hollow's top in the sliver alone.
      {"box_with_folded_cavity",
       [] {
         return merged({testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2)),
                        inverted(foldedBox(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5)))});
       },
       {{"z_below_half", half(2, 0.5), 2.0 / 7.0}, {"x_below_1", half(0, 1.0), 0.5}}},
      // A unit cube and a sphere of radius 0.5 beside it.
      {"two_shells",
       [] {
         return merged({testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)),
                        testmesh::sphere(MPoint(3, 0.5, 0.5), 0.5, 16, 32)});
       },
       {{"cube", half(0, 2.0), 1.0 / (1.0 + kSmallSphereVolume)}}},
      {"thin_plate",
       [] { return testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 0.01)); },
       {{"x_below_half", half(0, 0.5), 0.5}}},
      {"tilted_thin_plate", [] { return tiltedPlate(0.01); }, {}},
  };
}

class UniformShapes : public testing::TestWithParam<Shape> {};

// Every point is inside and the counts per region follow the volumes.
TEST_P(UniformShapes, ExactlyTheCountAllInsideAndSpreadByVolume) {
  const Shape& shape = GetParam();
  const TriMesh mesh = shape.make();
  const FlatMesh flat(mesh);
  const ExactInside exact(mesh);
  constexpr std::size_t kCount = 20000;
  std::vector<UniformPoint> points;
  const SampleFailure failure = sampling::sampleUniform(flat.view(), kCount, 7, 0, points);
  ASSERT_FALSE(failure) << failure.message;
  ASSERT_EQ(points.size(), kCount);
  std::size_t outside = 0;
  for (const UniformPoint& p : points)
    outside += exact.side(MPoint(p.x, p.y, p.z)) == ExactInside::Side::kOutside;
  EXPECT_EQ(outside, 0u);
  for (const Region& region : shape.regions) {
    const auto in =
        static_cast<double>(std::count_if(points.begin(), points.end(), region.contains));
    const double expected = region.share * kCount;
    const double sigma = std::sqrt(kCount * region.share * (1.0 - region.share));
    EXPECT_LT(std::fabs(in - expected), 5.0 * sigma)
        << region.name << ": " << in << " of " << kCount;
  }
}

// Of `count` points made by point(n), those off the surface (`checked`) and those of them
// whose side by the grid's inside test differs from CGAL's.
struct Agreement {
  int checked = 0, disagreements = 0;
};
Agreement agreeWithCgal(const InteriorGrid& grid, const ExactInside& exact, int count,
                        const std::function<MPoint(int)>& point) {
  Agreement agreement;
  for (int n = 0; n < count; ++n) {
    const MPoint p = point(n);
    const ExactInside::Side side = exact.side(p);
    if (side == ExactInside::Side::kOnSurface) continue;
    ++agreement.checked;
    if (grid.inside({p.x, p.y, p.z}) != (side == ExactInside::Side::kInside))
      ++agreement.disagreements;
  }
  return agreement;
}

// The grid's inside test agrees with CGAL's on points spread over the box, on the grid's own
// planes (where centres and cell faces lie) as well as anywhere.
TEST_P(UniformShapes, InsideTestAgreesWithCgal) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  const ExactInside exact(mesh);
  SampleFailure failure;
  const InteriorGrid grid = InteriorGrid::build(flat.view(), 16, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  const auto [lo, hi] = testmesh::bounds(mesh);
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::array<int, 3> cells = grid.cells();
  const Agreement agreement = agreeWithCgal(grid, exact, 6000, [&, lo = lo, hi = hi](int n) {
    double t[3] = {unit(random), unit(random), unit(random)};
    // A third of the points on the planes of the cell faces and centres along one axis.
    if (n % 3 == 0) {
      const int axis = n / 3 % 3;
      t[axis] = std::floor(t[axis] * 2 * cells[static_cast<std::size_t>(axis)]) /
                (2 * cells[static_cast<std::size_t>(axis)]);
    }
    return MPoint(lo.x + t[0] * (hi.x - lo.x), lo.y + t[1] * (hi.y - lo.y),
                  lo.z + t[2] * (hi.z - lo.z));
  });
  EXPECT_EQ(agreement.disagreements, 0) << "of " << agreement.checked;
}

// A pyramid, 16 units across, under a kite-shaped roof folded along its short diagonal A - C
// into a sliver A, M, C. M is the midpoint of A - C, taken before A and C are each moved down by
// one rounding step, so the sliver's normal rounds to a horizontal one; the vertical line
// through (7.5, 7.5), a column's centres on a grid of one unit a cell, crosses the roof in the
// sliver (once moved off its edge).
//
//    seen from above:              B (16, 16, 16)
//                          A    /
//                            M       A, M, C about one unit from (7.5, 7.5)
//                         /    C
//          D (0, 0, 6)               E (8, 8, 0), below: the apex
TEST(UniformSampler, SliverWithARoundedNormalCountsInItsColumn) {
  const auto below = [](double x) { return std::nextafter(x, 0.0); };
  TriMesh mesh;
  mesh.vertices = {MPoint(below(6.34375), below(6.625), 5.1875),    // A
                   MPoint(16, 16, 16),                              // B
                   MPoint(8.65625, 8.375, below(6.859375)),         // C
                   MPoint(0, 0, 6),                                 // D
                   MPoint(7.5, 7.5, 6.0234375),                     // M
                   MPoint(8, 8, 0)};                                // E
  mesh.triangles = {{0, 2, 3}, {0, 1, 4}, {1, 2, 4}, {0, 4, 2},
                    {0, 5, 1}, {1, 5, 2}, {2, 5, 3}, {3, 5, 0}};
  const FlatMesh flat(mesh);
  const ExactInside exact(mesh);
  SampleFailure failure;
  const InteriorGrid grid = InteriorGrid::build(flat.view(), 16, 1, failure);
  ASSERT_FALSE(failure) << failure.message;
  ASSERT_EQ(grid.cells(), (std::array<int, 3>{16, 16, 16}));
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const Agreement agreement = agreeWithCgal(grid, exact, 2000, [&](int) {
    return MPoint(7.0 + unit(random), 7.0 + unit(random), 16.0 * unit(random));
  });
  EXPECT_EQ(agreement.disagreements, 0)
      << "of " << agreement.checked << " points in the column through the sliver";
}

INSTANTIATE_TEST_SUITE_P(Shapes, UniformShapes, testing::ValuesIn(shapes()),
                         [](const testing::TestParamInfo<Shape>& p) {
                           return std::string(p.param.name);
                         });

struct ChiSquareCase {
  const char* name;
  std::function<TriMesh()> make;
};
void PrintTo(const ChiSquareCase& c, std::ostream* os) { *os << c.name; }

class UniformChiSquare : public testing::TestWithParam<ChiSquareCase> {};

// Uniform counts over 8^3 cells: the sampler passes the test that rejection sampling from the
// box with CGAL's inside test passes, against the same cell volumes.
TEST_P(UniformChiSquare, CellCountsMatchCellVolumes) {
  const TriMesh mesh = GetParam().make();
  const testmesh::Box box = testmesh::bounds(mesh);
  const auto& [lo, hi] = box;
  constexpr int kCells = 8;
  const std::vector<double> volumes = testmesh::cellVolumes(mesh, box, kCells);
  double total = 0.0;
  for (double v : volumes) total += v;
  EXPECT_NEAR(total, testmesh::volume(mesh), 1e-3 * testmesh::volume(mesh));

  const FlatMesh flat(mesh);
  std::vector<UniformPoint> points;
  const SampleFailure failure = sampling::sampleUniform(flat.view(), 100000, 11, 0, points);
  ASSERT_FALSE(failure) << failure.message;
  std::vector<std::array<double, 3>> sampled;
  for (const UniformPoint& p : points) sampled.push_back({p.x, p.y, p.z});
  EXPECT_GT(testmesh::uniformityPValue(sampled, volumes, box, kCells), 1e-4);

  const ExactInside exact(mesh);
  std::vector<std::array<double, 3>> rejection;
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  while (rejection.size() < 30000) {
    const MPoint p(lo.x + unit(random) * (hi.x - lo.x), lo.y + unit(random) * (hi.y - lo.y),
                   lo.z + unit(random) * (hi.z - lo.z));
    if (exact.inside(p)) rejection.push_back({p.x, p.y, p.z});
  }
  EXPECT_GT(testmesh::uniformityPValue(rejection, volumes, box, kCells), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UniformChiSquare,
    testing::Values(
        ChiSquareCase{"sphere", [] { return testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 32); }},
        ChiSquareCase{"torus", [] { return testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 32, 16); }},
        // Triangles smaller than the cells, which most tests then pass over by their boxes.
        ChiSquareCase{"fine_torus",
                      [] { return testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 300, 120); }},
        ChiSquareCase{"box_with_cavity",
                      [] {
                        return merged({testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2)),
                                       inverted(testmesh::box(MPoint(0.5, 0.75, 0.5),
                                                              MPoint(1.25, 1.5, 1.6)))});
                      }},
        ChiSquareCase{"tilted_thin_plate", [] { return tiltedPlate(0.05); }}),
    [](const testing::TestParamInfo<ChiSquareCase>& p) { return std::string(p.param.name); });

// The seed decides the points, the threads do not.
TEST(UniformSampler, SameSeedSamePointsOnAnyThreadCount) {
  // Lets the arenas below have as many threads as they ask for, even on a smaller machine.
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 16);
  const FlatMesh flat(testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24));
  constexpr std::size_t kCount = 5 * InteriorGrid::kBlockPoints + 123;
  std::vector<UniformPoint> one, two, fifteen, otherSeed;
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 42, 1, one));
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 42, 2, two));
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 42, 15, fifteen));
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 43, 2, otherSeed));
  ASSERT_EQ(one.size(), kCount);
  EXPECT_TRUE(one == two);
  EXPECT_TRUE(one == fifteen);
  std::size_t same = 0;
  for (std::size_t i = 0; i < kCount; ++i) same += one[i] == otherSeed[i];
  EXPECT_EQ(same, 0u);
  // No point repeats.
  std::vector<UniformPoint> sorted = one;
  std::sort(sorted.begin(), sorted.end(), [](const UniformPoint& a, const UniformPoint& b) {
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  });
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Exact decisions where the segment, or the vertical line, passes exactly through an edge or a
// vertex of the unit cube, or lies in its faces: each crossing counts once, so the parity of
// the crossings is the change of side.
struct Segment {
  const char* name;
  double q[3], p[3];
  int crossings;  // parity expected
};
void PrintTo(const Segment& s, std::ostream* os) { *os << s.name; }

class ExactCrossings : public testing::TestWithParam<Segment> {};

TEST_P(ExactCrossings, ParityIsTheChangeOfSide) {
  const Segment& s = GetParam();
  const FlatMesh cube(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  int crossings = 0;
  for (std::size_t t = 0; t < cube.triangles.size(); t += 3) {
    const double* a = &cube.positions[3 * static_cast<std::size_t>(cube.triangles[t])];
    const double* b = &cube.positions[3 * static_cast<std::size_t>(cube.triangles[t + 1])];
    const double* c = &cube.positions[3 * static_cast<std::size_t>(cube.triangles[t + 2])];
    crossings += sampling::exact::segmentCrosses(s.q, s.p, a, b, c);
  }
  EXPECT_EQ(crossings % 2, s.crossings);
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, ExactCrossings,
    testing::Values(Segment{"through_an_edge", {0.5, 0.5, 0.5}, {1.5, 0.5, 1.5}, 1},
                    Segment{"through_a_vertex", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, 1},
                    Segment{"through_a_side_edge", {0.5, 0.5, 0.5}, {1.5, 1.5, 0.5}, 1},
                    Segment{"through_a_face_diagonal", {0.5, 0.5, 0.5}, {0.6, 0.6, 1.5}, 1},
                    Segment{"along_an_edge_outside", {1.0, -1.0, 1.0}, {1.0, 2.0, 1.0}, 0},
                    Segment{"in_the_top_face", {0.25, 0.25, 1.0}, {0.75, 0.5, 1.0}, 0},
                    // Ends on the faces x = 0 (moved inside) and x = 1 (moved outside).
                    Segment{"face_to_face", {0.0, 0.5, 0.5}, {1.0, 0.5, 0.5}, 1},
                    Segment{"vertex_to_vertex", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, 1},
                    Segment{"through_two_face_diagonals", {-0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}, 0}),
    [](const testing::TestParamInfo<Segment>& p) { return std::string(p.param.name); });

// The filtered plane side against the exact one, for points rounded onto a tilted plane and
// one step of a double off it, where the double evaluation alone gets the sign wrong: at a
// unit's scale, far from the origin, and tiny.
struct PlaneScale {
  const char* name;
  double offset, size;
};
void PrintTo(const PlaneScale& s, std::ostream* os) { *os << s.name; }

class FilteredPlane : public testing::TestWithParam<PlaneScale> {};

TEST_P(FilteredPlane, AgreesWithTheExactSideNearThePlane) {
  const PlaneScale& scale = GetParam();
  const double o = scale.offset, h = scale.size;
  const double a[3] = {o + 0.1 * h, o - 0.3 * h, o + 0.7 * h};
  const double b[3] = {o + 0.9 * h, o + 0.2 * h, o - 0.1 * h};
  const double c[3] = {o - 0.4 * h, o + 0.8 * h, o + 0.3 * h};
  const sampling::exact::Plane plane(a, b, c);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> weight(-1.0, 2.0);
  int onBothSides[2] = {0, 0};
  for (int n = 0; n < 20000; ++n) {
    const double s = weight(random), t = weight(random);
    double x[3];
    for (int k = 0; k < 3; ++k) x[k] = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
    if (n % 3 == 1) x[2] = std::nextafter(x[2], HUGE_VAL);
    if (n % 3 == 2) x[2] = std::nextafter(x[2], -HUGE_VAL);
    const int exact = sampling::exact::planeSide(a, b, c, x);
    ASSERT_EQ(plane.side(x), exact) << "point " << n << " at " << x[0] << ", " << x[1] << ", "
                                    << x[2];
    ++onBothSides[exact > 0];
  }
  // Both sides come up, so the points straddle the plane.
  EXPECT_GT(onBothSides[0], 1000);
  EXPECT_GT(onBothSides[1], 1000);
}

INSTANTIATE_TEST_SUITE_P(Scales, FilteredPlane,
                         testing::Values(PlaneScale{"unit", 0.0, 1.0},
                                         PlaneScale{"far", 1e5, 1.0},
                                         PlaneScale{"tiny", 0.002, 1e-3}),
                         [](const testing::TestParamInfo<PlaneScale>& p) {
                           return std::string(p.param.name);
                         });

// A point on the surface takes the side of its moved copy: inside across the faces at the low
// ends of the axes, outside across those at the high ends.
TEST(UniformSampler, PointsOnTheSurfaceTakeTheSideOfTheirPerturbation) {
  const FlatMesh cube(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  SampleFailure failure;
  const InteriorGrid grid = InteriorGrid::build(cube.view(), 4, 1, failure);
  ASSERT_FALSE(failure);
  EXPECT_TRUE(grid.inside({0.0, 0.3, 0.6}));
  EXPECT_FALSE(grid.inside({1.0, 0.3, 0.6}));
  EXPECT_TRUE(grid.inside({0.3, 0.0, 0.6}));
  EXPECT_FALSE(grid.inside({0.3, 1.0, 0.6}));
  EXPECT_TRUE(grid.inside({0.3, 0.6, 0.0}));
  EXPECT_FALSE(grid.inside({0.3, 0.6, 1.0}));
  EXPECT_TRUE(grid.inside({0.0, 0.0, 0.0}));
  EXPECT_TRUE(grid.inside({0.125, 0.375, 0.625}));  // a cell centre
  EXPECT_FALSE(grid.inside({1.0000001, 0.5, 0.5}));
}

struct FailureCase {
  const char* name;
  std::function<TriMesh()> make;
  const char* says;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UniformFailures : public testing::TestWithParam<FailureCase> {};

// Meshes with nothing inside end with a message and no points, never an endless loop.
TEST_P(UniformFailures, NoPointsAndAMessage) {
  const FlatMesh flat(GetParam().make());
  std::vector<UniformPoint> points(3);
  const SampleFailure failure = sampling::sampleUniform(flat.view(), 1000, 1, 2, points);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure.message.find(GetParam().says), std::string::npos) << failure.message;
  EXPECT_TRUE(points.empty());
}

INSTANTIATE_TEST_SUITE_P(
    NoInside, UniformFailures,
    testing::Values(FailureCase{"no_triangles", [] { return TriMesh{}; }, "no triangles"},
                    FailureCase{"flat_sheet", [] { return testmesh::sheet(2.0, 0.5); }, "flat"},
                    // Both sides of one tilted square: closed, crossed by lines, enclosing nothing.
                    FailureCase{"double_sided_tilted_sheet",
                                [] {
                                  TriMesh sheet = tiltedPlate(0.0);
                                  sheet.triangles.resize(2);
                                  return merged({sheet, inverted(sheet)});
                                },
                                "next to no volume"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A box open at its top or at its bottom is filled by its winding number, which is above 1/2
// everywhere inside the box (parity would leave the box open at the top empty: no vertical
// line up from inside it crosses anything).
TEST(UniformSampler, OpenBoxesFilledByTheirWindingNumber) {
  for (const bool openTop : {true, false}) {
    SCOPED_TRACE(openTop ? "open at the top" : "open at the bottom");
    const FlatMesh flat(testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 2, 3), openTop, !openTop));
    std::vector<UniformPoint> points;
    ASSERT_FALSE(sampling::sampleUniform(flat.view(), 5000, 3, 0, points));
    ASSERT_EQ(points.size(), 5000u);
    for (const UniformPoint& p : points) {
      ASSERT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 2 && p.z >= 0 && p.z <= 3);
    }
  }
}

// The points of a fixed seed on closed meshes, hashed (64-bit FNV-1a over the coordinates'
// bytes) against values written down from the sampler before it counted windings: they pin
// today's stream on meshes that are closed, consistently wound and free of overlaps, where the
// count of signed crossings decides as the parity did. A change that moves any point, or
// reorders them, changes the hash.
struct PinnedStream {
  const char* name;
  std::function<TriMesh()> make;
  std::uint64_t seed;
  std::uint64_t hash;
};
void PrintTo(const PinnedStream& c, std::ostream* os) { *os << c.name; }

std::uint64_t hashPoints(const std::vector<UniformPoint>& points) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const UniformPoint& p : points) {
    const double xyz[3] = {p.x, p.y, p.z};
    unsigned char bytes[sizeof xyz];
    std::memcpy(bytes, xyz, sizeof xyz);
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  }
  return hash;
}

class PinnedStreams : public testing::TestWithParam<PinnedStream> {};

TEST_P(PinnedStreams, ClosedMeshGivesTheSamePointsAsBefore) {
  const PinnedStream& c = GetParam();
  const FlatMesh flat(c.make());
  std::vector<UniformPoint> points;
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), 3 * InteriorGrid::kBlockPoints + 17, c.seed,
                                       0, points));
  EXPECT_EQ(hashPoints(points), c.hash) << std::hex << hashPoints(points);
}

INSTANTIATE_TEST_SUITE_P(
    ClosedMeshes, PinnedStreams,
    testing::Values(
        PinnedStream{"torus", [] { return testmesh::torus(MPoint(0, 0, 0), 2.0, 0.75, 48, 24); },
                     2027, 0x4de897ccbdd1beabull},
        PinnedStream{"box_with_cavity",
                     [] {
                       return merged({testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2)),
                                      inverted(testmesh::box(MPoint(0.5, 0.5, 0.5),
                                                             MPoint(1.5, 1.5, 1.5)))});
                     },
                     11, 0x43936bf6f649672full},
        PinnedStream{"sphere_wound_inside_out",
                     [] { return inverted(testmesh::sphere(MPoint(3, -1, 2), 0.5, 16, 32)); },
                     5, 0x9f7c1fe5c39ee15eull},
        PinnedStream{"two_shells",
                     [] {
                       return merged({testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)),
                                      testmesh::sphere(MPoint(3, 0.5, 0.5), 0.5, 16, 32)});
                     },
                     99, 0x2b8bed83bf7aa29cull}),
    [](const testing::TestParamInfo<PinnedStream>& p) { return std::string(p.param.name); });

TEST(UniformSampler, ZeroCountGivesNoPointsAndNoFailure) {
  const FlatMesh flat(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  std::vector<UniformPoint> points(4);
  EXPECT_FALSE(sampling::sampleUniform(flat.view(), 0, 1, 0, points));
  EXPECT_TRUE(points.empty());
}

}  // namespace
