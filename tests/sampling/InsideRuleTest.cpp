// Tests of the inside rule: the analysis of a mesh's edges, repeated faces and shells (the rule
// it picks, and why), and the uniform fill under that rule on made shapes whose solid is known:
// overlapping boxes (their union), cavities wound right or wrong (they stay empty), a cube
// with half its faces flipped, a double-sided cube, meshes wound inside out. Every point lies
// in the known solid, the counts per region follow the volumes, the count is exact, and the
// threads do not change the points.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExactInside.h"
#include "FlatMesh.h"
#include "TestMeshes.h"
#include "sampling/ExactPredicates.h"
#include "sampling/InsideRule.h"
#include "sampling/UniformSampler.h"

namespace {

using sampling::InsideOption;
using sampling::InsideReason;
using sampling::InsideRule;
using sampling::MeshAnalysis;
using sampling::UniformPoint;
using testmesh::FlatMesh;
using testmesh::inverted;
using testmesh::merged;
using testmesh::TriMesh;

// `mesh` with every other triangle (from the first) turned: half the faces wound inwards.
TriMesh halfFlipped(TriMesh mesh) {
  for (std::size_t t = 0; t < mesh.triangles.size(); t += 2)
    std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
  return mesh;
}

// Every triangle twice, the copy reversed, the copies interleaved so that the first of each
// pair is wound outwards or inwards by turns.
TriMesh doubleSided(const TriMesh& mesh) {
  TriMesh out;
  out.vertices = mesh.vertices;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    const std::array<int, 3> reversed = {tri[0], tri[2], tri[1]};
    out.triangles.push_back(t % 2 == 0 ? tri : reversed);
    out.triangles.push_back(t % 2 == 0 ? reversed : tri);
  }
  return out;
}

bool within(const UniformPoint& p, const MPoint& lo, const MPoint& hi) {
  return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

struct Region {
  const char* name;
  std::function<bool(const UniformPoint&)> contains;
  double share;
};

// A made mesh, the solid it means, and what the analysis should say of it.
struct Case {
  const char* name;
  std::function<TriMesh()> make;
  std::function<bool(const UniformPoint&)> solid;
  std::vector<Region> regions;
  InsideRule rule;
  InsideReason reason;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const MPoint kO(0, 0, 0);

TriMesh cube() { return testmesh::box(kO, MPoint(1, 1, 1)); }
// A 2 x 2 x 2 box and the hollow (0.5, 0.5, 0.5)-(1.5, 1.5, 1.5), its own winding given.
TriMesh boxWithCavity(const TriMesh& cavity) {
  return merged({testmesh::box(kO, MPoint(2, 2, 2)), cavity});
}
TriMesh cavity() { return testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5)); }
bool inCavityShape(const UniformPoint& p) {
  return within(p, kO, MPoint(2, 2, 2)) &&
         !(p.x > 0.5 && p.x < 1.5 && p.y > 0.5 && p.y < 1.5 && p.z > 0.5 && p.z < 1.5);
}
bool inCube(const UniformPoint& p) { return within(p, kO, MPoint(1, 1, 1)); }

// The 2 x 2 x 2 box with a notch 0.5 x 1 through its height at x 1.5 .. 2, y 0.5 .. 1.5:
// volume 7.
TriMesh notchedPrism() {
  return testmesh::blocks({0.0, 1.5, 2.0}, {0.0, 0.5, 1.5, 2.0}, {0.0, 2.0},
                          [](int i, int j, int) { return !(i == 1 && j == 1); });
}
bool inNotchedPrism(const UniformPoint& p) {
  return within(p, kO, MPoint(2, 2, 2)) && !(p.x > 1.5 && p.y > 0.5 && p.y < 1.5);
}
// The octahedron |x - 1| + |y - 1| + |z - 1| <= 0.8, wound outwards: volume 4/3 0.8^3, of
// which its tip past x = 1.5 (in the notch below) is 2/3 0.3^3.
TriMesh octahedron() {
  TriMesh mesh;
  const double r = 0.8;
  mesh.vertices = {MPoint(1 + r, 1, 1), MPoint(1 - r, 1, 1), MPoint(1, 1 + r, 1),
                   MPoint(1, 1 - r, 1), MPoint(1, 1, 1 + r), MPoint(1, 1, 1 - r)};
  for (const int x : {0, 1})
    for (const int y : {2, 3})
      for (const int z : {4, 5}) {
        // (+x, +y, +z) runs counter-clockwise seen from outside; each minus turns it.
        const bool turned = ((x == 1) != (y == 3)) != (z == 5);
        mesh.triangles.push_back(turned ? std::array<int, 3>{x, z, y} : std::array<int, 3>{x, y, z});
      }
  return mesh;
}
bool inOctahedron(const UniformPoint& p) {
  return std::fabs(p.x - 1) + std::fabs(p.y - 1) + std::fabs(p.z - 1) <= 0.8;
}
const double kOctahedronVolume = 4.0 / 3.0 * 0.8 * 0.8 * 0.8;
const double kOctahedronTip = 2.0 * 0.3 * 0.3 * 0.3 / 3.0;

