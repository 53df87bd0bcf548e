// Tests of the batch point queries: inside labels against CGAL's exact side-of-mesh test on
// closed meshes and against a brute-force generalized winding number on open ones; every point
// the uniform sampler draws labelled inside; distances against CGAL's AABB tree and their sign
// against the labels; the same answers on any number of threads; refusals and stops that leave
// the outputs as they were.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ExactDistance.h"
#include "ExactInside.h"
#include "FlatMesh.h"
#include "OpenMeshes.h"
#include "TestMeshes.h"
#include "sampling/PointQueries.h"

namespace {

using sampling::InsideOption;
using sampling::PointQueryOptions;
using sampling::SurfacePoint;
using testmesh::FlatMesh;
using testmesh::TriMesh;

// `count` points uniform in the vertices' box grown by a fifth on every side, from `seed`.
std::vector<double> boxPoints(const FlatMesh& mesh, std::size_t count, unsigned seed) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf};
  for (std::size_t v = 0; v < mesh.positions.size(); v += 3)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], mesh.positions[v + static_cast<std::size_t>(i)]);
      hi[i] = std::max(hi[i], mesh.positions[v + static_cast<std::size_t>(i)]);
    }
  std::mt19937_64 random(seed);
  std::vector<double> points(3 * count);
  for (std::size_t k = 0; k < count; ++k)
    for (int i = 0; i < 3; ++i) {
      const double pad = 0.2 * (hi[i] - lo[i]);
      std::uniform_real_distribution<double> along(lo[i] - pad, hi[i] + pad);
      points[3 * k + static_cast<std::size_t>(i)] = along(random);
    }
  return points;
}

std::vector<std::uint8_t> classify(const FlatMesh& mesh, const std::vector<double>& points,
                                   const PointQueryOptions& options = {}) {
  std::vector<std::uint8_t> labels(points.size() / 3, 7);
  const sampling::SampleFailure failure =
      sampling::classifyPoints(mesh.view(), points, labels, options);
  EXPECT_FALSE(failure) << failure.message;
  return labels;
}

// The generalized winding number of p, summed over every triangle by the solid-angle formula
// of Van Oosterom and Strackee in long double: slow, and sharing nothing with the system's.
double bruteWinding(const FlatMesh& mesh, const double p[3]) {
  long double total = 0;
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    long double v[3][3], len[3];
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i)
        v[k][i] = static_cast<long double>(mesh.corner(t, k)[i]) - static_cast<long double>(p[i]);
      len[k] = std::sqrt(v[k][0] * v[k][0] + v[k][1] * v[k][1] + v[k][2] * v[k][2]);
    }
    const long double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                            v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                            v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
    const auto dot = [&](int a, int b) {
      return v[a][0] * v[b][0] + v[a][1] * v[b][1] + v[a][2] * v[b][2];
    };
    const long double denominator = len[0] * len[1] * len[2] + dot(0, 1) * len[2] +
                                    dot(1, 2) * len[0] + dot(2, 0) * len[1];
    total += 2 * std::atan2(det, denominator);
  }
  return static_cast<double>(total / (4 * std::numbers::pi_v<long double>));
}

struct ClosedCase {
  const char* name;
  std::function<TriMesh()> make;
};

std::vector<ClosedCase> closedCases() {
  const MPoint o(0, 0, 0);
  return {
      {"sphere", [o] { return testmesh::sphere(o, 1.0, 24, 48); }},
      {"torus", [o] { return testmesh::torus(o, 1.0, 0.35, 48, 24); }},
      // A ball with a ball-shaped cavity wound inwards, and the same cavity wound outwards
      // (two consistent shells, filled by parity): both leave the cavity empty.
      {"cavity_wound_inwards",
       [o] {
         return testmesh::merged({testmesh::sphere(o, 1.0, 24, 48),
                                  testmesh::inverted(testmesh::sphere(MPoint(0.1, 0, 0.05), 0.5, 16, 32))});
       }},
      {"far_from_the_origin",
       [o] {
         return testmesh::transformed(testmesh::torus(o, 1.0, 0.35, 40, 20), MPoint(1, 1, 1),
                                      MPoint(3.0e6, -2.5e6, 1.0e6));
       }},
      {"small_and_flat",
       [o] {
         return testmesh::transformed(testmesh::sphere(o, 1.0, 16, 32), MPoint(1e-4, 3e-4, 2e-5),
                                      MPoint(0.25, 0.5, -0.125));
       }},
  };
}

