// Tests of the fast winding number: against the direct sum of solid angles at random points near
// and far from open and closed meshes, integers off a closed mesh, one half on a disc's back,
// degenerate triangles, and the same values for any placement and scale of the mesh.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OpenMeshes.h"
#include "TestMeshes.h"
#include "sampling/FastWindingNumber.h"

namespace {

using openmesh::FlatMesh;
using sampling::FastWindingNumber;
using testmesh::TriMesh;

struct ShapeCase {
  const char* name;
  TriMesh (*make)();
};

TriMesh sphereMesh() { return testmesh::sphere(MPoint(0.1, -0.2, 0.3), 1.0, 40, 60); }
TriMesh bowlMesh() { return openmesh::below(testmesh::sphere(MPoint(0, 0, 0), 1.0, 40, 60), 0.0); }
TriMesh holedTorus() {
  return openmesh::withoutTriangles(testmesh::torus(MPoint(0, 0, 0), 1.0, 0.4, 60, 30), 30);
}
TriMesh boxSoup() {
  return openmesh::soup(testmesh::box(MPoint(-1, -0.5, -0.25), MPoint(1, 0.5, 0.25)), 7);
}

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

const ShapeCase kShapes[] = {
    {"sphere", sphereMesh},
    {"bowl", bowlMesh},
    {"torus_with_holes", holedTorus},
    {"box_soup", boxSoup},
};

// Random points in the mesh's box grown by `grow` times its size on every side, or, with
// `far`, on shells from 2 to 20 box sizes from its centre.
std::vector<std::array<double, 3>> randomPoints(const TriMesh& mesh, int count, bool far,
                                                std::uint32_t seed) {
  MPoint lo(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()), hi(-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity());
  for (const MPoint& v : mesh.vertices) {
    lo = MPoint(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
    hi = MPoint(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
  }
  const double size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal;
  std::vector<std::array<double, 3>> points;
  for (int n = 0; n < count; ++n) {
    if (far) {
      double d[3] = {normal(random), normal(random), normal(random)};
      const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double r = size * (2.0 + 18.0 * unit(random));
      points.push_back({0.5 * (lo.x + hi.x) + r * d[0] / length,
                        0.5 * (lo.y + hi.y) + r * d[1] / length,
                        0.5 * (lo.z + hi.z) + r * d[2] / length});
    } else {
      const double g = 0.1 * size;
      points.push_back({lo.x - g + (hi.x - lo.x + 2 * g) * unit(random),
                        lo.y - g + (hi.y - lo.y + 2 * g) * unit(random),
                        lo.z - g + (hi.z - lo.z + 2 * g) * unit(random)});
    }
  }
  return points;
}

// The expansion's error falls with beta as (1 / beta)^3; near points mix expanded far nodes and
// exact near ones, far points are all expansion.
struct AccuracyCase {
  double beta;
  double bound;
};

class FastWindingAccuracy : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FastWindingAccuracy, MatchesTheDirectSumNearAndFar) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  for (const AccuracyCase c : {AccuracyCase{2.0, 5e-3}, AccuracyCase{4.0, 4e-4},
                               AccuracyCase{8.0, 2e-5}}) {
    const FastWindingNumber fast = FastWindingNumber::build(flat.view(), {c.beta});
    for (const bool far : {false, true}) {
      double worst = 0.0;
      for (const auto& p : randomPoints(mesh, 400, far, 11)) {
        const double exact = FastWindingNumber::direct(flat.view(), p);
        const double value = fast(p);
        ASSERT_TRUE(std::isfinite(value));
        worst = std::max(worst, std::fabs(value - exact));
      }
      EXPECT_LE(worst, c.bound) << "beta " << c.beta << (far ? ", far" : ", near");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FastWindingAccuracy, ::testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<ShapeCase>& p) { return std::string(p.param.name); });

// Off a closed, outward-wound mesh the winding number is 1 inside and 0 outside, whatever the
// shape (a torus has a hole through it) or how far the point is.
TEST(FastWindingNumber, IsAnIntegerOffClosedMeshes) {
  for (const TriMesh& mesh : {sphereMesh(), testmesh::torus(MPoint(0.5, 0, -1), 1.0, 0.4, 48, 24),
                              testmesh::box(MPoint(0, 0, 0), MPoint(3, 1, 2))}) {
    const FlatMesh flat(mesh);
    const FastWindingNumber fast = FastWindingNumber::build(flat.view());
    int inside = 0;
    for (const bool far : {false, true})
      for (const auto& p : randomPoints(mesh, 300, far, 5)) {
        const bool in = testmesh::insideByParity(mesh, MPoint(p[0], p[1], p[2]));
        inside += in;
        EXPECT_NEAR(fast(p), in ? 1.0 : 0.0, 5e-3) << p[0] << " " << p[1] << " " << p[2];
      }
    EXPECT_GT(inside, 30);  // the table above reached the inside too
  }
}

//   above: w -> -1/2        normal +z
//   ======== disc ========  z = 0
//   below: w -> +1/2 (behind the disc)
// and 0 on its plane outside it, by symmetry.
TEST(FastWindingNumber, IsOneHalfBehindAnOpenDisc) {
  const FlatMesh flat(openmesh::disc(1.0, 64));
  const FastWindingNumber fast = FastWindingNumber::build(flat.view());
  struct Case {
    std::array<double, 3> p;
    double expected, tolerance;
  };
  const Case cases[] = {
      {{0.0, 0.0, -1e-9}, 0.5, 1e-6},  {{0.3, -0.2, -1e-7}, 0.5, 1e-5},
      {{0.0, 0.0, 1e-9}, -0.5, 1e-6},  {{-0.4, 0.1, 1e-7}, -0.5, 1e-5},
      {{1.5, 0.0, 0.0}, 0.0, 1e-12},   {{0.0, -3.0, 0.0}, 0.0, 1e-12},
      {{0.0, 0.0, -1.0}, 0.5 * (1.0 - 1.0 / std::sqrt(2.0)), 2e-3},  // a cone of half-angle 45 deg
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(fast(c.p), c.expected, c.tolerance) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    EXPECT_NEAR(FastWindingNumber::direct(flat.view(), c.p), c.expected, c.tolerance);
  }
}

// Degenerate triangles (a repeated corner, three corners on a line, all three the same) add
// nothing, and no query (on their corners, along their lines, on a sphere's own vertices)
// gives a NaN.
TEST(FastWindingNumber, DegenerateTrianglesAddNothing) {
  TriMesh mesh = testmesh::sphere(MPoint(0, 0, 0), 1.0, 12, 16);
  const TriMesh sphere = mesh;
  const int base = static_cast<int>(mesh.vertices.size());
  mesh.vertices.insert(mesh.vertices.end(),
                       {MPoint(0, 0, 0), MPoint(0.2, 0, 0), MPoint(0.4, 0, 0), MPoint(0, 0.3, 0.1)});
  mesh.triangles.insert(mesh.triangles.end(), {{base, base + 1, base + 2},
                                               {base, base + 2, base + 1},
                                               {base + 3, base + 3, base},
                                               {base + 1, base + 1, base + 1},
                                               {0, 0, 1}});
  const FlatMesh flat(mesh), plain(sphere);
  const FastWindingNumber fast = FastWindingNumber::build(flat.view());
  std::vector<std::array<double, 3>> points = {{0, 0, 0},     {0.1, 0, 0}, {0.2, 0, 0},
                                               {0.6, 0, 0},   {0, 0.3, 0.1}, {0, 0.15, 0.05},
                                               {0, 0, 1.0},   {2, 0, 0}};
  for (const MPoint& v : sphere.vertices) points.push_back({v.x, v.y, v.z});
  for (const auto& p : points) {
    const double value = fast(p), direct = FastWindingNumber::direct(flat.view(), p);
    ASSERT_TRUE(std::isfinite(value) && std::isfinite(direct)) << p[0] << " " << p[1] << " " << p[2];
    EXPECT_DOUBLE_EQ(direct, FastWindingNumber::direct(plain.view(), p));
  }
  const double a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, c[3] = {2, 2, 2}, q[3] = {0.5, 0.5, 0.5};
  EXPECT_EQ(sampling::solidAngle(a, b, c, q), 0.0);
  EXPECT_EQ(sampling::solidAngle(a, a, a, q), 0.0);
  EXPECT_EQ(sampling::solidAngle(a, b, c, a), 0.0);
}

// The tree's moments are taken about the mesh's box, so a mesh far off the origin, at any
// size, keeps the accuracy it has at the origin; and the parallel build gives the same tree as
// the serial one.
TEST(FastWindingNumber, KeepsItsAccuracyAtAnyScaleAndOffsetAndThreads) {
  const TriMesh mesh = bowlMesh();
  struct Placement {
    double scale, offset;
  };
  for (const Placement place : {Placement{1.0, 0.0}, Placement{1e-6, 3e3}, Placement{1e5, -2e7},
                                Placement{1.0, 1e9}}) {
    const TriMesh movedMesh = testmesh::transformed(
        mesh, MPoint(place.scale, place.scale, place.scale),
        MPoint(place.offset, 0.5 * place.offset, -place.offset));
    const FlatMesh moved(movedMesh);
    const FastWindingNumber fast = FastWindingNumber::build(moved.view());
    double worst = 0.0;
    for (const auto& q : randomPoints(movedMesh, 300, false, 3))
      worst = std::max(worst, std::fabs(fast(q) - FastWindingNumber::direct(moved.view(), q)));
    EXPECT_LE(worst, 5e-3) << place.scale << " " << place.offset;
  }
  const FlatMesh flat(mesh);
  const FastWindingNumber serial = FastWindingNumber::build(flat.view(), {}, 1);
  const FastWindingNumber parallel = FastWindingNumber::build(flat.view(), {}, 8);
  for (const auto& p : randomPoints(mesh, 200, false, 4)) EXPECT_EQ(parallel(p), serial(p));
}

}  // namespace
