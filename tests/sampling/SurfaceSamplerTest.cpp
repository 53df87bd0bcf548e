// Tests of the surface sampler: exactly the count asked; counts per group of triangles in
// proportion to their area and, inside a triangle, per part of equal area (chi-square tests);
// every point on its triangle (by CGAL's exact distance), with its triangle's unit normal;
// triangles without area never picked; the same samples for a seed on one thread and many;
// clear failures on meshes without surface.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ExactDistance.h"
#include "FlatMesh.h"
#include "TestMeshes.h"
#include "sampling/SurfaceSampler.h"

namespace {

using sampling::SampleFailure;
using sampling::SurfaceSample;
using testmesh::FlatMesh;
using testmesh::TriMesh;

// The upper tail of the chi-square distribution (Wilson-Hilferty; good to p ~ 1e-6).
double chiSquareTail(double statistic, double dof) {
  const double z =
      (std::cbrt(statistic / dof) - (1.0 - 2.0 / (9.0 * dof))) / std::sqrt(2.0 / (9.0 * dof));
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// The p-value of `observed` counts against expected shares `weights` (any scale).
double pValue(const std::vector<double>& observed, const std::vector<double>& weights) {
  double total = 0.0, weightSum = 0.0;
  for (const double o : observed) total += o;
  for (const double w : weights) weightSum += w;
  double statistic = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double expected = total * weights[i] / weightSum;
    statistic += (observed[i] - expected) * (observed[i] - expected) / expected;
  }
  return chiSquareTail(statistic, static_cast<double>(observed.size() - 1));
}

std::vector<SurfaceSample> sample(const FlatMesh& mesh, std::size_t count, std::uint64_t seed,
                                  int threads = 0) {
  std::vector<SurfaceSample> samples;
  const SampleFailure failure = sampling::sampleSurface(mesh.view(), count, seed, threads, samples);
  EXPECT_FALSE(failure) << failure.message;
  EXPECT_EQ(samples.size(), count);
  return samples;
}

// A UV sphere's triangles differ in area from the poles to the equator, a box's are few and
// large: counts over groups of consecutive triangles follow the groups' areas.
TEST(SurfaceSampler, CountsPerTriangleGroupFollowArea) {
  struct Case {
    const char* name;
    TriMesh mesh;
    std::size_t groups;
  };
  const Case cases[] = {
      {"sphere", testmesh::sphere(MPoint(0.3, 0, -0.1), 2.0, 16, 24), 48},
      {"torus", testmesh::torus(MPoint(0, 0, 0), 1.0, 0.2, 24, 8), 32},
      {"flat box", testmesh::box(MPoint(0, 0, 0), MPoint(4, 1, 0.05)), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatMesh mesh(c.mesh);
    const std::size_t perGroup = (mesh.triangleCount() + c.groups - 1) / c.groups;
    std::vector<double> areas(c.groups, 0.0), counts(c.groups, 0.0);
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t) areas[t / perGroup] += mesh.area(t);
    for (const SurfaceSample& s : sample(mesh, 200'000, 11)) counts[s.triangle / perGroup] += 1;
    EXPECT_GT(pValue(counts, areas), 1e-4);
  }
}

// Inside one triangle, the 16 triangles of its fourfold subdivision (equal areas) get equal
// counts:
//
//   c
//   | \          each point's weights (u, v) at b and c, scaled by 4, name its row
//   |---\        floor(4v), its column floor(4u) and whether it is in the row's upper
//   | \ | \      triangles (frac(4u) + frac(4v) > 1)
//   a---+---b
TEST(SurfaceSampler, UniformInsideATriangle) {
  const FlatMesh mesh({0.5, -1, 2, 3.5, -0.5, 2.5, 1, 2, 1}, {0, 1, 2});
  const double* a = mesh.corner(0, 0);
  const double* b = mesh.corner(0, 1);
  const double* c = mesh.corner(0, 2);
  double ab[3], ac[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = b[i] - a[i];
    ac[i] = c[i] - a[i];
  }
  const auto dot = [](const double* x, const double* y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  const double g00 = dot(ab, ab), g01 = dot(ab, ac), g11 = dot(ac, ac);
  const double det = g00 * g11 - g01 * g01;
  std::vector<double> counts(16, 0.0);
  for (const SurfaceSample& s : sample(mesh, 160'000, 5)) {
    double ap[3];
    for (int i = 0; i < 3; ++i) ap[i] = s.position[i] - a[i];
    const double d0 = dot(ap, ab), d1 = dot(ap, ac);
    const double u = (g11 * d0 - g01 * d1) / det, v = (g00 * d1 - g01 * d0) / det;
    const double su = std::clamp(4.0 * u, 0.0, 3.999999), sv = std::clamp(4.0 * v, 0.0, 3.999999);
    const int row = static_cast<int>(sv), column = static_cast<int>(su);
    const bool upper = (su - column) + (sv - row) > 1.0;
    // Row r holds 2 (4 - r) - 1 triangles, the ones before it 16 - (4 - r)^2.
    counts[static_cast<std::size_t>(16 - (4 - row) * (4 - row) + 2 * column + (upper ? 1 : 0))] +=
        1;
  }
  EXPECT_GT(pValue(counts, std::vector<double>(16, 1.0)), 1e-4);
}

// Every point lies on its triangle, and carries that triangle's unit normal, near the origin and
// far from it, large and small.
TEST(SurfaceSampler, PointsOnTheirTrianglesWithTheirNormals) {
  struct Case {
    const char* name;
    double scale, offset;
  };
  for (const Case& c : {Case{"unit", 1.0, 0.0}, Case{"far", 1.0, 1e6}, Case{"small", 1e-5, -3.0},
                        Case{"large", 1e6, 0.0}, Case{"tiny", 1e-100, 0.0},
                        Case{"huge", 1e100, 1e100}}) {
    SCOPED_TRACE(c.name);
    const FlatMesh mesh(testmesh::transformed(testmesh::torus(MPoint(0, 0, 0), 1.0, 0.3, 16, 8),
                                              MPoint(c.scale, c.scale, c.scale),
                                              MPoint(c.offset, c.offset, c.offset)));
    const testmesh::ExactDistance exact(mesh.positions, mesh.triangles);
    // The coordinates' own rounding, on top of a part in 10^12 of the mesh's size.
    const double tolerance =
        1e-12 * 2.6 * c.scale + 4e-16 * (std::fabs(c.offset) + 1.3 * c.scale);
    for (const SurfaceSample& s : sample(mesh, 5000, 3)) {
      ASSERT_LT(s.triangle, mesh.triangleCount());
      ASSERT_LE(exact.toTriangle(s.triangle, s.position), tolerance);
      const double length = std::hypot(s.normal[0], s.normal[1], s.normal[2]);
      ASSERT_NEAR(length, 1.0, 1e-15);
      const auto n = mesh.normal(s.triangle);
      const long double nLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(s.normal[i], static_cast<double>(n[static_cast<std::size_t>(i)] / nLength),
                    1e-12);
    }
  }
}

// Triangles without area are never picked: corners equal, on a line, and on a line although
// their rounded cross product is not zero. In the last mesh that triangle's rounded area is
// that of the only other one, so counting its area would give it half the points.
//
//   y           the line y = x / 3 through a = (-3, -1) 2^-53, b = (3, 1), c = (6, 2): the
//   |     c     differences b - a and c - a round apart, and so their cross product's z,
//   |  b        2^-50, is not zero
//   a------ x
TEST(SurfaceSampler, TrianglesWithoutAreaNeverPicked) {
  const double tiny = std::ldexp(1.0, -53);
  struct Case {
    const char* name;
    FlatMesh mesh;
    std::vector<std::uint32_t> flat;
  };
  std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0.5, 0, 2, 2, 0};
  const Case cases[] = {
      {"equal corners and a line",
       FlatMesh(positions, {3, 3, 3, 0, 1, 2, 0, 3, 3, 1, 4, 3, 0, 3, 4}), {0, 2, 4}},
      {"a line whose cross product rounds off zero",
       FlatMesh({-3 * tiny, -tiny, 0, 3, 1, 0, 6, 2, 0, 0, 0, 0, std::ldexp(1.0, -25), 0, 0, 0,
                 std::ldexp(1.0, -25), 0},
                {0, 1, 2, 3, 4, 5}),
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const SurfaceSample& s : sample(c.mesh, 20'000, 9)) {
      ASSERT_EQ(std::count(c.flat.begin(), c.flat.end(), s.triangle), 0)
          << "triangle " << s.triangle << " has no area";
    }
  }
}

// The same seed gives the same samples, in the same places, on one thread and on many; another
// seed gives others. Counts around the block size come out exact.
TEST(SurfaceSampler, ExactCountsAndSameSamplesOnAnyThreads) {
  // Lets the arenas below have as many threads as they ask for, even on a smaller machine.
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 8);
  const FlatMesh mesh(testmesh::sphere(MPoint(0, 0, 0), 1.0, 10, 14));
  constexpr std::size_t kBlock = sampling::SurfaceSampler::kBlockPoints;
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1,
                                  5 * kBlock + 17}) {
    SCOPED_TRACE(count);
    const std::vector<SurfaceSample> one = sample(mesh, count, 42, 1);
    for (const int threads : {2, 3, 8}) {
      const std::vector<SurfaceSample> many = sample(mesh, count, 42, threads);
      ASSERT_EQ(many.size(), one.size());
      EXPECT_TRUE(one == many) << threads << " threads";
    }
    if (count > 0) {
      const std::vector<SurfaceSample> other = sample(mesh, count, 43, 1);
      EXPECT_FALSE(one[0] == other[0]);
    }
  }
}

// Meshes without surface: one line each, and no samples.
TEST(SurfaceSampler, FailuresWithoutSurface) {
  struct Case {
    const char* name;
    std::vector<double> positions;
    std::vector<int> triangles;
    const char* expected;
  };
  const Case cases[] = {
      {"no triangles", {0, 0, 0}, {}, "no triangles"},
      {"no area", {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2, 2, 1, 0}, "2 triangles have no area"},
      {"a non-finite vertex", {0, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0}, {0, 1, 2}, "triangle 0"},
      {"an area beyond doubles", {0, 0, 0, 1e300, 0, 0, 0, 1e300, 0}, {0, 1, 2}, "overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SurfaceSample> samples(3);
    const SampleFailure failure =
        sampling::sampleSurface({c.positions, c.triangles}, 10, 1, 0, samples);
    EXPECT_NE(failure.message.find(c.expected), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.find('\n'), std::string::npos);
    EXPECT_TRUE(samples.empty());
  }
}

}  // namespace