const double kBigSphereVolume =
    testmesh::volume(testmesh::sphere(MPoint(0.5, 0.5, 0.5), 0.5, 16, 32));
const double kSmallSphereVolume =
    testmesh::volume(testmesh::sphere(MPoint(2.5, 0.5, 0.5), 0.25, 16, 32));

std::vector<Case> cases() {
  const auto below = [](double x) { return [x](const UniformPoint& p) { return p.x < x; }; };
  const Region cavitySlab{"z_below_half", [](const UniformPoint& p) { return p.z < 0.5; },
                          2.0 / 7.0};
  const Region cubeHalf{"x_below_half", below(0.5), 0.5};
  return {
      {"cube", cube, inCube, {cubeHalf}, InsideRule::kParity, InsideReason::kClosed},
      {"cube_inside_out",
       [] { return inverted(cube()); },
       inCube,
       {cubeHalf},
       InsideRule::kParity,
       InsideReason::kClosed},
      // Two 2-unit cubes overlapping in a unit cube: 15 units of volume, the overlap 1 of them.
      //
      //          +-------+
      //          |   B   |
      //      +---+---+   |      (seen along z; B is also one unit higher)
      //      |   | AB|   |
      //      |   +---+---+
      //      |   A   |
      //      +-------+
      {"two_overlapping_cubes",
       [] {
         return merged(
             {testmesh::box(kO, MPoint(2, 2, 2)), testmesh::box(MPoint(1, 1, 1), MPoint(3, 3, 3))});
       },
       [](const UniformPoint& p) {
         return within(p, kO, MPoint(2, 2, 2)) || within(p, MPoint(1, 1, 1), MPoint(3, 3, 3));
       },
       {{"overlap",
         [](const UniformPoint& p) { return within(p, MPoint(1, 1, 1), MPoint(2, 2, 2)); },
         1.0 / 15.0},
        {"x_below_1", below(1.0), 4.0 / 15.0}},
       InsideRule::kIntegerWinding,
       InsideReason::kOverlappingShells},
      // Two boxes 2 x 1 x 1 and their overlap 1 x 1 x 1 sharing the planes of four faces.
      {"two_boxes_overlapping_on_shared_planes",
       [] {
         return merged(
             {testmesh::box(kO, MPoint(2, 1, 1)), testmesh::box(MPoint(1, 0, 0), MPoint(3, 1, 1))});
       },
       [](const UniformPoint& p) { return within(p, kO, MPoint(3, 1, 1)); },
       {{"overlap", [](const UniformPoint& p) { return p.x > 1 && p.x < 2; }, 1.0 / 3.0}},
       InsideRule::kIntegerWinding,
       InsideReason::kOverlappingShells},
      {"box_with_cavity",
       [] { return boxWithCavity(inverted(cavity())); },
       inCavityShape,
       {cavitySlab},
       InsideRule::kParity,
       InsideReason::kClosed},
      {"box_with_cavity_inside_out",
       [] { return inverted(boxWithCavity(inverted(cavity()))); },
       inCavityShape,
       {cavitySlab},
       InsideRule::kParity,
       InsideReason::kClosed},
      // The cavity's faces wound every which way: it is reoriented inwards by its nesting.
      {"box_with_misoriented_cavity",
       [] { return boxWithCavity(halfFlipped(cavity())); },
       inCavityShape,
       {cavitySlab},
       InsideRule::kIntegerWinding,
       InsideReason::kMisorientedShells},
      // The outer box misoriented, the cavity wound right: the cavity keeps its winding.
      {"misoriented_box_with_cavity",
       [] {
         return merged({halfFlipped(testmesh::box(kO, MPoint(2, 2, 2))), inverted(cavity())});
       },
       inCavityShape,
       {cavitySlab},
       InsideRule::kIntegerWinding,
       InsideReason::kMisorientedShells},
      // Three nested shells, all misoriented: the box, its cavity, an island in the cavity.
      {"misoriented_island_in_a_cavity",
       [] {
         return merged(
             {halfFlipped(testmesh::box(kO, MPoint(2, 2, 2))), halfFlipped(cavity()),
              halfFlipped(testmesh::box(MPoint(0.75, 0.75, 0.75), MPoint(1.25, 1.25, 1.25)))});
       },
       [](const UniformPoint& p) {
         return inCavityShape(p) || within(p, MPoint(0.75, 0.75, 0.75), MPoint(1.25, 1.25, 1.25));
       },
       {{"island",
         [](const UniformPoint& p) {
           return within(p, MPoint(0.75, 0.75, 0.75), MPoint(1.25, 1.25, 1.25));
         },
         0.125 / 7.125}},
       InsideRule::kIntegerWinding,
       InsideReason::kMisorientedShells},
      {"cube_with_half_its_faces_flipped",
       [] { return halfFlipped(cube()); },
       inCube,
       {cubeHalf},
       InsideRule::kIntegerWinding,
       InsideReason::kMisorientedShells},
      {"double_sided_cube",
       [] { return doubleSided(cube()); },
       inCube,
       {cubeHalf},
       InsideRule::kIntegerWinding,
       InsideReason::kReversedDuplicates},
      {"double_sided_box_with_cavity",
       [] { return doubleSided(boxWithCavity(inverted(cavity()))); },
       inCavityShape,
       {cavitySlab},
       InsideRule::kIntegerWinding,
       InsideReason::kReversedDuplicates},
      // A consistently wound cavity wound outwards is a second shell inside the first, so the
      // union fills it (a consistent shell is never turned on its own).
      {"box_with_an_outward_cavity",
       [] { return boxWithCavity(cavity()); },
       [](const UniformPoint& p) { return within(p, kO, MPoint(2, 2, 2)); },
       {{"x_below_1", below(1.0), 0.5}},
       InsideRule::kIntegerWinding,
       InsideReason::kOverlappingShells},
      // Two spheres apart, one wound inside out on its own: both are filled, as parity does
      // (a winding of -1 is no overlap).
      {"sphere_beside_an_inside_out_sphere",
       [] {
         return merged({testmesh::sphere(MPoint(0.5, 0.5, 0.5), 0.5, 16, 32),
                        inverted(testmesh::sphere(MPoint(2.5, 0.5, 0.5), 0.25, 16, 32))});
       },
       [](const UniformPoint& p) {
         const auto ball = [&](double x, double r) {
           return (p.x - x) * (p.x - x) + (p.y - 0.5) * (p.y - 0.5) + (p.z - 0.5) * (p.z - 0.5) <=
                  r * r;
         };
         return ball(0.5, 0.5) || ball(2.5, 0.25);
       },
       {{"big_sphere", below(1.5), kBigSphereVolume / (kBigSphereVolume + kSmallSphereVolume)}},
       InsideRule::kParity,
       InsideReason::kClosed},
      {"sphere_inside_out",
       [] { return inverted(testmesh::sphere(MPoint(0.5, 0.5, 0.5), 0.5, 16, 32)); },
       inCube,
       {{"x_below_centre", below(0.5), 0.5}},
       InsideRule::kParity,
       InsideReason::kClosed},
      // A cube with one face present a second time, reversed: the repeat is dropped, and the
      // reason is the reversed repeat, not a misoriented shell.
      {"cube_with_one_face_repeated_reversed",
       [] {
         TriMesh mesh = cube();
         const auto face = mesh.triangles[0];
         mesh.triangles.push_back({face[0], face[2], face[1]});
         return mesh;
       },
       inCube,
       {cubeHalf},
       InsideRule::kIntegerWinding,
       InsideReason::kReversedDuplicates},
      // A misoriented octahedron that cuts through the wall of a U-shaped prism, its box
      // within the prism's box and its lowest vertices along x, y and z inside the prism but
      // its highest along x in the prism's notch: it is not nested in the prism, so it is wound
      // outwards and the union is filled.
      //
      //   seen along z:  +-----------+
      //                  |      <>---+--  the octahedron's tip at x = 1.8 in the notch
      //                  |     /  \  |    (1.5 .. 2 x 0.5 .. 1.5)
      //                  +-----------+
      {"misoriented_octahedron_through_a_prism_wall",
       [] { return merged({notchedPrism(), halfFlipped(octahedron())}); },
       [](const UniformPoint& p) { return inNotchedPrism(p) || inOctahedron(p); },
       {{"octahedron", inOctahedron, kOctahedronVolume / (7.0 + kOctahedronTip)}},
       InsideRule::kIntegerWinding,
       InsideReason::kMisorientedShells},
  };
}

