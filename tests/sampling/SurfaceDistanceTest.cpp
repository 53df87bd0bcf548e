// Tests of the distance tree: the nearest surface point of points near, far, on the surface, on
// edges and on vertices, against CGAL's exact distances and its AABB tree, on meshes at the
// origin and far from it, large and small; the triangle and barycentric weights it names; slivers
// and triangles without area; the same answers on one thread and many; clear failures on bad
// input.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ExactDistance.h"
#include "FlatMesh.h"
#include "TestMeshes.h"
#include "sampling/SurfaceDistance.h"

namespace {

using sampling::DistanceTree;
using sampling::SampleFailure;
using sampling::SurfacePoint;
using testmesh::FlatMesh;
using testmesh::TriMesh;

using testmesh::ExactDistance;

// Query points of each kind, x, y, z in turn, drawn from `seed`.
enum class Where { kVertices, kEdges, kFaces, kNear, kFar, kBox };

const char* whereName(Where w) {
  switch (w) {
    case Where::kVertices: return "vertices";
    case Where::kEdges: return "edges";
    case Where::kFaces: return "faces";
    case Where::kNear: return "near";
    case Where::kFar: return "far";
    case Where::kBox: return "box";
  }
  return "?";
}

std::vector<double> queries(const FlatMesh& mesh, Where where, int count, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> pickTriangle(0, mesh.triangleCount() - 1);
  const double diagonal = mesh.diagonal();
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::numeric_limits<double>::infinity();
    hi[i] = -lo[i];
  }
  for (std::size_t v = 0; v < mesh.positions.size(); v += 3) {
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], mesh.positions[v + static_cast<std::size_t>(i)]);
      hi[i] = std::max(hi[i], mesh.positions[v + static_cast<std::size_t>(i)]);
    }
  }
  std::vector<double> out;
  for (int n = 0; n < count; ++n) {
    const std::size_t t = pickTriangle(random);
    const double* a = mesh.corner(t, 0);
    const double* b = mesh.corner(t, 1);
    const double* c = mesh.corner(t, 2);
    double p[3];
    switch (where) {
      case Where::kVertices:
        std::copy_n(a, 3, p);
        break;
      case Where::kEdges: {
        const double s = unit(random);
        for (int i = 0; i < 3; ++i) p[i] = a[i] + s * (b[i] - a[i]);
        break;
      }
      case Where::kFaces:
      case Where::kNear: {
        double u = unit(random), v = unit(random);
        if (u + v > 1.0) {
          u = 1.0 - u;
          v = 1.0 - v;
        }
        for (int i = 0; i < 3; ++i) p[i] = a[i] + u * (b[i] - a[i]) + v * (c[i] - a[i]);
        if (where == Where::kNear) {
          // Off the surface by up to a hundredth of the diagonal, to either side.
          const double step = (unit(random) - 0.5) * 0.02 * diagonal;
          double dir[3] = {unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5};
          const double length = std::hypot(dir[0], dir[1], dir[2]);
          for (int i = 0; i < 3; ++i) p[i] += step * dir[i] / length;
        }
        break;
      }
      case Where::kFar: {
        double dir[3] = {unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5};
        const double length = std::hypot(dir[0], dir[1], dir[2]);
        const double reach = diagonal * (1.0 + 50.0 * unit(random));
        for (int i = 0; i < 3; ++i) p[i] = 0.5 * (lo[i] + hi[i]) + reach * dir[i] / length;
        break;
      }
      case Where::kBox:
        for (int i = 0; i < 3; ++i) p[i] = lo[i] + unit(random) * (hi[i] - lo[i]);
        break;
    }
    out.insert(out.end(), p, p + 3);
  }
  return out;
}

struct MeshCase {
  const char* name;
  TriMesh (*make)();
  double scale;
  double offset;
};

void PrintTo(const MeshCase& c, std::ostream* os) {
  *os << c.name << " x" << c.scale << " at " << c.offset;
}

