// Tests of the winding-number sampler: the open edges and their bound on the winding number's
// change, the points on open meshes of known solids (a sphere with holes, a soup of a box, a
// bowl whose solid the direct sum decides), exact counts, the same points on any number of
// threads, stop requests, and clear failures on meshes with no inside.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OpenMeshes.h"
#include "TestMeshes.h"
#include "Uniformity.h"
#include "sampling/FastWindingNumber.h"
#include "sampling/WindingSampler.h"

namespace {

using openmesh::FlatMesh;
using sampling::FastWindingNumber;
using sampling::OpenEdges;
using sampling::SampleFailure;
using sampling::UniformPoint;
using sampling::WindingGrid;
using testmesh::TriMesh;

TriMesh fullSphere() { return testmesh::sphere(MPoint(0.2, -0.1, 0.4), 1.0, 24, 32); }

std::vector<UniformPoint> sampleAll(const WindingGrid& grid, std::size_t count,
                                    std::uint64_t seed, int threads, SampleFailure& failure) {
  std::vector<UniformPoint> points(count);
  failure = grid.sample(count, seed, threads,
                        [&](std::size_t first, std::span<const UniformPoint> block) {
                          std::copy(block.begin(), block.end(), points.begin() +
                                                                    static_cast<std::ptrdiff_t>(first));
                        });
  return points;
}

struct EdgeCase {
  const char* name;
  TriMesh mesh;
  std::size_t edges;
};

// Edges that two triangles traverse in opposite directions cancel, also between triangles that
// share positions but not vertices; an isolated missing triangle leaves its three edges open.
TEST(OpenEdges, AreTheEdgesThatDoNotCancel) {
  const TriMesh box = testmesh::box(MPoint(0, 0, 0), MPoint(1, 2, 3));
  const EdgeCase cases[] = {
      {"closed sphere", fullSphere(), 0},
      {"sphere without one triangle", openmesh::withoutTriangles(fullSphere(), 1), 3},
      {"sphere without ten", openmesh::withoutTriangles(fullSphere(), 10), 30},
      {"box soup", openmesh::soup(box, 3), 0},
      {"box without its top", testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), true, false), 4},
      {"disc", openmesh::disc(1.0, 12), 12},
  };
  for (const EdgeCase& c : cases) {
    FlatMesh flat(c.mesh);
    EXPECT_EQ(OpenEdges::build(flat.view()).size(), c.edges) << c.name;
    // A vertex no triangle uses is not welded, whatever it holds.
    flat.positions.insert(flat.positions.end(), {std::numeric_limits<double>::quiet_NaN(), 0.0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(OpenEdges::build(flat.view()).size(), c.edges) << c.name << ", unused NaN vertex";
  }
}

// Over a ball no triangle meets, the winding number (by the direct sum) stays within the bound
// of its value at the centre: near a large loop (a bowl's rim, a disc's) where the edges' sum
// is the lesser, and near small holes seen from afar, where the fans' is. The bound grows
// without limit as an open edge nears the ball.
TEST(OpenEdges, BoundTheWindingNumbersChangeOverABall) {
  struct Case {
    const char* name;
    TriMesh mesh;
  };
  const Case cases[] = {
      {"bowl", openmesh::below(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 24), 0.0)},
      {"sphere without 10", openmesh::withoutTriangles(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 24), 10)},
      {"disc", openmesh::disc(1.0, 20)},
  };
  for (const Case& c : cases) {
    const FlatMesh flat(c.mesh);
    const OpenEdges edges = OpenEdges::build(flat.view());
    const FastWindingNumber fast = FastWindingNumber::build(flat.view());
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> box(-1.3, 1.3), unit(-1.0, 1.0);
    int balls = 0;
    double tightest = std::numeric_limits<double>::infinity();
    while (balls < 60) {
      const double centre[3] = {box(random), box(random), box(random)};
      const double radius = 0.02 + 0.2 * std::fabs(unit(random));
      if (fast.anyTriangleWithin(centre, radius)) continue;
      const double bound = edges.bound(centre, radius, 1e9);
      if (!std::isfinite(bound)) continue;
      ++balls;
      const double atCentre =
          FastWindingNumber::direct(flat.view(), {centre[0], centre[1], centre[2]});
      double worst = 0.0;
      for (int n = 0; n < 20; ++n) {
        const double d[3] = {unit(random), unit(random), unit(random)};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const std::array<double, 3> p = {centre[0] + radius * d[0] / length,
                                         centre[1] + radius * d[1] / length,
                                         centre[2] + radius * d[2] / length};
        worst = std::max(worst, std::fabs(FastWindingNumber::direct(flat.view(), p) - atCentre));
      }
      EXPECT_LE(worst, bound) << c.name;
      if (worst > 1e-4) tightest = std::min(tightest, bound / worst);
    }
    EXPECT_LT(tightest, 50.0) << c.name << ": the bound is sound but useless";
  }
  const FlatMesh bowl(cases[0].mesh);
  const OpenEdges edges = OpenEdges::build(bowl.view());
  const double onRim[3] = {1.0, 0.0, 0.0};  // a vertex of the bowl's rim
  EXPECT_TRUE(std::isinf(edges.bound(onRim, 0.01, 1e9)));
  const double far[3] = {0.0, 0.0, 100.0};
  EXPECT_LT(edges.bound(far, 1.0, 1e9), 1e-4);
  EXPECT_TRUE(std::isinf(edges.bound(far, 1.0, 1e-9)));  // beyond the limit asked
}