class InsideRules : public testing::TestWithParam<Case> {};

// The rule the fill ran under, and why.
TEST_P(InsideRules, RuleChosenForTheMesh) {
  const Case& c = GetParam();
  const FlatMesh flat(c.make());
  MeshAnalysis analysis;
  std::vector<UniformPoint> points;
  ASSERT_FALSE(
      sampling::sampleUniform(flat.view(), 1000, 3, 0, points, {InsideOption::kAuto, &analysis}));
  EXPECT_EQ(analysis.rule, c.rule) << sampling::describeInside(analysis);
  EXPECT_EQ(analysis.reason, c.reason) << sampling::describeInside(analysis);
  EXPECT_TRUE(analysis.closed);
  EXPECT_EQ(analysis.openEdges, 0u);
}

// Exactly the count, every point in the solid the mesh means, the counts per region as the
// volumes give them.
TEST_P(InsideRules, FillsTheMeantSolidByVolume) {
  const Case& c = GetParam();
  const FlatMesh flat(c.make());
  constexpr std::size_t kCount = 20000;
  std::vector<UniformPoint> points;
  const sampling::SampleFailure failure =
      sampling::sampleUniform(flat.view(), kCount, 7, 0, points);
  ASSERT_FALSE(failure) << failure.message;
  ASSERT_EQ(points.size(), kCount);
  const auto outside = std::count_if(points.begin(), points.end(),
                                     [&](const UniformPoint& p) { return !c.solid(p); });
  EXPECT_EQ(outside, 0);
  for (const Region& region : c.regions) {
    const auto in =
        static_cast<double>(std::count_if(points.begin(), points.end(), region.contains));
    const double expected = region.share * kCount;
    const double sigma = std::sqrt(kCount * region.share * (1.0 - region.share));
    EXPECT_LT(std::fabs(in - expected), 5.0 * sigma)
        << region.name << ": " << in << " of " << kCount << ", expected " << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(MadeShapes, InsideRules, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// `mesh` turned about the x axis by `a`, then about the y axis by `b` (radians), so that its
// faces meet the grid's cells at every offset.
TriMesh turned(TriMesh mesh, double a, double b) {
  for (MPoint& p : mesh.vertices) {
    const double y = p.y * std::cos(a) - p.z * std::sin(a),
                 z = p.y * std::sin(a) + p.z * std::cos(a);
    p = MPoint(p.x * std::cos(b) - z * std::sin(b), y, p.x * std::sin(b) + z * std::cos(b));
  }
  return mesh;
}

// Shapes off the grid's planes, as solids of parts: a point is in the solid when some solid
// part holds it and no hollow part does (each part tested on its own, by CGAL). The mesh given
// to the sampler is made from the parts, wound outwards, by `present`.
struct PartsCase {
  const char* name;
  std::function<std::vector<TriMesh>()> solids, hollows;
  std::function<TriMesh(const std::vector<TriMesh>&, const std::vector<TriMesh>&)> present;
};
void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class InsideRuleParts : public testing::TestWithParam<PartsCase> {};

TEST_P(InsideRuleParts, EveryPointInTheSolidAndTheOverlapsReached) {
  const PartsCase& c = GetParam();
  const std::vector<TriMesh> solids = c.solids();
  const std::vector<TriMesh> hollows = c.hollows ? c.hollows() : std::vector<TriMesh>{};
  std::vector<std::unique_ptr<testmesh::ExactInside>> in, out;
  for (const TriMesh& part : solids) in.push_back(std::make_unique<testmesh::ExactInside>(part));
  for (const TriMesh& part : hollows) out.push_back(std::make_unique<testmesh::ExactInside>(part));
  const FlatMesh flat(c.present(solids, hollows));
  constexpr std::size_t kCount = 20000;
  std::vector<UniformPoint> points;
  const sampling::SampleFailure failure =
      sampling::sampleUniform(flat.view(), kCount, 11, 0, points);
  ASSERT_FALSE(failure) << failure.message;
  ASSERT_EQ(points.size(), kCount);
  std::size_t outside = 0, inSeveral = 0;
  for (const UniformPoint& p : points) {
    const MPoint q(p.x, p.y, p.z);
    const auto holders =
        std::count_if(in.begin(), in.end(), [&](const auto& e) { return e->inside(q); });
    const bool hollow =
        std::any_of(out.begin(), out.end(), [&](const auto& e) { return e->inside(q); });
    outside += holders == 0 || hollow;
    inSeveral += holders > 1;
  }
  EXPECT_EQ(outside, 0u);
  // Where solid parts overlap, points are drawn as anywhere else.
  if (solids.size() > 1) {
    EXPECT_GT(inSeveral, kCount / 50);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MadeShapes, InsideRuleParts,
    testing::Values(
        PartsCase{
            "overlapping_spheres",
            [] {
              return std::vector<TriMesh>{testmesh::sphere(MPoint(0.1, 0.2, 0.3), 1.0, 16, 32),
                                          testmesh::sphere(MPoint(1.0, 0.5, 0.6), 0.8, 12, 24)};
            },
            {},
            [](const std::vector<TriMesh>& s, const std::vector<TriMesh>&) { return merged(s); }},
        PartsCase{"overlapping_turned_boxes_one_misoriented",
                  [] {
                    return std::vector<TriMesh>{
                        turned(testmesh::box(kO, MPoint(2, 1.3, 0.9)), 0.4, 0.3),
                        turned(testmesh::box(MPoint(1.1, 0.2, 0.1), MPoint(2.9, 1.7, 1.4)), 0.4,
                               0.3)};
                  },
                  {},
                  [](const std::vector<TriMesh>& s, const std::vector<TriMesh>&) {
                    return merged({s[0], halfFlipped(s[1])});
                  }},
        PartsCase{"turned_box_with_misoriented_cavity",
                  [] {
                    return std::vector<TriMesh>{
                        turned(testmesh::box(kO, MPoint(2, 2, 2)), 0.5, 0.2)};
                  },
                  [] {
                    return std::vector<TriMesh>{turned(
                        testmesh::box(MPoint(0.6, 0.4, 0.7), MPoint(1.5, 1.3, 1.6)), 0.5, 0.2)};
                  },
                  [](const std::vector<TriMesh>& s, const std::vector<TriMesh>& h) {
                    return merged({s[0], halfFlipped(inverted(h[0]))});
                  }},
        PartsCase{"double_sided_torus",
                  [] {
                    return std::vector<TriMesh>{
                        testmesh::torus(MPoint(0.2, 0.1, 0), 2.0, 0.7, 24, 12)};
                  },
                  {},
                  [](const std::vector<TriMesh>& s, const std::vector<TriMesh>&) {
                    return doubleSided(s[0]);
                  }},
        PartsCase{"double_sided_sphere_with_a_cavity",
                  [] { return std::vector<TriMesh>{testmesh::sphere(kO, 1.0, 16, 32)}; },
                  [] {
                    return std::vector<TriMesh>{
                        testmesh::sphere(MPoint(0.1, 0.05, 0.0), 0.5, 12, 24)};
                  },
                  [](const std::vector<TriMesh>& s, const std::vector<TriMesh>& h) {
                    return doubleSided(merged({s[0], inverted(h[0])}));
                  }},
        PartsCase{"torus_inside_out_with_half_its_faces_flipped",
                  [] { return std::vector<TriMesh>{testmesh::torus(kO, 1.5, 0.5, 24, 12)}; },
                  {},
                  [](const std::vector<TriMesh>& s, const std::vector<TriMesh>&) {
                    return halfFlipped(inverted(s[0]));
                  }}),
    [](const testing::TestParamInfo<PartsCase>& p) { return std::string(p.param.name); });

// A box holding 6 x 6 x 6 small cubes, every shell wound every which way: the cubes, at depth
// 1, are reoriented as cavities and stay empty, however many shells there are to nest.
TEST(InsideRule, ManyMisorientedShellsNestByTheirBoxes) {
  std::vector<TriMesh> parts = {halfFlipped(testmesh::box(kO, MPoint(6, 6, 6)))};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k)
        parts.push_back(halfFlipped(testmesh::box(MPoint(i + 0.25, j + 0.25, k + 0.25),
                                                  MPoint(i + 0.75, j + 0.75, k + 0.75))));
  const FlatMesh flat(merged(parts));
  MeshAnalysis a;
  std::vector<UniformPoint> points;
  ASSERT_FALSE(
      sampling::sampleUniform(flat.view(), 20000, 2, 0, points, {InsideOption::kAuto, &a}));
  EXPECT_EQ(a.reorientedShells, 217u);
  const auto inACube = [](const UniformPoint& p) {
    const auto middle = [](double x) {
      return x - std::floor(x) > 0.25 && x - std::floor(x) < 0.75;
    };
    return middle(p.x) && middle(p.y) && middle(p.z);
  };
  EXPECT_EQ(std::count_if(points.begin(), points.end(), inACube), 0);
  for (const UniformPoint& p : points) ASSERT_TRUE(within(p, kO, MPoint(6, 6, 6)));
}

// The seed decides the points under winding numbers too, the threads do not.
TEST(InsideRule, WindingPathGivesTheSamePointsOnAnyThreadCount) {
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 16);
  for (const TriMesh& mesh : {merged({testmesh::box(kO, MPoint(2, 2, 2)),
                                      testmesh::box(MPoint(1, 1, 1), MPoint(3, 3, 3))}),
                              doubleSided(testmesh::torus(kO, 2.0, 0.75, 24, 12))}) {
    const FlatMesh flat(mesh);
    constexpr std::size_t kCount = 3 * sampling::InteriorGrid::kBlockPoints + 5;
    std::vector<UniformPoint> one, many;
    ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 42, 1, one));
    ASSERT_FALSE(sampling::sampleUniform(flat.view(), kCount, 42, 9, many));
    ASSERT_EQ(one.size(), kCount);
    EXPECT_TRUE(one == many);
  }
}

