// The GPU pass against the CPU path, and both against an independent exact inside test, on
// closed meshes of every kind the pass meets: curved ones, and machined-looking solids with
// flat faces on every side of the box, steps, holes and tunnels, at exact and inexact
// positions. Answers may differ only where rounding explains it (voxtest::withinRounding).

#include "ExactInside.h"
#include "VoxelizeTestSupport.h"

#include "voxelize/Voxelize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testmesh::TriMesh;
using voxtest::Backend;
using voxtest::Rounding;
using voxtest::VoxelKey;

struct Shape {
  std::string name;
  TriMesh mesh;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// Lattice coordinates k / 64 of [0, 1]: at 32 cells, every odd k lies on a row or column of
// pixel centres, so edges run exactly through centres and the fill rule decides.
std::vector<double> sixtyFourths(std::initializer_list<int> ks) {
  std::vector<double> out;
  for (int k : ks) out.push_back(k / 64.0);
  return out;
}

// A block pierced by tunnels along all three axes: a cell is empty where two or more of its
// lattice indices are odd.
TriMesh cheese(const std::vector<double>& xs, const std::vector<double>& ys,
               const std::vector<double>& zs) {
  return testmesh::blocks(xs, ys, zs, [](int i, int j, int k) {
    return (i % 2) + (j % 2) + (k % 2) < 2;
  });
}

// A scan-like surface: a sphere of 38k triangles with ridges and hollows, steep wherever the
// ridges turn away from the view.
TriMesh bumpySphere() {
  TriMesh mesh = testmesh::sphere(MPoint(0, 0, 0), 1.0, 120, 160);
  for (MPoint& p : mesh.vertices) {
    const double theta = std::acos(std::clamp(p.z, -1.0, 1.0)), phi = std::atan2(p.y, p.x);
    const double r = 1.0 + 0.15 * std::sin(5.0 * theta) * std::cos(7.0 * phi) +
                     0.05 * std::sin(13.0 * theta + 2.0) * std::cos(11.0 * phi + 1.0);
    p = MPoint(0.13 + r * p.x, -0.07 + r * p.y, 0.21 + r * p.z);
  }
  return mesh;
}

std::vector<Shape> shapes() {
  std::vector<Shape> out = {
      // Off the origin, so that no grid line falls on a symmetry plane by construction.
      {"Sphere", testmesh::sphere(MPoint(0.1, -0.2, 0.3), 1.0, 24, 32)},
      {"Torus", testmesh::torus(MPoint(-0.3, 0.2, 0.1), 1.0, 0.4, 40, 20)},
      {"BumpySphere", bumpySphere()},
      // Flat bottoms on z ranges whose projection rounds past the far plane.
      {"BoxFromMinus3.5To2.5", testmesh::box(MPoint(0, 0, -3.5), MPoint(1, 1, 2.5))},
      {"BoxFrom0.3To7.1", testmesh::box(MPoint(-0.2, 0.1, 0.3), MPoint(0.7, 1.3, 7.1))},
      // Seen from above at 2 x 2 cells, the wall at y = 1/4 runs through the lower row of
      // centres: the fill rule gives them to the high part or the low one.
      //
      //   z=1 +--+            side view (y to the right)
      //       |  |
      //   z=½ |  +--------+
      //       |           |
      //   z=0 +-----------+
      //      y=0 ¼        1
      {"Step", testmesh::blocks({0, 1}, {0, 0.25, 1}, {0, 0.5, 1},
                                {{"X", "X"}, {"X", "."}})},
      // Terraces whose top faces lie exactly on the levels tested at 4 and 8 slices.
      {"Terraces", testmesh::blocks({0, 0.25, 0.5, 0.75, 1}, {0, 0.25, 0.5, 0.75, 1},
                                    {0, 0.25, 0.5, 0.75, 1},
                                    {{"XXXX", "XXXX", "XXXX", "XXXX"},
                                     {".XXX", ".XXX", ".XXX", "...."},
                                     {"..XX", "..XX", "....", "...."},
                                     {"...X", "....", "....", "...."}})},
      // A 254 x 269 x 6 plate with two holes, placed as a part on a printer's bed.
      {"PlateWithHoles",
       testmesh::transformed(testmesh::blocks({0, 50, 70, 180, 200, 254},
                                              {0, 60, 80, 189, 209, 269}, {0, 6},
                                              {{"XXXXX", "X.XXX", "XXXXX", "XXX.X", "XXXXX"}}),
                             MPoint(1, 1, 1), MPoint(-127.3, -134.6, 0.35))},
      {"Cheese", cheese(sixtyFourths({0, 5, 9, 17, 21, 31, 35, 47, 51, 64}),
                        sixtyFourths({0, 3, 7, 19, 23, 33, 37, 45, 49, 64}),
                        sixtyFourths({0, 7, 11, 21, 27, 37, 41, 53, 57, 64}))},
  };
  // The same solids moved and scaled by arbitrary amounts, and boxes of random extents: no
  // coordinate is exact any more.
  std::mt19937 random(20261225);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto place = [&](const char* name, const TriMesh& mesh) {
    const double size = std::pow(10.0, 4.0 * unit(random) - 2.0);  // 0.01 to 100
    // Drawn one statement at a time, z first: the order of a call's arguments is the
    // compiler's, and these are the shapes of GCC's order (right to left).
    double draws[3];
    for (int axis = 2; axis >= 0; --axis) draws[axis] = size * (0.5 + unit(random));
    const MPoint scale(draws[0], draws[1], draws[2]);
    for (int axis = 2; axis >= 0; --axis) draws[axis] = size * (20.0 * unit(random) - 10.0);
    const MPoint offset(draws[0], draws[1], draws[2]);
    out.push_back({name, testmesh::transformed(mesh, scale, offset)});
  };
  for (int i = 0; i < 6; ++i) {
    place(("RandomBox" + std::to_string(i)).c_str(),
          testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  }
  const auto named = [&](const char* name) {
    return std::find_if(out.begin(), out.end(), [&](const Shape& s) { return s.name == name; })
        ->mesh;
  };
  place("PlacedStep", named("Step"));
  place("PlacedTerraces", named("Terraces"));
  place("PlacedCheese", named("Cheese"));
  return out;
}

struct Resolution {
  int x, y, z;
};
void PrintTo(const Resolution& r, std::ostream* os) {
  *os << r.x << "x" << r.y << "x" << r.z;
}

std::string describe(const VoxelKey& key) {
  // Appended rather than prefixed: GCC 12 at -O3 warns (falsely) of an overlapping copy in
  // "(" + string.
  return std::string("(").append(std::to_string(key[0])) + ", " + std::to_string(key[1]) +
         ", " + std::to_string(key[2]) + ")";
}

// Every voxel in one list and not the other must be explained by rounding.
void expectSameExceptWithinRounding(const TriMesh& mesh, const voxtest::Grid& grid,
                                    const std::vector<VoxelKey>& a,
                                    const std::vector<VoxelKey>& b, const char* what) {
  std::vector<VoxelKey> sortedA = a, sortedB = b;
  std::sort(sortedA.begin(), sortedA.end());
  std::sort(sortedB.begin(), sortedB.end());
  std::vector<VoxelKey> differ;
  std::set_symmetric_difference(sortedA.begin(), sortedA.end(), sortedB.begin(), sortedB.end(),
                                std::back_inserter(differ));
  int unexplained = 0;
  for (const VoxelKey& key : differ) {
    if (!voxtest::withinRounding(mesh, grid, key, Rounding::kBetweenPaths) &&
        ++unexplained <= 10) {
      const bool inA = std::binary_search(sortedA.begin(), sortedA.end(), key);
      ADD_FAILURE() << what << ": voxel " << describe(key) << " only in "
                    << (inA ? "the first" : "the second");
    }
  }
  EXPECT_EQ(unexplained, 0) << differ.size() << " differ in all, of " << sortedA.size();
  ::testing::Test::RecordProperty(std::string(what) + " differing", std::to_string(differ.size()));
}

class CrossCheck
    : public voxtest::GLTest,
      public ::testing::WithParamInterface<std::tuple<Shape, Resolution>> {};

TEST_P(CrossCheck, GpuAndCpuAgreeExceptWithinFloatRounding) {
  const auto& [shape, res] = GetParam();
  const voxtest::Grid grid = voxtest::gridFor(shape.mesh, res.x, res.y, res.z);
  MPointArray cpu, gpuFloat, gpuInteger;
  ASSERT_TRUE(voxtest::runVoxelize(Backend::kCpu, shape.mesh, res.x, res.y, res.z, cpu));
  ASSERT_TRUE(voxtest::runVoxelize(Backend::kGpuFloatLookup, shape.mesh, res.x, res.y, res.z,
                                   gpuFloat));
  ASSERT_TRUE(voxtest::runVoxelize(Backend::kGpuIntegerLookup, shape.mesh, res.x, res.y, res.z,
                                   gpuInteger));
  ASSERT_GT(cpu.length(), 0u);

  const std::vector<VoxelKey> cpuKeys = voxtest::voxelKeys(grid, cpu);
  const std::vector<VoxelKey> floatKeys = voxtest::voxelKeys(grid, gpuFloat);
  // The list's order: rows, then columns, then slices from the top.
  const auto rowMajor = [](const VoxelKey& p, const VoxelKey& q) {
    return std::tie(p[1], p[0], p[2]) < std::tie(q[1], q[0], q[2]);
  };
  EXPECT_TRUE(std::is_sorted(floatKeys.begin(), floatKeys.end(), rowMajor));
  EXPECT_TRUE(std::is_sorted(cpuKeys.begin(), cpuKeys.end(), rowMajor));

  expectSameExceptWithinRounding(shape.mesh, grid, floatKeys, cpuKeys, "GPU (float) vs CPU");
  expectSameExceptWithinRounding(shape.mesh, grid, voxtest::voxelKeys(grid, gpuInteger),
                                 cpuKeys, "GPU (integer) vs CPU");
}

INSTANTIATE_TEST_SUITE_P(Grids, CrossCheck,
                         ::testing::Combine(::testing::ValuesIn(shapes()),
                                            ::testing::Values(Resolution{2, 2, 4},
                                                              Resolution{4, 4, 8},
                                                              Resolution{32, 32, 32},
                                                              Resolution{37, 29, 53},
                                                              Resolution{128, 7, 100},
                                                              Resolution{128, 128, 128})));

class InsideTest
    : public voxtest::GLTest,
      public ::testing::WithParamInterface<std::tuple<Shape, Resolution, Backend>> {};

// Voxel (k, j, s) is there exactly when its tested point, the pixel centre at level
// maxZ - (s + 1) vz, lies inside the closed mesh as the pass sees it (vertices in single
// precision), by an inside test that shares no code with the pass.
TEST_P(InsideTest, VoxelsAreThoseWhoseTestedPointIsInside) {
  const auto& [shape, res, backend] = GetParam();
  const voxtest::Grid grid = voxtest::gridFor(shape.mesh, res.x, res.y, res.z);
  MPointArray voxels;
  ASSERT_TRUE(voxtest::runVoxelize(backend, shape.mesh, res.x, res.y, res.z, voxels));
  const std::vector<VoxelKey> keys = voxtest::voxelKeys(grid, voxels);
  const std::set<VoxelKey> present(keys.begin(), keys.end());
  EXPECT_EQ(present.size(), keys.size()) << "no voxel twice";

  const testmesh::ExactInside exact(voxtest::roundedToFloat(shape.mesh));
  int inside = 0, unexplained = 0;
  for (int j = 0; j < res.y; ++j) {
    for (int k = 0; k < res.x; ++k) {
      for (int s = 0; s + 1 < res.z; ++s) {
        const MPoint tested(grid.centreX(k), grid.centreY(j), grid.level(s));
        const testmesh::ExactInside::Side side = exact.side(tested);
        const bool isInside = side == testmesh::ExactInside::Side::kInside;
        inside += isInside;
        const VoxelKey key{k, j, s};
        if (side != testmesh::ExactInside::Side::kOnSurface &&
            isInside != (present.count(key) > 0) &&
            !voxtest::withinRounding(shape.mesh, grid, key, Rounding::kAgainstExact) &&
            ++unexplained <= 10) {
          ADD_FAILURE() << "voxel " << describe(key) << (isInside ? " missing" : " extra")
                        << ", its point " << exact.distanceToSurface(tested)
                        << " from the surface";
        }
      }
    }
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_GT(inside, 0) << "the grid must reach into the mesh";
}

INSTANTIATE_TEST_SUITE_P(ClosedMeshes, InsideTest,
                         ::testing::Combine(::testing::ValuesIn(shapes()),
                                            ::testing::Values(Resolution{4, 4, 8},
                                                              Resolution{32, 32, 32},
                                                              Resolution{37, 29, 53}),
                                            ::testing::ValuesIn(voxtest::kAllBackends)));

}  // namespace