TriMesh sphereMesh() { return testmesh::sphere(MPoint(0.1, -0.2, 0.05), 1.0, 12, 20); }
TriMesh torusMesh() { return testmesh::torus(MPoint(0, 0, 0), 1.0, 0.4, 20, 10); }
// A stepped part with concave edges:
//
//     XX.
//     XXX     (two layers; the upper one without its corner)
TriMesh stepsMesh() {
  return testmesh::blocks({0, 1, 2, 3}, {0, 1, 2}, {0, 0.5, 1.5},
                          {{"XXX", "XXX"}, {"XXX", "XX."}});
}

class DistanceAgainstCgal : public testing::TestWithParam<MeshCase> {};

// Every kind of query point, on one thread and on all: the distance within 1e-12 of the
// diagonal of CGAL's exact one; the nearest point at that distance, on the triangle named, at
// the barycentric weights given.
TEST_P(DistanceAgainstCgal, MatchesExactDistance) {
  const MeshCase& c = GetParam();
  const TriMesh mesh = testmesh::transformed(c.make(), MPoint(c.scale, c.scale, c.scale),
                                             MPoint(c.offset, c.offset, c.offset));
  const FlatMesh flat(mesh);
  SampleFailure failure;
  const DistanceTree tree = DistanceTree::build(flat.view(), 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  const ExactDistance exact(flat.positions, flat.triangles);
  const double diagonal = flat.diagonal();
  const double tolerance = 1e-12 * diagonal;
  // The nearest point's coordinates are rounded to the coordinates' precision.
  const double pointTolerance = tolerance + 8 * std::numeric_limits<double>::epsilon() *
                                                (std::fabs(c.offset) + diagonal);
  for (const Where where : {Where::kVertices, Where::kEdges, Where::kFaces, Where::kNear,
                            Where::kFar, Where::kBox}) {
    SCOPED_TRACE(whereName(where));
    const std::vector<double> points = queries(flat, where, 150, 7 + static_cast<unsigned>(where));
    const std::size_t count = points.size() / 3;
    std::vector<SurfacePoint> one(count), all(count);
    ASSERT_FALSE(tree.nearest(points, one, 1));
    ASSERT_FALSE(tree.nearest(points, all, 0));
    for (std::size_t i = 0; i < count; ++i) {
      const double* p = &points[3 * i];
      const SurfacePoint& r = one[i];
      ASSERT_TRUE(one[i] == all[i]) << "point " << i;
      ASSERT_TRUE(one[i] == tree.nearest(p)) << "point " << i << ": the batch's answer differs";
      const double expected = exact.distance(p);
      ASSERT_NEAR(r.distance, expected, tolerance) << "point " << i;
      // CGAL's tree constructs its nearest points in doubles, which do not hold the squares
      // of lengths of 10^-90 or 10^100.
      if (c.scale > 1e-20 && c.scale < 1e20) {
        ASSERT_NEAR(r.distance, exact.treeDistance(p), pointTolerance) << "point " << i;
      }
      ASSERT_LT(r.triangle, flat.triangleCount());
      ASSERT_NEAR(exact.toTriangle(r.triangle, p), expected, tolerance)
          << "point " << i << ": the triangle named is not a nearest one";
      EXPECT_NEAR(std::hypot(r.point[0] - p[0], r.point[1] - p[1], r.point[2] - p[2]),
                  r.distance, pointTolerance);
      double sum = 0.0;
      for (const double w : r.barycentric) {
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0);
        sum += w;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      for (int axis = 0; axis < 3; ++axis) {
        double rebuilt = 0.0;
        for (int k = 0; k < 3; ++k) rebuilt += r.barycentric[k] * flat.corner(r.triangle, k)[axis];
        EXPECT_NEAR(rebuilt, r.point[axis], pointTolerance) << "point " << i << " axis " << axis;
      }
      if (where == Where::kVertices) {
        EXPECT_EQ(r.distance, 0.0);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, DistanceAgainstCgal,
    testing::Values(MeshCase{"sphere", sphereMesh, 1.0, 0.0},
                    MeshCase{"torus", torusMesh, 1.0, 0.0},
                    MeshCase{"steps", stepsMesh, 1.0, 0.0},
                    MeshCase{"sphere", sphereMesh, 1.0, 1e6},
                    MeshCase{"steps", stepsMesh, 0.5, -1e6},
                    MeshCase{"torus", torusMesh, 1e-4, 3.0},
                    MeshCase{"sphere", sphereMesh, 1e5, 0.0},
                    MeshCase{"steps", stepsMesh, 1e-90, 3e-89},
                    MeshCase{"torus", torusMesh, 1e100, -1e100}),
    [](const testing::TestParamInfo<MeshCase>& param) {
      return std::string(param.param.name) + "_" + std::to_string(param.index);
    });

// Triangles without area and slivers among ordinary ones: the answers stay finite and exact.
//
//   a box's top face, its diagonal split at m, plus triangles standing on the face:
//   a needle with two equal corners, one with all three equal, corners on a line, and a
//   sliver one part in 10^9 of its length wide, and one part in 10^7.
TEST(DistanceDegenerate, TrianglesWithoutAreaAndSlivers) {
  TriMesh mesh = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));
  const auto add = [&](MPoint a, MPoint b, MPoint c) {
    const int base = static_cast<int>(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    mesh.triangles.push_back({base, base + 1, base + 2});
  };
  add(MPoint(0.2, 0.2, 1.0), MPoint(0.2, 0.2, 1.0), MPoint(0.3, 0.4, 1.6));  // two equal
  add(MPoint(0.7, 0.7, 1.3), MPoint(0.7, 0.7, 1.3), MPoint(0.7, 0.7, 1.3));  // a point
  add(MPoint(0.1, 0.9, 1.1), MPoint(0.5, 0.9, 1.5), MPoint(0.3, 0.9, 1.3));  // a line
  add(MPoint(0.0, 0.5, 1.2), MPoint(1.0, 0.5, 1.2), MPoint(0.5, 0.5 + 1e-9, 1.2));  // a sliver
  add(MPoint(1.5, 0.0, 0.0), MPoint(1.5, 0.0, 1.0), MPoint(1.5, 1e-300, 0.5));  // a sliver
  // A sliver 1e-7 wide, its largest angle 4e-7 from a straight one: its face point from the
  // plane's normal would err by rounding over that sine, times the distance.
  add(MPoint(0.1, 0.3, 1.3), MPoint(0.93, 0.71, 1.77),
      MPoint(0.515 + 0.3e-7, 0.505 - 0.7e-7, 1.535 + 0.1e-7));
  const FlatMesh flat(mesh);
  SampleFailure failure;
  const DistanceTree tree = DistanceTree::build(flat.view(), 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  const ExactDistance exact(flat.positions, flat.triangles);
  const double tolerance = 1e-12 * flat.diagonal();
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-0.5, 2.0);
  std::vector<double> points;
  for (int i = 0; i < 3000; ++i) points.push_back(coordinate(random));
  // On the degenerate triangles' own corners and between them.
  for (std::size_t v = 24; v < flat.positions.size(); v += 3) {
    points.insert(points.end(), &flat.positions[v], &flat.positions[v] + 3);
    points.insert(points.end(), {flat.positions[v] + 0.01, flat.positions[v + 1] - 0.02,
                                 flat.positions[v + 2] + 0.005});
  }
  // Each of them alone, with points all around it.
  for (std::size_t t = 12; t < flat.triangleCount(); ++t) {
    SCOPED_TRACE("triangle " + std::to_string(t));
    const std::vector<int> alone(flat.triangles.begin() + static_cast<std::ptrdiff_t>(3 * t),
                                 flat.triangles.begin() + static_cast<std::ptrdiff_t>(3 * t + 3));
    const ExactDistance single(flat.positions, alone);
    std::uniform_real_distribution<double> around(-0.2, 0.2);
    // A sliver's face region is as thin as it is: a quarter of the points are off a point of
    // the triangle along its normal, where the face's nearest point decides.
    const double* t0 = flat.corner(t, 0);
    const double* t1 = flat.corner(t, 1);
    const double* t2 = flat.corner(t, 2);
    const double e0[3] = {t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2]};
    const double e1[3] = {t2[0] - t0[0], t2[1] - t0[1], t2[2] - t0[2]};
    double normal[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                        e0[0] * e1[1] - e0[1] * e1[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] +
                                    normal[2] * normal[2]);
    for (double& x : normal) x = length > 0.0 ? x / length : 0.0;
    std::uniform_real_distribution<double> weight(0.0, 1.0);
    for (int i = 0; i < 400; ++i) {
      const double* corner = flat.corner(t, i % 3);
      double p[3] = {corner[0] + around(random), corner[1] + around(random),
                     corner[2] + around(random)};
      if (i % 4 == 3) {
        double u = weight(random), v = weight(random);
        if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
        const double h = around(random);
        for (int k = 0; k < 3; ++k) p[k] = t0[k] + u * e0[k] + v * e1[k] + h * normal[k];
      }
      const sampling::TrianglePoint r =
          sampling::closestPointOnTriangle(p, flat.corner(t, 0), flat.corner(t, 1),
                                           flat.corner(t, 2));
      ASSERT_NEAR(std::sqrt(r.squaredDistance), single.distance(p), tolerance)
          << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
  }
  std::vector<SurfacePoint> out(points.size() / 3);
  ASSERT_FALSE(tree.nearest(points, out, 0));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double* p = &points[3 * i];
    ASSERT_TRUE(std::isfinite(out[i].distance));
    ASSERT_NEAR(out[i].distance, exact.distance(p), tolerance)
        << "point " << i << " (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    for (const double w : out[i].barycentric) ASSERT_TRUE(w >= 0.0 && w <= 1.0);
  }
}

// One triangle, the point in each Voronoi region of it, with the answer known:
//
//        c (0,1)
//        |\          .
//        | \         .
//        |  \        .
//        a---b       a (0,0), b (1,0), all at z = 0; p at height 2
TEST(ClosestPointOnTriangle, EachRegion) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  struct Case {
    const char* region;
    double p[3];
    double point[3];
    double barycentric[3];
  };
  const Case cases[] = {
      {"corner a", {-1, -1, 2}, {0, 0, 0}, {1, 0, 0}},
      {"corner b", {2, -0.5, 2}, {1, 0, 0}, {0, 1, 0}},
      {"corner c", {-0.5, 3, 2}, {0, 1, 0}, {0, 0, 1}},
      {"edge ab", {0.25, -1, 2}, {0.25, 0, 0}, {0.75, 0.25, 0}},
      {"edge ac", {-1, 0.75, 2}, {0, 0.75, 0}, {0.25, 0, 0.75}},
      {"edge bc", {1, 1, 2}, {0.5, 0.5, 0}, {0, 0.5, 0.5}},
      {"face", {0.25, 0.25, 2}, {0.25, 0.25, 0}, {0.5, 0.25, 0.25}},
      {"face, below", {0.125, 0.5, -3}, {0.125, 0.5, 0}, {0.375, 0.125, 0.5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.region);
    // Each corner first in turn: the answer does not depend on where the corners start.
    const double* corners[3] = {a, b, c};
    for (int rotation = 0; rotation < 3; ++rotation) {
      const sampling::TrianglePoint r = sampling::closestPointOnTriangle(
          k.p, corners[rotation], corners[(rotation + 1) % 3], corners[(rotation + 2) % 3]);
      double expected2 = 0.0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.point[i], k.point[i], 1e-15);
        EXPECT_NEAR(r.barycentric[i], k.barycentric[(i + rotation) % 3], 1e-15);
        expected2 += (k.p[i] - k.point[i]) * (k.p[i] - k.point[i]);
      }
      EXPECT_NEAR(r.squaredDistance, expected2, 1e-14);
    }
  }
}