// The analysis's counts on meshes with known edges, repeats and shells.
struct Counted {
  const char* name;
  std::function<TriMesh()> make;
  std::size_t duplicates, reversed, openEdges, nonManifold;
  bool closed;
};
void PrintTo(const Counted& c, std::ostream* os) { *os << c.name; }

class AnalysisCounts : public testing::TestWithParam<Counted> {};

TEST_P(AnalysisCounts, EdgesRepeatsAndClosure) {
  const Counted& c = GetParam();
  const FlatMesh flat(c.make());
  const MeshAnalysis a = sampling::analyzeMesh(flat.view(), 0);
  EXPECT_EQ(a.duplicateTriangles, c.duplicates);
  EXPECT_EQ(a.reversedDuplicates, c.reversed);
  EXPECT_EQ(a.openEdges, c.openEdges);
  EXPECT_EQ(a.nonManifoldEdges, c.nonManifold);
  EXPECT_EQ(a.closed, c.closed) << sampling::describeInside(a);
  if (!c.closed) {
    EXPECT_EQ(a.rule, sampling::kOpenMeshRule);
    EXPECT_EQ(a.reason, InsideReason::kOpen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, AnalysisCounts,
    testing::Values(
        Counted{"cube", cube, 0, 0, 0, 0, true},
        Counted{"double_sided_cube", [] { return doubleSided(cube()); }, 12, 12, 0, 0, true},
        Counted{"cube_twice",
                [] {
                  return merged({cube(), cube()});
                },
                0, 0, 0, 0, true},
        Counted{"cube_faces_repeated",
                [] {
                  TriMesh mesh = cube();
                  const auto faces = mesh.triangles;
                  for (int copy = 0; copy < 3; ++copy)
                    mesh.triangles.insert(mesh.triangles.end(), faces.begin(), faces.end());
                  return mesh;
                },
                36, 0, 0, 0, true},
        // Open at the top: the four edges of the missing face.
        Counted{"box_open_at_the_top",
                [] { return testmesh::openBox(kO, MPoint(1, 1, 1), true, false); }, 0, 0, 4, 0,
                false},
        Counted{"sheet", [] { return testmesh::sheet(1.0, 0.0); }, 0, 0, 4, 0, false},
        Counted{"double_sided_sheet", [] { return doubleSided(testmesh::sheet(1.0, 0.0)); }, 2, 2,
                4, 0, false},
        // Two cubes sharing one edge (welded there): the edge is used four times, each cube
        // runs it once each way, so both shells are closed.
        Counted{"cubes_sharing_an_edge",
                [] {
                  TriMesh a = cube();
                  TriMesh b = testmesh::box(MPoint(1, 1, 0), MPoint(2, 2, 1));
                  TriMesh both = merged({a, b});
                  // Weld b's corners on the shared edge x = y = 1 onto a's.
                  for (auto& triangle : both.triangles)
                    for (int& v : triangle) {
                      const MPoint& p = both.vertices[static_cast<std::size_t>(v)];
                      if (v >= 8 && p.x == 1 && p.y == 1) {
                        const auto at =
                            std::find(both.vertices.begin(), both.vertices.begin() + 8, p);
                        v = static_cast<int>(at - both.vertices.begin());
                      }
                    }
                  return both;
                },
                0, 0, 0, 1, true},
        // A cube with a triangle-shaped fin glued along one edge: open at the fin's edges,
        // non-manifold at the glued one.
        Counted{"cube_with_a_fin",
                [] {
                  TriMesh mesh = cube();
                  const int far = static_cast<int>(mesh.vertices.size());
                  mesh.vertices.emplace_back(2, 2, 0.5);
                  const auto corner = [&](double x, double y, double z) {
                    return static_cast<int>(
                        std::find(mesh.vertices.begin(), mesh.vertices.end(), MPoint(x, y, z)) -
                        mesh.vertices.begin());
                  };
                  mesh.triangles.push_back({corner(1, 1, 0), corner(1, 1, 1), far});
                  return mesh;
                },
                0, 0, 2, 1, false},
        // The same fin double-sided: its copies are kept once (its free edges are used by
        // nothing else, so it is no face between touching shells), and stays open.
        Counted{"cube_with_a_double_sided_fin",
                [] {
                  TriMesh mesh = cube();
                  const int far = static_cast<int>(mesh.vertices.size());
                  mesh.vertices.emplace_back(2, 2, 0.5);
                  const auto corner = [&](double x, double y, double z) {
                    return static_cast<int>(
                        std::find(mesh.vertices.begin(), mesh.vertices.end(), MPoint(x, y, z)) -
                        mesh.vertices.begin());
                  };
                  mesh.triangles.push_back({corner(1, 1, 0), corner(1, 1, 1), far});
                  mesh.triangles.push_back({corner(1, 1, 1), corner(1, 1, 0), far});
                  return mesh;
                },
                1, 1, 2, 1, false},
        // The projective plane in six vertices and ten faces: every edge used twice, yet no
        // winding of its faces is consistent across all of them, so it has no sides.
        Counted{"projective_plane",
                [] {
                  TriMesh mesh;
                  mesh.vertices = {MPoint(0, 0, 0),    MPoint(1, 0.1, 0.2), MPoint(0.2, 1, 0.1),
                                   MPoint(0.1, 0.3, 1), MPoint(0.9, 0.8, 0.3), MPoint(0.4, 0.9, 0.8)};
                  mesh.triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1},
                                    {1, 2, 4}, {2, 3, 5}, {3, 4, 1}, {4, 5, 2}, {5, 1, 3}};
                  return mesh;
                },
                0, 0, 0, 0, false}),
    [](const testing::TestParamInfo<Counted>& p) { return std::string(p.param.name); });