struct SolidCase {
  const char* name;
  TriMesh mesh;   // what is sampled
  TriMesh solid;  // a closed mesh of its solid
};

// Meshes whose winding-number solid is a known closed mesh: a sphere with isolated triangles
// removed has the full sphere (outside it w is the missing triangles' solid angle, under 1/2;
// inside, 1 less that), and a box's or a torus's triangles as a shuffled soup the box or the
// torus (whose surface crosses the grid's cells, not only its sides as the box's does).
std::vector<SolidCase> solidCases() {
  const TriMesh box = testmesh::box(MPoint(-1.0, -0.25, 3.0), MPoint(1.5, 0.5, 3.4));
  const TriMesh torus = testmesh::torus(MPoint(1.0, 2.0, -3.0), 1.0, 0.35, 40, 20);
  // Four large slanted faces, each across many cells of its box that its plane passes far from.
  TriMesh tetrahedron;
  tetrahedron.vertices = {MPoint(0, 0, 0), MPoint(3, 0.2, 0.1), MPoint(0.3, 2.5, 0.2),
                          MPoint(0.4, 0.3, 2.0)};
  tetrahedron.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return {
      {"sphere_without_1", openmesh::withoutTriangles(fullSphere(), 1), fullSphere()},
      {"sphere_without_10", openmesh::withoutTriangles(fullSphere(), 10), fullSphere()},
      {"sphere_without_100", openmesh::withoutTriangles(fullSphere(), 100), fullSphere()},
      {"box_soup", openmesh::soup(box, 21), box},
      {"torus_soup", openmesh::soup(torus, 22), torus},
      {"tetrahedron", tetrahedron, tetrahedron},
  };
}

void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }

class WindingSolids : public ::testing::TestWithParam<SolidCase> {};