// A mesh large enough that the build splits its halves in parallel: the tree built on many
// threads answers as the one built on one, and both as CGAL's exact distance.
TEST(DistanceBatch, SameTreeOnAnyThreads) {
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 8);
  const FlatMesh flat(testmesh::sphere(MPoint(0.2, 0.1, -0.3), 1.0, 100, 100));
  ASSERT_GT(flat.triangleCount(), 2 * 8192u);
  SampleFailure failure;
  const DistanceTree one = DistanceTree::build(flat.view(), 1, failure);
  ASSERT_FALSE(failure);
  const DistanceTree many = DistanceTree::build(flat.view(), 8, failure);
  ASSERT_FALSE(failure);
  const ExactDistance exact(flat.positions, flat.triangles);
  const double tolerance = 1e-12 * flat.diagonal();
  for (const Where where : {Where::kNear, Where::kBox}) {
    SCOPED_TRACE(whereName(where));
    const std::vector<double> points = queries(flat, where, 100, 31);
    std::vector<SurfacePoint> a(points.size() / 3), b(points.size() / 3);
    ASSERT_FALSE(one.nearest(points, a, 1));
    ASSERT_FALSE(many.nearest(points, b, 8));
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_TRUE(a[i] == b[i]) << "point " << i;
      ASSERT_NEAR(a[i].distance, exact.distance(&points[3 * i]), tolerance) << "point " << i;
    }
  }
}