class ClosedMeshes : public testing::TestWithParam<ClosedCase> {};

// Every point not within rounding of the surface gets CGAL's exact answer.
TEST_P(ClosedMeshes, LabelsAgreeWithTheExactSideOfMesh) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  const testmesh::ExactInside exact(mesh);
  const std::vector<double> points = boxPoints(flat, 20000, 5);
  const std::vector<std::uint8_t> labels = classify(flat, points);
  const double nearSurface = 1e-9 * flat.diagonal();
  std::size_t compared = 0, inside = 0;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const MPoint p(points[3 * k], points[3 * k + 1], points[3 * k + 2]);
    if (exact.distanceToSurface(p) < nearSurface) continue;
    ++compared;
    inside += labels[k];
    ASSERT_EQ(labels[k] == 1, exact.inside(p)) << "point " << k << " (" << p.x << ", " << p.y
                                               << ", " << p.z << ")";
  }
  EXPECT_GT(compared, labels.size() - 10);
  EXPECT_GT(inside, labels.size() / 20);  // both sides are reached
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClosedMeshes, testing::ValuesIn(closedCases()),
                         [](const auto& param) { return std::string(param.param.name); });

struct OpenCase {
  const char* name;
  std::function<TriMesh()> make;
};

class OpenMeshes : public testing::TestWithParam<OpenCase> {};

// The generalized winding number's side, away from w = 1/2 (where the fast winding number's
// error may decide) and from the surface.
TEST_P(OpenMeshes, LabelsAgreeWithABruteForceWindingNumber) {
  const FlatMesh flat(GetParam().make());
  const std::vector<double> points = boxPoints(flat, 3000, 9);
  const std::vector<std::uint8_t> labels = classify(flat, points);
  const testmesh::ExactDistance distance(flat.positions, flat.triangles);
  std::size_t compared = 0, inside = 0;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const double* p = &points[3 * k];
    const double w = bruteWinding(flat, p);
    if (std::abs(w - 0.5) < 1e-2 || distance.distance(p) < 1e-9 * flat.diagonal()) continue;
    ++compared;
    inside += labels[k];
    ASSERT_EQ(labels[k] == 1, w > 0.5) << "point " << k << " winding " << w;
  }
  EXPECT_GT(compared, labels.size() * 9 / 10);
  EXPECT_GT(inside, labels.size() / 20);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OpenMeshes,
    testing::Values(
        OpenCase{"sphere_with_holes",
                 [] {
                   return openmesh::withoutTriangles(
                       testmesh::sphere(MPoint(0, 0, 0), 1.0, 24, 48), 20);
                 }},
        OpenCase{"box_without_its_top",
                 [] {
                   return testmesh::openBox(MPoint(0, 0, 0), MPoint(2, 1, 1), true, false);
                 }},
        OpenCase{"torus_soup_with_holes_far_away",
                 [] {
                   return openmesh::soup(
                       testmesh::transformed(
                           openmesh::withoutTriangles(
                               testmesh::torus(MPoint(0, 0, 0), 1.0, 0.4, 32, 16), 12),
                           MPoint(1, 1, 1), MPoint(-4e5, 1e5, 7e5)),
                       3);
                 }}),
    [](const auto& param) { return std::string(param.param.name); });