// The points fill the known solid: none (up to the expansion's error at the level w = 1/2)
// outside it, counts per cell of 16^3 in proportion to the solid's volume there (chi-square),
// and at most 1 % of the solid in cells given under a tenth of their share.
TEST_P(WindingSolids, PointsFillTheSolidUniformly) {
  const SolidCase& c = GetParam();
  const FlatMesh flat(c.mesh);
  constexpr std::size_t kCount = 100'000;
  SampleFailure failure;
  const WindingGrid grid = WindingGrid::buildFor(flat.view(), kCount, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  const std::vector<UniformPoint> points = sampleAll(grid, kCount, 77, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  std::vector<std::array<double, 3>> sampled;
  std::size_t outside = 0;
  for (const UniformPoint& p : points) {
    sampled.push_back({p.x, p.y, p.z});
    outside += !testmesh::insideByParity(c.solid, MPoint(p.x, p.y, p.z));
  }
  EXPECT_LE(outside, kCount / 1000) << c.name;
  const testmesh::Box box = testmesh::bounds(c.solid);
  constexpr int kCells = 16;
  const std::vector<double> volumes = testmesh::cellVolumes(c.solid, box, kCells);
  EXPECT_GT(testmesh::uniformityPValue(sampled, volumes, box, kCells), 1e-4) << c.name;
  std::vector<std::size_t> counts(volumes.size(), 0);
  const double size[3] = {box.hi.x - box.lo.x, box.hi.y - box.lo.y, box.hi.z - box.lo.z};
  for (const auto& p : sampled) {
    int index[3];
    const double lo[3] = {box.lo.x, box.lo.y, box.lo.z};
    for (int a = 0; a < 3; ++a)
      index[a] = std::clamp(static_cast<int>((p[static_cast<std::size_t>(a)] - lo[a]) / size[a] * kCells), 0, kCells - 1);
    ++counts[static_cast<std::size_t>((index[0] * kCells + index[1]) * kCells + index[2])];
  }
  double total = 0.0, missed = 0.0;
  for (const double v : volumes) total += v;
  for (std::size_t cell = 0; cell < volumes.size(); ++cell) {
    const double share = kCount * volumes[cell] / total;
    if (static_cast<double>(counts[cell]) < 0.1 * share) missed += volumes[cell];
  }
  EXPECT_LE(missed, 0.01 * total) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, WindingSolids, ::testing::ValuesIn(solidCases()),
                         [](const testing::TestParamInfo<SolidCase>& p) {
                           return std::string(p.param.name);
                         });

// An open bowl (a hemisphere, wound outwards) bounds the solid where w > 1/2: the points all
// lie there by the direct sum (up to the expansion's error), and split between the regions of
// the box as the direct sum's own solid does at independent uniform points.
//
//        rim, z = 0
//   \_____________/   w > 1/2 in the lower part of the bowl's inside
TEST(WindingSampler, FillsAnOpenBowlsWindingNumberSolid) {
  const TriMesh bowl = openmesh::below(testmesh::sphere(MPoint(0, 0, 0), 1.0, 20, 28), 0.0);
  const FlatMesh flat(bowl);
  constexpr std::size_t kCount = 20'000;
  SampleFailure failure;
  const WindingGrid grid = WindingGrid::buildFor(flat.view(), kCount, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_GT(grid.testedCells(), 0u);
  const std::vector<UniformPoint> points = sampleAll(grid, kCount, 5, 0, failure);
  ASSERT_FALSE(failure) << failure.message;
  // The regions: the eight octants of the box about (0, 0, -0.5), by the direct sum at uniform
  // points of the box, against the points'.
  const auto region = [](double x, double y, double z) {
    return (x > 0.0 ? 1 : 0) + (y > 0.0 ? 2 : 0) + (z > -0.5 ? 4 : 0);
  };
  std::array<double, 8> sampledShare{}, solidShare{};
  std::size_t below = 0, wellBelow = 0;
  for (std::size_t n = 0; n < kCount; ++n) {
    const UniformPoint& p = points[n];
    sampledShare[static_cast<std::size_t>(region(p.x, p.y, p.z))] += 1.0 / kCount;
    if (n % 4 != 0) continue;
    const double w = FastWindingNumber::direct(flat.view(), {p.x, p.y, p.z});
    below += w <= 0.5;
    wellBelow += w < 0.5 - 5e-3;
  }
  EXPECT_EQ(wellBelow, 0u);
  EXPECT_LE(below, kCount / 4 / 200);
  std::mt19937_64 random(12);
  std::uniform_real_distribution<double> x(-1.0, 1.0), z(-1.0, 0.0);
  std::size_t solid = 0;
  for (int n = 0; n < 20000; ++n) {
    const std::array<double, 3> p = {x(random), x(random), z(random)};
    if (FastWindingNumber::direct(flat.view(), p) <= 0.5) continue;
    ++solid;
    solidShare[static_cast<std::size_t>(region(p[0], p[1], p[2]))] += 1.0;
    EXPECT_TRUE(grid.inside(p) || std::fabs(FastWindingNumber::direct(flat.view(), p) - 0.5) < 5e-3);
  }
  ASSERT_GT(solid, 1000u);
  for (std::size_t r = 0; r < 8; ++r) {
    const double expected = solidShare[r] / static_cast<double>(solid);
    // Both shares are binomial; five standard deviations of the two together.
    const double sigma = std::sqrt(expected * (1 - expected) * (1.0 / static_cast<double>(solid) + 1.0 / kCount));
    EXPECT_NEAR(sampledShare[r], expected, 5 * sigma + 1e-3) << "region " << r;
  }
}

// Meshes with long hole loops: a sphere with a cap cut off (one planar loop of 48 edges), with
// a wavy cut (a loop that rises and falls three times round), and with both caps cut (a band
// between two loops). A long loop's fan is cut into short arcs' fans and the triangles
// between them; the cells near it sum its near fan triangles and bound the rest.
struct LongLoopCase {
  const char* name;
  TriMesh mesh;
  std::size_t loops;
};

std::vector<LongLoopCase> longLoopCases() {
  const TriMesh sphere = testmesh::sphere(MPoint(0, 0, 0), 1.0, 24, 48);
  const auto cut = [&](const auto& removed) {
    TriMesh open;
    open.vertices = sphere.vertices;
    for (const auto& t : sphere.triangles) {
      double c[3] = {0.0, 0.0, 0.0};
      for (const int v : t) {
        const MPoint& p = sphere.vertices[static_cast<std::size_t>(v)];
        c[0] += p.x / 3.0, c[1] += p.y / 3.0, c[2] += p.z / 3.0;
      }
      if (!removed(c)) open.triangles.push_back(t);
    }
    return open;
  };
  return {
      {"cap", cut([](const double* c) { return c[2] > 0.6; }), 1},
      {"wavy", cut([](const double* c) { return c[2] > 0.4 + 0.3 * std::sin(3.0 * std::atan2(c[1], c[0])); }), 1},
      {"band", cut([](const double* c) { return std::fabs(c[2]) > 0.5; }), 2},
  };
}

// The fans span the loops: with them turned round, the mesh is closed (its edges all cancel),
// and a long loop's fan has as many triangles as a fan from one vertex would, none of them
// reaching across the whole loop.
TEST(OpenEdges, FansOfLongLoopsSpanThem) {
  for (const LongLoopCase& c : longLoopCases()) {
    const FlatMesh flat(c.mesh);
    const OpenEdges edges = OpenEdges::build(flat.view());
    ASSERT_EQ(edges.loops(), c.loops) << c.name;
    const sampling::TriangleMeshView fans = edges.fans();
    EXPECT_EQ(fans.triangles.size() / 3, edges.size() - 2 * c.loops) << c.name;
    FlatMesh closed = flat;
    const int base = static_cast<int>(closed.positions.size() / 3);
    closed.positions.insert(closed.positions.end(), fans.positions.begin(), fans.positions.end());
    double longest = 0.0;
    for (std::size_t t = 0; 3 * t < fans.triangles.size(); ++t) {
      const int* corners = fans.triangles.data() + 3 * t;
      closed.triangles.insert(closed.triangles.end(),
                              {base + corners[0], base + corners[2], base + corners[1]});
      for (int k = 0; k < 3; ++k) {
        const double* a = fans.positions.data() + 3 * static_cast<std::size_t>(corners[k]);
        const double* b = fans.positions.data() + 3 * static_cast<std::size_t>(corners[(k + 1) % 3]);
        longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
      }
    }
    EXPECT_EQ(OpenEdges::build(closed.view()).size(), 0u) << c.name;
    // A fan from one vertex reaches across its loop; the longest edge here runs a third of the
    // way round (sqrt(3) / 2 of the way across a round loop).
    double across = 0.0;
    for (std::size_t a = 0; a < fans.positions.size(); a += 3)
      for (std::size_t b = 0; b < a; b += 3)
        across = std::max(across, std::hypot(fans.positions[a] - fans.positions[b],
                                             fans.positions[a + 1] - fans.positions[b + 1],
                                             fans.positions[a + 2] - fans.positions[b + 2]));
    EXPECT_LT(longest, 0.9 * across) << c.name;
  }
}

// On those meshes the grid's side of a point is the direct sum's (but where w is within the
// fast winding number's error of 1/2), and the points drawn lie where w > 1/2.
TEST(WindingSampler, DecidesNearLongHoleLoops) {
  for (const LongLoopCase& c : longLoopCases()) {
    const FlatMesh flat(c.mesh);
    constexpr std::size_t kCount = 20'000;
    SampleFailure failure;
    const WindingGrid grid = WindingGrid::buildFor(flat.view(), kCount, 0, failure);
    ASSERT_FALSE(failure) << c.name << ": " << failure.message;
    std::mt19937_64 random(21);
    std::uniform_real_distribution<double> x(-1.0, 1.0);
    int decided = 0;
    for (int n = 0; n < 4000; ++n) {
      const std::array<double, 3> p = {x(random), x(random), x(random)};
      const double w = FastWindingNumber::direct(flat.view(), p);
      if (std::fabs(w - 0.5) < 5e-3) continue;
      ++decided;
      EXPECT_EQ(grid.inside(p), w > 0.5) << c.name << " at " << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_GT(decided, 3900) << c.name;
    const std::vector<UniformPoint> points = sampleAll(grid, kCount, 6, 0, failure);
    ASSERT_FALSE(failure) << c.name << ": " << failure.message;
    std::size_t wellBelow = 0;
    for (std::size_t n = 0; n < kCount; n += 10)
      wellBelow += FastWindingNumber::direct(flat.view(), {points[n].x, points[n].y, points[n].z}) < 0.5 - 5e-3;
    EXPECT_EQ(wellBelow, 0u) << c.name;
  }
}

// A stepped solid whose faces lie on the grid's cell boundaries and through its cell centres
// (on a 4 x 4 x 2 grid over 0 .. 4 x 0 .. 4 x 0 .. 2 the centres sit at halves), as a soup,
// with its top step's lid removed (an open box the lid spans): k is carried through faces met
// exactly at centres, and inside agrees with the solid's parity at lattice points, centres and
// random points alike.
//
//   z = 2  +-----+   .      lid missing at z = 2 over x 0 .. 1.5
//          | top |
//   z = 1  +-----+-----+
//          |   bottom  |
//   z = 0  +-----------+
TEST(WindingSampler, DecidesFacesThroughCellCentresAndBoundaries) {
  const std::vector<double> xs = {0.0, 1.5, 4.0}, ys = {0.0, 2.5, 4.0}, zs = {0.0, 1.0, 2.0};
  const TriMesh solid = testmesh::blocks(xs, ys, zs, {{"XX", "XX"}, {"X.", ".."}});
  TriMesh open = openmesh::soup(solid, 4);
  std::erase_if(open.triangles, [&](const std::array<int, 3>& t) {
    return std::all_of(t.begin(), t.end(), [&](int v) {
      return open.vertices[static_cast<std::size_t>(v)].z == 2.0;
    });
  });
  ASSERT_EQ(open.triangles.size(), solid.triangles.size() - 2);
  const FlatMesh flat(open);
  SampleFailure failure;
  const WindingGrid grid = WindingGrid::build(flat.view(), 4, 1, failure);
  ASSERT_FALSE(failure) << failure.message;
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i <= 8; ++i)
    for (int j = 0; j <= 8; ++j)
      for (int k = 0; k <= 8; ++k) points.push_back({0.5 * i + 1e-7, 0.5 * j + 2e-7, 0.25 * k + 3e-7});
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> x(0.0, 4.0), z(0.0, 2.0);
  for (int n = 0; n < 3000; ++n) points.push_back({x(random), x(random), z(random)});
  for (const auto& p : points) {
    // Away from the missing lid the solid is the stepped one; near it, the direct sum decides.
    const double w = FastWindingNumber::direct(flat.view(), p);
    if (std::fabs(w - 0.5) < 0.02) continue;
    EXPECT_EQ(grid.inside(p), w > 0.5) << p[0] << " " << p[1] << " " << p[2];
    if (p[2] < 1.0) {
      EXPECT_EQ(grid.inside(p), testmesh::insideByParity(solid, MPoint(p[0], p[1], p[2])));
    }
  }
}

// Exactly the count asked, in blocks, and the same points for a seed on one thread and on many;
// another seed gives other points; every point is inside as the grid decides.
TEST(WindingSampler, GivesTheSamePointsOnAnyNumberOfThreads) {
  const FlatMesh flat(openmesh::withoutTriangles(fullSphere(), 10));
  constexpr std::size_t kCount = 3 * WindingGrid::kBlockPoints + 17;
  SampleFailure failure;
  const WindingGrid grid = WindingGrid::buildFor(flat.view(), kCount, 1, failure);
  ASSERT_FALSE(failure);
  const std::vector<UniformPoint> one = sampleAll(grid, kCount, 99, 1, failure);
  ASSERT_FALSE(failure);
  for (const int threads : {2, 8}) {
    const WindingGrid again = WindingGrid::buildFor(flat.view(), kCount, threads, failure);
    EXPECT_EQ(sampleAll(again, kCount, 99, threads, failure), one) << threads;
  }
  std::uint64_t draws = 0;
  std::atomic<std::size_t> written{0};
  failure = grid.sample(kCount, 100, 4, [&](std::size_t, std::span<const UniformPoint> block) {
    written += block.size();
  }, &draws);
  EXPECT_FALSE(failure);
  EXPECT_EQ(written.load(), kCount);
  EXPECT_GE(draws, kCount);
  EXPECT_NE(sampleAll(grid, kCount, 100, 1, failure), one);
  for (const UniformPoint& p : one) EXPECT_TRUE(grid.inside({p.x, p.y, p.z}));
}

// stopRequested is asked before each block; once it says stop, no block starts and the call
// fails with the reason.
TEST(WindingSampler, StopsOnRequest) {
  const FlatMesh flat(openmesh::withoutTriangles(fullSphere(), 1));
  constexpr std::size_t kCount = 20 * WindingGrid::kBlockPoints;
  SampleFailure failure;
  const WindingGrid grid = WindingGrid::buildFor(flat.view(), kCount, 1, failure);
  ASSERT_FALSE(failure);
  std::atomic<int> asked{0};
  std::atomic<std::size_t> written{0};
  failure = grid.sample(
      kCount, 1, 1, [&](std::size_t, std::span<const UniformPoint> block) { written += block.size(); },
      nullptr, [&] { return ++asked > 3; });
  EXPECT_EQ(failure.message, "stopped on request");
  EXPECT_EQ(written.load(), 3 * WindingGrid::kBlockPoints);
}

// Meshes with no inside fail with one line: no triangles, a flat patch (its box has no
// volume), and two sheets whose backs face away from each other (w < 1/2 everywhere, so every
// point drawn on their cells misses).
TEST(WindingSampler, MeshesWithoutInsideFailCleanly) {
  TriMesh sheets = testmesh::sheet(2.0, 1.0);
  TriMesh lower = testmesh::sheet(2.0, 0.0);
  for (auto& t : sheets.triangles) std::swap(t[1], t[2]);  // the upper sheet's normal down
  const int base = static_cast<int>(sheets.vertices.size());
  sheets.vertices.insert(sheets.vertices.end(), lower.vertices.begin(), lower.vertices.end());
  for (const auto& t : lower.triangles) sheets.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  struct Case {
    const char* name;
    TriMesh mesh;
    const char* buildMessage;   // a part of the build's failure, or null
    const char* sampleMessage;  // a part of the sampler's failure
  };
  const Case cases[] = {
      {"no triangles", TriMesh{}, "no triangles", nullptr},
      {"flat disc", openmesh::disc(1.0, 16), "flat", nullptr},
      {"sheets back to back", sheets, nullptr, "encloses next to no volume"},
  };
  for (const Case& c : cases) {
    const FlatMesh flat(c.mesh);
    SampleFailure failure;
    const WindingGrid grid = WindingGrid::buildFor(flat.view(), 1000, 0, failure);
    if (c.buildMessage) {
      EXPECT_NE(failure.message.find(c.buildMessage), std::string::npos) << c.name << ": " << failure.message;
      EXPECT_EQ(failure.message.find('\n'), std::string::npos);
    } else {
      ASSERT_FALSE(failure) << c.name << ": " << failure.message;
    }
    std::size_t written = 0;
    failure = grid.sample(1000, 1, 0, [&](std::size_t, std::span<const UniformPoint> block) {
      written += block.size();
    });
    EXPECT_TRUE(failure) << c.name;
    if (c.sampleMessage) {
      EXPECT_NE(failure.message.find(c.sampleMessage), std::string::npos) << failure.message;
    }
    EXPECT_EQ(written, 0u) << c.name;
  }
}

// On a small disc's axis far from it the fans' bound on the gradient is tight: the change of w
// from the centre of a small ball to its point nearest the disc is the bound to within a few
// per cent (a disc of area A at distance d: w = A / (4 pi d^2), so the change over a radius r
// is about 2 A r / (4 pi d^3), which is the bound). A weaker factor in the fans' bound lets it
// fall below the change; a looser one fails the tightness.
TEST(OpenEdges, TheFansBoundIsTightOnASmallDiscsAxis) {
  const FlatMesh flat(openmesh::disc(0.1, 16));
  const OpenEdges edges = OpenEdges::build(flat.view());
  for (const double d : {2.0, 5.0, -5.0}) {
    const double radius = 0.02 * std::fabs(d);
    const double centre[3] = {0.0, 0.0, d};
    const std::array<double, 3> nearest = {0.0, 0.0, d > 0 ? d - radius : d + radius};
    const double change = std::fabs(FastWindingNumber::direct(flat.view(), nearest) -
                                    FastWindingNumber::direct(flat.view(), {0.0, 0.0, d}));
    const double bound = edges.bound(centre, radius, 1e9);
    EXPECT_LE(change, bound) << d;
    EXPECT_LT(bound, 1.1 * change) << d;
  }
}

// Open meshes whose solid only the winding number gives: at uniform points of the box and at
// points beside the surface, inside() is w > 1/2 by the direct sum wherever w is not within
// the allowed error of 1/2, on coarse and fine grids: cells settled whole by their bounds next
// to rims and holes, cells tested point by point, and cells whose centres lie on the fans that
// close the open loops.
struct OpenCase {
  const char* name;
  std::function<TriMesh()> make;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class WindingInside : public ::testing::TestWithParam<OpenCase> {};

TEST_P(WindingInside, AgreesWithTheDirectSumAwayFromOneHalf) {
  const TriMesh mesh = GetParam().make();
  const FlatMesh flat(mesh);
  const testmesh::Box box = testmesh::bounds(mesh);
  const double lo[3] = {box.lo.x, box.lo.y, box.lo.z}, hi[3] = {box.hi.x, box.hi.y, box.hi.z};
  std::mt19937_64 random(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::array<double, 3>> points;
  for (int n = 0; points.size() < 3000; ++n) {
    std::array<double, 3> p;
    if (n % 2 == 0) {
      for (std::size_t a = 0; a < 3; ++a) p[a] = lo[a] + (hi[a] - lo[a]) * unit(random);
    } else {
      // Beside a random triangle, up to a twentieth of the box off it.
      const auto& t = mesh.triangles[static_cast<std::size_t>(unit(random) * static_cast<double>(mesh.triangles.size()))];
      double u = unit(random), v = unit(random);
      if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
      const MPoint& a = mesh.vertices[static_cast<std::size_t>(t[0])];
      const MPoint& b = mesh.vertices[static_cast<std::size_t>(t[1])];
      const MPoint& c = mesh.vertices[static_cast<std::size_t>(t[2])];
      const double at[3] = {a.x + u * (b.x - a.x) + v * (c.x - a.x),
                            a.y + u * (b.y - a.y) + v * (c.y - a.y),
                            a.z + u * (b.z - a.z) + v * (c.z - a.z)};
      for (std::size_t k = 0; k < 3; ++k)
        p[k] = at[k] + 0.05 * (hi[k] - lo[k]) * (2.0 * unit(random) - 1.0);
    }
    // Within the box (the grid's domain), and off the box's own planes, which faces of the
    // stepped box lie on.
    bool within = true;
    for (std::size_t k = 0; k < 3; ++k) within = within && p[k] > lo[k] && p[k] < hi[k];
    if (within) points.push_back(p);
  }
  std::vector<double> w;
  for (const auto& p : points) w.push_back(FastWindingNumber::direct(flat.view(), p));
  for (const int cells : {4, 6, 16, 20, 40}) {
    SampleFailure failure;
    const WindingGrid grid = WindingGrid::build(flat.view(), cells, 0, failure);
    ASSERT_FALSE(failure) << failure.message;
    int wrong = 0, decided = 0;
    for (std::size_t n = 0; n < points.size(); ++n) {
      if (std::fabs(w[n] - 0.5) < 2.0 * WindingGrid::kTolerance) continue;
      ++decided;
      if (grid.inside(points[n]) != (w[n] > 0.5) && ++wrong <= 5)
        ADD_FAILURE() << cells << " cells: at " << points[n][0] << " " << points[n][1] << " "
                      << points[n][2] << " w = " << w[n];
    }
    EXPECT_EQ(wrong, 0) << cells << " cells";
    EXPECT_GT(decided, 2000) << cells << " cells";
  }
}

// A stepped box (as in the test above) with the top of its lower step removed at z = 1.5, the
// height of a row of cell centres on a grid of unit cells: the fan closing the hole passes
// through those centres.
TriMesh boxOpenAtACentrePlane() {
  const TriMesh solid =
      testmesh::blocks({0.0, 1.5, 4.0}, {0.0, 2.5, 4.0}, {0.0, 1.5, 2.0}, {{"XX", "XX"}, {"X.", ".."}});
  TriMesh open = solid;
  std::erase_if(open.triangles, [&](const std::array<int, 3>& t) {
    return std::all_of(t.begin(), t.end(), [&](int v) {
      return open.vertices[static_cast<std::size_t>(v)].z == 1.5;
    });
  });
  return open;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, WindingInside,
    ::testing::Values(
        OpenCase{"bowl", [] { return openmesh::below(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 24), 0.0); }},
        OpenCase{"sphere_with_a_wide_hole",
                 [] { return openmesh::below(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 24), 0.7); }},
        OpenCase{"sphere_without_30", [] { return openmesh::withoutTriangles(fullSphere(), 30); }},
        OpenCase{"torus_with_holes",
                 [] {
                   return openmesh::withoutTriangles(
                       testmesh::torus(MPoint(0, 0, 0), 1.0, 0.4, 32, 16), 12);
                 }},
        OpenCase{"box_open_at_a_centre_plane", boxOpenAtACentrePlane}),
    [](const testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.name); });

// A face within a rounding step of a cell plane, on either side, is on the list of the cell it
// lies in: a box whose top is 1e-8 below or above the plane z = 0.5 of a grid of quarter cells
// (a second box beside it makes the grid reach past the top), and a point between the top and
// the plane, where only that face tells inside from outside.
//
//   z = 0.5  - - - - - - - -   cell plane
//            =======           the top at 0.5 -+ 1e-8, the point between the two
TEST(WindingSampler, FacesWithinARoundingStepOfACellPlaneAreOnItsCell) {
  for (const double off : {-1e-8, 1e-8}) {
    SCOPED_TRACE(off);
    const double top = 0.5 + off;
    const FlatMesh flat(testmesh::merged({testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, top)),
                                          testmesh::box(MPoint(2, 0, 0), MPoint(3, 1, 1))}));
    SampleFailure failure;
    const WindingGrid grid = WindingGrid::build(flat.view(), 12, 1, failure);
    ASSERT_FALSE(failure) << failure.message;
    ASSERT_EQ(grid.cells(), (std::array<int, 3>{12, 4, 4}));
    for (const double x : {0.1, 0.4, 0.6, 0.9}) {
      const std::array<double, 3> between = {x, 0.55, 0.5 + 0.5 * off};
      EXPECT_EQ(grid.inside(between), off > 0) << x;
      // And a little further from the plane, on the other side of the top.
      const std::array<double, 3> beyond = {x, 0.55, 0.5 + 2.0 * off};
      EXPECT_EQ(grid.inside(beyond), off < 0) << x;
    }
  }
}

}  // namespace