// `mesh` with every triangle given corners of its own, as files of separate triangles have them.
TriMesh unwelded(const TriMesh& mesh) {
  TriMesh out;
  for (const auto& t : mesh.triangles) {
    const int base = static_cast<int>(out.vertices.size());
    for (const int v : t) out.vertices.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
    out.triangles.push_back({base, base + 1, base + 2});
  }
  return out;
}

// Vertices at one position are joined before the edges are read: a mesh of separate triangles
// gets the rule its joined mesh gets, and the same points.
TEST(InsideRule, SeparateTrianglesAreReadJoined) {
  struct Joined {
    const char* name;
    TriMesh mesh;
    InsideReason reason;
  };
  const Joined cases[] = {
      {"cube", cube(), InsideReason::kClosed},
      {"double_sided_cube", doubleSided(cube()), InsideReason::kReversedDuplicates},
      {"cube_with_half_its_faces_flipped", halfFlipped(cube()), InsideReason::kMisorientedShells},
      {"box_open_at_the_bottom", testmesh::openBox(kO, MPoint(1, 1, 1), false, true),
       InsideReason::kOpen},
  };
  for (const Joined& c : cases) {
    SCOPED_TRACE(c.name);
    const FlatMesh joined(c.mesh), apart(unwelded(c.mesh));
    MeshAnalysis a, b;
    std::vector<UniformPoint> fromJoined, fromApart;
    ASSERT_FALSE(
        sampling::sampleUniform(joined.view(), 2000, 9, 0, fromJoined, {InsideOption::kAuto, &a}));
    ASSERT_FALSE(
        sampling::sampleUniform(apart.view(), 2000, 9, 0, fromApart, {InsideOption::kAuto, &b}));
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(b.reason, c.reason) << sampling::describeInside(b);
    EXPECT_EQ(b.weldedVertices, apart.positions.size() / 3 - joined.positions.size() / 3);
    EXPECT_TRUE(fromJoined == fromApart);
  }
}