// A batch whose points lie far out (within reach), or all at one place, gets each point's own
// answer; one beyond reach fails the batch.
TEST(DistanceBatch, FarAndEqualPoints) {
  const std::vector<double> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<int> one = {0, 1, 2};
  SampleFailure failure;
  const DistanceTree tree = DistanceTree::build({corners, one}, 0, failure);
  ASSERT_FALSE(failure);
  for (const std::vector<double>& points :
       {std::vector<double>{-1e70, 0, 0, 1e70, 1e70, -1e70, 0.25, 0.25, 1, 1e-300, 0, 0},
        std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}) {
    std::vector<SurfacePoint> out(points.size() / 3);
    ASSERT_FALSE(tree.nearest(points, out, 0));
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_TRUE(out[i] == tree.nearest(&points[3 * i])) << "point " << i;
  }
  const std::vector<double> beyond = {0, 0, 0, 0, 1e300, 0};
  std::vector<SurfacePoint> out(2);
  const SampleFailure far = tree.nearest(beyond, out, 0);
  EXPECT_NE(far.message.find("query point 1"), std::string::npos) << far.message;
  EXPECT_NE(far.message.find("10^75"), std::string::npos) << far.message;
}

// Bad input: each a one-line failure, nothing written.
TEST(DistanceFailures, BadMeshesAndPoints) {
  SampleFailure failure;
  const std::vector<double> none;
  const std::vector<int> noTriangles;
  DistanceTree tree = DistanceTree::build({none, noTriangles}, 0, failure);
  EXPECT_TRUE(tree.empty());
  EXPECT_NE(failure.message.find("no triangles"), std::string::npos) << failure.message;

  const std::vector<double> withNan = {0, 0, 0, 1, 0, 0, 0, std::nan(""), 0};
  const std::vector<int> one = {0, 1, 2};
  tree = DistanceTree::build({withNan, one}, 0, failure);
  EXPECT_TRUE(tree.empty());
  EXPECT_NE(failure.message.find("triangle 0"), std::string::npos) << failure.message;

  const std::vector<double> good = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  tree = DistanceTree::build({good, one}, 0, failure);
  ASSERT_FALSE(failure);
  const std::vector<double> points = {0, 0, 1, 0.5, std::numeric_limits<double>::infinity(), 0};
  std::vector<SurfacePoint> out(2);
  out[0].distance = -7.0;
  const SampleFailure bad = tree.nearest(points, out, 0);
  EXPECT_NE(bad.message.find("query point 1"), std::string::npos) << bad.message;
  EXPECT_EQ(bad.message.find('\n'), std::string::npos);
  EXPECT_EQ(out[0].distance, -7.0) << "a failed batch writes nothing";
}

}  // namespace