// The uniform sampler's points, all of them and a few (a grid of another size), are inside by
// the same option's labels.
TEST(PointQueries, EveryUniformPointIsInside) {
  const MPoint o(0, 0, 0);
  const std::vector<std::pair<const char*, TriMesh>> meshes = {
      {"torus", testmesh::torus(o, 1.0, 0.3, 40, 20)},
      {"overlapping_boxes", testmesh::merged({testmesh::box(o, MPoint(2, 1, 1)),
                                              testmesh::box(MPoint(1, 0.5, 0.5), MPoint(3, 2, 2))})},
      {"sphere_with_holes", openmesh::withoutTriangles(testmesh::sphere(o, 1.0, 24, 48), 20)},
      // Each face twice over the same vertices, the outward copy first on every other face.
      {"double_sided_box", [&] {
         const TriMesh b = testmesh::box(o, MPoint(1, 2, 3));
         TriMesh twice{b.vertices, {}};
         for (std::size_t t = 0; t < b.triangles.size(); ++t) {
           const auto& f = b.triangles[t];
           const std::array<int, 3> reversed = {f[0], f[2], f[1]};
           twice.triangles.push_back(t % 2 == 0 ? f : reversed);
           twice.triangles.push_back(t % 2 == 0 ? reversed : f);
         }
         return twice;
       }()}};
  for (const auto& [name, mesh] : meshes) {
    SCOPED_TRACE(name);
    const FlatMesh flat(mesh);
    // Parity across an open mesh's holes depends on the lines, so on the grid's size; parity
    // over a double-sided box's faces as given finds no inside.
    std::vector<InsideOption> rules = {InsideOption::kAuto, InsideOption::kWinding};
    if (std::string(name) != "sphere_with_holes" && std::string(name) != "double_sided_box")
      rules.push_back(InsideOption::kParity);
    for (const InsideOption option : rules) {
      SCOPED_TRACE(sampling::insideOptionName(option));
      std::vector<sampling::UniformPoint> drawn;
      ASSERT_FALSE(sampling::sampleUniform(flat.view(), 30000, 17, 0, drawn, {option, nullptr}));
      std::vector<double> points;
      for (const auto& p : drawn) points.insert(points.end(), {p.x, p.y, p.z});
      PointQueryOptions options;
      options.inside = option;
      for (const std::size_t n : {points.size() / 3, std::size_t{700}}) {
        const std::vector<double> some(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(3 * n));
        const std::vector<std::uint8_t> labels = classify(flat, some, options);
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(labels[k], 1) << "point " << k << " of " << n;
      }
    }
  }
}

// Distances as CGAL's AABB tree finds them, the nearest point on the named triangle at the
// barycentric weights, and the sign that of the labels.
TEST(PointQueries, SignedDistancesAgreeWithTheAabbTreeAndTheLabels) {
  const MPoint o(0, 0, 0);
  for (const TriMesh& mesh :
       {testmesh::torus(o, 1.0, 0.35, 48, 24),
        testmesh::transformed(testmesh::sphere(o, 1.0, 20, 40), MPoint(2, 1, 0.5),
                              MPoint(1e5, 2e5, -3e5)),
        openmesh::withoutTriangles(testmesh::sphere(o, 1.0, 24, 48), 20)}) {
    const FlatMesh flat(mesh);
    const testmesh::ExactDistance cgal(flat.positions, flat.triangles);
    const std::vector<double> points = boxPoints(flat, 4000, 21);
    std::vector<SurfacePoint> out(points.size() / 3);
    std::vector<std::uint8_t> inside(out.size());
    ASSERT_FALSE(sampling::surfaceDistances(flat.view(), points, out, inside, {}));
    const std::vector<std::uint8_t> labels = classify(flat, points);
    const double tolerance = 1e-12 * flat.diagonal();
    // Coordinates far from the origin are rounded to their own precision.
    double largest = 0;
    for (const double x : flat.positions) largest = std::max(largest, std::abs(x));
    const double pointTolerance = tolerance + 8 * std::numeric_limits<double>::epsilon() * largest;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double* p = &points[3 * k];
      const SurfacePoint& s = out[k];
      ASSERT_EQ(inside[k], labels[k]);
      ASSERT_EQ(s.distance < 0, labels[k] == 1) << "point " << k;
      // CGAL's exact distance to 1e-12 of the diagonal; its AABB tree, which constructs the
      // nearest point in doubles (off by some 1e-11 at times), more loosely.
      ASSERT_NEAR(std::abs(s.distance), cgal.distance(p), tolerance) << "point " << k;
      ASSERT_NEAR(std::abs(s.distance), cgal.treeDistance(p), 1e3 * tolerance) << "point " << k;
      double onTriangle[3] = {0, 0, 0}, along = 0;
      for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) onTriangle[i] += s.barycentric[c] * flat.corner(s.triangle, c)[i];
        ASSERT_NEAR(onTriangle[i], s.point[i], pointTolerance);
        along += (s.point[i] - p[i]) * (s.point[i] - p[i]);
      }
      ASSERT_NEAR(std::sqrt(along), std::abs(s.distance), pointTolerance);
    }
  }
}