// Two unit cubes, each closed, stacked: the face between them is in both, once each way round.
//
//      +---+
//      | B |
//      +===+   <- the face of both (B's bottom, A's top)
//      | A |
//      +---+
TriMesh stackedCubes() {
  TriMesh both = merged({cube(), testmesh::box(MPoint(0, 0, 1), MPoint(1, 1, 2))});
  // One vertex at each position, as a mesh made of the two would have it.
  TriMesh joined;
  std::vector<int> index;
  for (const MPoint& p : both.vertices) {
    const auto at = std::find(joined.vertices.begin(), joined.vertices.end(), p);
    index.push_back(static_cast<int>(at - joined.vertices.begin()));
    if (at == joined.vertices.end()) joined.vertices.push_back(p);
  }
  for (const auto& t : both.triangles)
    joined.triangles.push_back({index[static_cast<std::size_t>(t[0])],
                                index[static_cast<std::size_t>(t[1])],
                                index[static_cast<std::size_t>(t[2])]});
  return joined;
}

// The shared face bounds neither cube: dropped with its copy, the cubes join into one closed
// shell, filled as the 1 x 1 x 2 box it bounds; a double-sided cube keeps its faces once.
TEST(InsideRule, FacesBetweenTouchingShellsAreDropped) {
  const FlatMesh flat(stackedCubes());
  MeshAnalysis a;
  std::vector<UniformPoint> points;
  ASSERT_FALSE(
      sampling::sampleUniform(flat.view(), 10000, 4, 0, points, {InsideOption::kAuto, &a}));
  EXPECT_EQ(a.touchingFaces, 2u);
  EXPECT_EQ(a.reversedDuplicates, 0u);
  EXPECT_EQ(a.shells, 1u);
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(a.reason, InsideReason::kClosed);
  EXPECT_NE(sampling::describeInside(a).find("2 faces between touching shells dropped"),
            std::string::npos)
      << sampling::describeInside(a);
  const auto lower = std::count_if(points.begin(), points.end(), [](const UniformPoint& p) {
    return within(p, kO, MPoint(1, 1, 1));
  });
  const auto inBox = std::count_if(points.begin(), points.end(), [](const UniformPoint& p) {
    return within(p, kO, MPoint(1, 1, 2));
  });
  EXPECT_EQ(inBox, 10000);
  EXPECT_LT(std::abs(lower - 5000), 250);  // 5 sigma
  const MeshAnalysis doubled = sampling::analyzeMesh(FlatMesh(doubleSided(cube())).view(), 0);
  EXPECT_EQ(doubled.touchingFaces, 0u);
  EXPECT_EQ(doubled.reversedDuplicates, 12u);
}

