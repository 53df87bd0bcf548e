// The GPU pass against the CPU path, and both against an independent inside test, on curved
// closed meshes at several grids. Answers may differ only where they hang on rounding: a
// pixel centre within rounding of a triangle's edge, or a crossing within rounding of a
// tested level.

#include "VoxelizeTestSupport.h"

#include "voxelize/Voxelize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testmesh::TriMesh;
using voxtest::Backend;
using voxtest::VoxelKey;

struct Shape {
  const char* name;
  TriMesh mesh;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

std::vector<Shape> shapes() {
  // Off the origin, so that no grid line falls on a symmetry plane by construction.
  return {{"Sphere", testmesh::sphere(MPoint(0.1, -0.2, 0.3), 1.0, 24, 32)},
          {"Torus", testmesh::torus(MPoint(-0.3, 0.2, 0.1), 1.0, 0.4, 40, 20)}};
}

struct Resolution {
  int x, y, z;
};
void PrintTo(const Resolution& r, std::ostream* os) {
  *os << r.x << "x" << r.y << "x" << r.z;
}

std::string describe(const VoxelKey& key) {
  return "(" + std::to_string(key[0]) + ", " + std::to_string(key[1]) + ", " +
         std::to_string(key[2]) + ")";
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
    if (!voxtest::withinRounding(mesh, grid, key) && ++unexplained <= 10) {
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

TEST_P(CrossCheck, GpuAndCpuAgreeBitForBit) {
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
                                            ::testing::Values(Resolution{16, 16, 16},
                                                              Resolution{37, 29, 53},
                                                              Resolution{64, 64, 128},
                                                              Resolution{128, 7, 100},
                                                              Resolution{128, 128, 128})));

class InsideTest : public voxtest::GLTest,
                   public ::testing::WithParamInterface<std::tuple<Shape, Backend>> {};

// Voxel (k, j, s) is there exactly when its tested point, the pixel centre at level
// maxZ - (s + 1) vz, lies inside the closed mesh.
TEST_P(InsideTest, VoxelsAreThoseWhoseTestedPointIsInside) {
  const auto& [shape, backend] = GetParam();
  const Resolution res{24, 20, 28};
  const voxtest::Grid grid = voxtest::gridFor(shape.mesh, res.x, res.y, res.z);
  MPointArray voxels;
  ASSERT_TRUE(voxtest::runVoxelize(backend, shape.mesh, res.x, res.y, res.z, voxels));
  const std::vector<VoxelKey> keys = voxtest::voxelKeys(grid, voxels);
  const std::set<VoxelKey> present(keys.begin(), keys.end());
  EXPECT_EQ(present.size(), keys.size()) << "no voxel twice";

  const TriMesh rounded = voxtest::roundedToFloat(shape.mesh);
  int inside = 0, unexplained = 0;
  for (int j = 0; j < res.y; ++j) {
    for (int k = 0; k < res.x; ++k) {
      for (int s = 0; s + 1 < res.z; ++s) {
        const MPoint tested(grid.centreX(k), grid.centreY(j), grid.level(s));
        const bool isInside = testmesh::insideByParity(rounded, tested);
        inside += isInside;
        const VoxelKey key{k, j, s};
        if (isInside != (present.count(key) > 0) &&
            !voxtest::withinRounding(shape.mesh, grid, key) && ++unexplained <= 10) {
          ADD_FAILURE() << "voxel " << describe(key) << (isInside ? " missing" : " extra");
        }
      }
    }
  }
  EXPECT_EQ(unexplained, 0);
  EXPECT_GT(inside, 100) << "the grid must reach into the mesh";
}

INSTANTIATE_TEST_SUITE_P(ClosedMeshes, InsideTest,
                         ::testing::Combine(::testing::ValuesIn(shapes()),
                                            ::testing::ValuesIn(voxtest::kAllBackends)));

}  // namespace