// Labels and distances depend on the points alone: one thread or many, alone or in a batch.
TEST(PointQueries, SameAnswersOnAnyThreadCount) {
  const FlatMesh flat(testmesh::torus(MPoint(0, 0, 0), 1.0, 0.35, 48, 24));
  const std::vector<double> points = boxPoints(flat, 50000, 2);
  PointQueryOptions one, many;
  one.threads = 1;
  many.threads = 8;
  EXPECT_EQ(classify(flat, points, one), classify(flat, points, many));
  std::vector<SurfacePoint> a(points.size() / 3), b(a.size());
  ASSERT_FALSE(sampling::surfaceDistances(flat.view(), points, a, {}, one));
  ASSERT_FALSE(sampling::surfaceDistances(flat.view(), points, b, {}, many));
  EXPECT_EQ(a, b);
  const std::vector<double> first(points.begin(), points.begin() + 3);
  std::vector<SurfacePoint> alone(1);
  ASSERT_FALSE(sampling::surfaceDistances(flat.view(), first, alone, {}, {}));
  EXPECT_EQ(alone[0], a[0]);
}

// A non-finite point, a mesh without inside and a stop are refused in one line, the outputs
// left as they were.
TEST(PointQueries, RefusalsLeaveTheOutputs) {
  const FlatMesh cube(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  std::vector<double> points = boxPoints(cube, 10000, 4);
  points[3 * 6789 + 1] = std::nan("");
  std::vector<std::uint8_t> labels(10000, 7);
  std::vector<SurfacePoint> out(10000, SurfacePoint{42, {}, {}, 9});
  sampling::SampleFailure failure = sampling::classifyPoints(cube.view(), points, labels, {});
  EXPECT_NE(failure.message.find("query point 6789"), std::string::npos) << failure.message;
  failure = sampling::surfaceDistances(cube.view(), points, out, labels, {});
  EXPECT_NE(failure.message.find("query point 6789"), std::string::npos) << failure.message;
  points[3 * 6789 + 1] = 0.5;

  failure = sampling::classifyPoints(FlatMesh({}, {}).view(), points, labels, {});
  EXPECT_TRUE(failure);

  PointQueryOptions stopping;
  std::atomic<int> asked{0};
  stopping.stopRequested = [&] { return ++asked > 1; };
  stopping.threads = 1;
  failure = sampling::classifyPoints(cube.view(), points, labels, stopping);
  EXPECT_EQ(failure.message, "stopped on request");
  asked = 0;
  failure = sampling::surfaceDistances(cube.view(), points, out, labels, stopping);
  EXPECT_TRUE(failure);
  for (const std::uint8_t l : labels) ASSERT_EQ(l, 7);
  for (const SurfacePoint& s : out) ASSERT_EQ(s.distance, 42);

  std::vector<std::size_t> seen;
  PointQueryOptions counting;
  counting.threads = 1;
  counting.progress = [&](std::size_t n) { seen.push_back(n); };
  ASSERT_FALSE(sampling::classifyPoints(cube.view(), points, labels, counting));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 10000u);
}

}  // namespace