// A cube's faces 30,000 times over are one cube: the grid holds the one cube's triangles.
TEST(InsideRule, CoincidentRepeatsAtScaleAreOneCube) {
  const FlatMesh one(cube());
  TriMesh repeated = cube();
  const auto faces = repeated.triangles;
  repeated.triangles.clear();
  for (int copy = 0; copy < 30000; ++copy) {
    for (const auto& t : faces)
      repeated.triangles.push_back(copy % 2 == 0 ? t : std::array<int, 3>{t[0], t[2], t[1]});
  }
  const FlatMesh flat(repeated);
  sampling::SampleFailure failure;
  const auto sampler =
      sampling::InsideSampler::prepare(flat.view(), 10000, 0, InsideOption::kAuto, failure);
  ASSERT_FALSE(failure) << failure.message;
  const auto single =
      sampling::InsideSampler::prepare(one.view(), 10000, 0, InsideOption::kAuto, failure);
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_EQ(sampler.analysis().duplicateTriangles, 12u * 29999u);
  EXPECT_EQ(sampler.analysis().reversedDuplicates, 12u * 15000u);
  EXPECT_EQ(sampler.analysis().reason, InsideReason::kReversedDuplicates);
  ASSERT_NE(sampler.closedGrid(), nullptr);
  ASSERT_NE(single.closedGrid(), nullptr);
  EXPECT_EQ(sampler.closedGrid()->cellTriangles(), single.closedGrid()->cellTriangles());
  std::vector<UniformPoint> points;
  ASSERT_FALSE(sampling::sampleUniform(flat.view(), 5000, 1, 0, points));
  ASSERT_EQ(points.size(), 5000u);
  for (const UniformPoint& p : points) ASSERT_TRUE(inCube(p));
}

