// The GPU pass where single precision cannot hold the grid: boxes far from the origin for
// their size, tiny and huge ones. There the pass hands the mesh to the CPU path with one line
// on stderr, so that both give the same list; ordinary meshes stay on the GPU.
//
// A unit cube at 10^7, seen at 16 cells along x: the camera sits on the box's centre
// 10^7 + 0.5, which single precision rounds to 10^7, so the projected cube moves by half its
// width and half the cells of every row fall off the target (960 of 3,840 voxels).

#include "VoxelizeTestSupport.h"

#include "voxelize/VoxelGrid.h"
#include "voxelize/Voxelize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testmesh::TriMesh;
using voxtest::Backend;

TriMesh cube(double lo, double side) {
  return testmesh::box(MPoint(lo, lo, lo), MPoint(lo + side, lo + side, lo + side));
}

struct Placement {
  const char* name;
  TriMesh mesh;
  int cells;
  bool onGpu;  // whether single precision holds the grid
};
void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

std::vector<Placement> placements() {
  return {
      // The mesh's own cases, at the grids they were seen at.
      {"UnitCubeAt1e7", cube(1e7, 1.0), 16, false},
      {"TenUnitCubeAt1e8", cube(1e8, 10.0), 16, false},  // 8 units wide in single precision
      {"CubeOfSide1e-25", cube(0.0, 1e-25), 16, false},
      {"CubeOfSide1e-30At1e-30", cube(1e-30, 1e-30), 16, false},
      {"CubeOfSide1e22", cube(0.0, 1e22), 16, false},
      // Rounding that moves single voxels rather than whole rows.
      {"SphereAt1e5", testmesh::sphere(MPoint(1e5 + 0.1, 1e5 - 0.2, 1e5 + 0.3), 1.0, 24, 32),
       128, false},
      // Ordinary meshes, and the far and small ones single precision still holds.
      {"UnitCube", cube(0.0, 1.0), 128, true},
      {"SphereAt300", testmesh::sphere(MPoint(300.1, -299.8, 300.3), 1.0, 24, 32), 128, true},
      {"UnitCubeAt1000At16Cells", cube(1000.0, 1.0), 16, true},
      {"CubeOfSide1e-15", cube(-5e-16, 1e-15), 128, true},
      {"CubeOfSide1e15", cube(-5e14, 1e15), 128, true},
  };
}

class SinglePrecision : public voxtest::GLTest,
                        public ::testing::WithParamInterface<std::tuple<Placement, Backend>> {
};

// The GPU's list is the CPU's, voxel for voxel; a cube is solid at every tested level.
TEST_P(SinglePrecision, GpuGivesTheCpuListAndSaysWhereItComputesOnTheCpu) {
  const auto& [p, backend] = GetParam();
  if (backend == Backend::kCpu) GTEST_SKIP() << "the reference";
  const int n = p.cells;
  MPointArray cpu, gpu;
  ASSERT_TRUE(voxtest::runVoxelize(Backend::kCpu, p.mesh, n, n, n, cpu));
  voxelization::PassTimings timings;
  voxelization::recordPassTimings(&timings);
  testing::internal::CaptureStderr();
  const bool ran = voxtest::runVoxelize(backend, p.mesh, n, n, n, gpu);
  const std::string said = testing::internal::GetCapturedStderr();
  voxelization::recordPassTimings(nullptr);
  ASSERT_TRUE(ran);

  ASSERT_EQ(gpu.length(), cpu.length());
  for (unsigned i = 0; i < cpu.length(); ++i) {
    ASSERT_EQ(gpu[i], cpu[i]) << "corner " << i << " of " << cpu.length();
  }
  if (p.mesh.vertices.size() == 8) {
    EXPECT_EQ(cpu.length(), 2u * static_cast<unsigned>(n * n * (n - 1))) << "a solid cube";
  }
  EXPECT_EQ(timings.passes, p.onGpu ? 1 : 0);
  if (p.onGpu) {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_EQ(said.find("voxelize: single precision cannot hold " + std::to_string(n) + " x " +
                        std::to_string(n) + " x " + std::to_string(n) +
                        " cells over the mesh's bounding box ("),
              0u)
        << said;
    EXPECT_NE(said.find("; computing the voxel list on the CPU\n"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, SinglePrecision,
                         ::testing::Combine(::testing::ValuesIn(placements()),
                                            ::testing::Values(Backend::kGpuFloatLookup,
                                                              Backend::kGpuIntegerLookup)));

// The bounds themselves: the largest coordinate times the cells against the extent times 2^16
// on each axis, and extents of 2^-60 to 2^60.
TEST(SinglePrecisionBounds, HoldAtTheBoundAndNotPastIt) {
  const auto box = [](MPoint lo, MPoint hi) { return MBoundingBox(lo, hi); };
  const double tiny = std::ldexp(1.0, -60), huge = std::ldexp(1.0, 60);
  const struct {
    const char* name;
    MBoundingBox box;
    int nx, ny, nz;
    bool holds;
  } cases[] = {
      {"unit", box({0, 0, 0}, {1, 1, 1}), 128, 128, 128, true},
      {"x at 512 times its cells", box({511, 0, 0}, {512, 1, 1}), 128, 128, 128, true},
      {"x past it", box({512, 0, 0}, {513, 1, 1}), 128, 128, 128, false},
      {"fewer cells along x", box({512, 0, 0}, {513, 1, 1}), 127, 128, 128, true},
      {"y past it", box({0, -513, 0}, {1, -512, 1}), 128, 128, 128, false},
      {"z past it", box({0, 0, 512}, {1, 1, 513}), 128, 128, 128, false},
      {"z with one cell", box({0, 0, 65535}, {1, 1, 65536}), 128, 128, 1, true},
      {"extent 2^-60", box({0, 0, 0}, {tiny, tiny, tiny}), 128, 128, 128, true},
      {"depth below 2^-60", box({0, 0, 0}, {1, 1, tiny / 2}), 1, 1, 1, false},
      {"width below 2^-60", box({0, 0, 0}, {tiny / 2, 1, 1}), 1, 1, 1, false},
      {"extent 2^60", box({0, 0, 0}, {huge, huge, huge}), 128, 128, 128, true},
      {"height above 2^60", box({0, 0, 0}, {1, 2 * huge, 1}), 1, 1, 1, false},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const bool shortOf = voxelization::reportSinglePrecisionShort(c.box, c.nx, c.ny, c.nz);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!shortOf, c.holds) << c.name;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.holds ? 0 : 1) << c.name << said;
  }
}

}  // namespace