// The options: parity over the triangles as given leaves an overlap empty, winding fills it.
TEST(InsideRule, OptionsPickTheRule) {
  const FlatMesh flat(merged(
      {testmesh::box(kO, MPoint(2, 1, 1)), testmesh::box(MPoint(1, 0, 0), MPoint(3, 1, 1))}));
  const auto overlap = [](const UniformPoint& p) { return p.x > 1 && p.x < 2; };
  for (const InsideOption option :
       {InsideOption::kAuto, InsideOption::kParity, InsideOption::kWinding}) {
    SCOPED_TRACE(sampling::insideOptionName(option));
    MeshAnalysis analysis;
    std::vector<UniformPoint> points;
    ASSERT_FALSE(sampling::sampleUniform(flat.view(), 3000, 5, 0, points, {option, &analysis}));
    const auto inOverlap = std::count_if(points.begin(), points.end(), overlap);
    if (option == InsideOption::kParity) {
      EXPECT_EQ(inOverlap, 0);
      EXPECT_EQ(analysis.reason, InsideReason::kAsked);
    } else {
      EXPECT_GT(inOverlap, 700);  // a third of 3000, expected
      EXPECT_EQ(analysis.rule, InsideRule::kIntegerWinding);
    }
  }
  // An open mesh goes to the open-mesh sampler under auto and winding alike.
  const FlatMesh open(testmesh::openBox(kO, MPoint(1, 1, 1), false, true));
  for (const InsideOption option : {InsideOption::kAuto, InsideOption::kWinding}) {
    sampling::SampleFailure failure;
    const auto sampler = sampling::InsideSampler::prepare(open.view(), 100, 0, option, failure);
    ASSERT_FALSE(failure) << failure.message;
    EXPECT_EQ(sampler.closedGrid(), nullptr);
    EXPECT_EQ(sampler.analysis().rule, sampling::kOpenMeshRule);
    EXPECT_EQ(sampler.analysis().reason, InsideReason::kOpen);
  }
  InsideOption parsed = InsideOption::kParity;
  EXPECT_TRUE(sampling::parseInsideOption("winding", parsed));
  EXPECT_EQ(parsed, InsideOption::kWinding);
  EXPECT_FALSE(sampling::parseInsideOption("Winding", parsed));
  EXPECT_FALSE(sampling::parseInsideOption("", parsed));
}

// One line for each reason, naming the rule and the counts.
TEST(InsideRule, DescriptionsNameTheRuleAndTheCounts) {
  struct Described {
    TriMesh mesh;
    const char* says;
  };
  const Described cases[] = {
      {cube(), "closed and wound consistently: filled by the parity of crossings"},
      {doubleSided(cube()), "12 reversed duplicate faces treated as one"},
      {halfFlipped(cube()), "1 of 1 closed shells wound inconsistently, reoriented"},
      {testmesh::openBox(kO, MPoint(1, 1, 1), true, false),
       "not closed (4 open edges, 0 non-manifold)"},
  };
  for (const Described& c : cases) {
    const FlatMesh flat(c.mesh);
    const std::string line = sampling::describeInside(sampling::analyzeMesh(flat.view(), 1));
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

// The signed crossings of segments through a unit cube's edges, vertices and faces sum to the
// change of winding from one end to the other.
struct SignedSegment {
  const char* name;
  double q[3], p[3];
  int change;  // winding at p minus winding at q
};
void PrintTo(const SignedSegment& s, std::ostream* os) { *os << s.name; }
class SignedCrossings : public testing::TestWithParam<SignedSegment> {};

TEST_P(SignedCrossings, SumToTheChangeOfWinding) {
  const SignedSegment& s = GetParam();
  for (const bool insideOut : {false, true}) {
    const FlatMesh flat(insideOut ? inverted(cube()) : cube());
    int sum = 0;
    for (std::size_t t = 0; t < flat.triangles.size(); t += 3) {
      const double* a = &flat.positions[3 * static_cast<std::size_t>(flat.triangles[t])];
      const double* b = &flat.positions[3 * static_cast<std::size_t>(flat.triangles[t + 1])];
      const double* c = &flat.positions[3 * static_cast<std::size_t>(flat.triangles[t + 2])];
      sum += sampling::exact::segmentCrossing(s.q, s.p, a, b, c);
    }
    EXPECT_EQ(sum, insideOut ? -s.change : s.change) << (insideOut ? "inside out" : "outwards");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Degenerate, SignedCrossings,
    testing::Values(SignedSegment{"out_through_an_edge", {0.5, 0.5, 0.5}, {1.5, 0.5, 1.5}, -1},
                    SignedSegment{"in_through_a_vertex", {1.5, 1.5, 1.5}, {0.5, 0.5, 0.5}, 1},
                    SignedSegment{
                        "out_through_a_face_diagonal", {0.5, 0.5, 0.5}, {0.6, 0.6, 1.5}, -1},
                    SignedSegment{"through_and_out_again", {-0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}, 0},
                    SignedSegment{"along_an_edge_outside", {1.0, -1.0, 1.0}, {1.0, 2.0, 1.0}, 0},
                    SignedSegment{"vertex_to_vertex", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, -1}),
    [](const testing::TestParamInfo<SignedSegment>& p) { return std::string(p.param.name); });

}  // namespace
