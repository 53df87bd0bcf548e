#pragma once
// Shared pieces of the voxelization tests: the OpenGL fixture, the ways of running the pass,
// and the grid arithmetic a test needs to name voxels and tested points on its own.

#include "TestMeshes.h"

#include <host/GLContext.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace voxtest {

// Tests that need the host's OpenGL context. The machine and CI have a headless one; a test
// that finds none fails.
class GLTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { host::initGL(); }
  void SetUp() override {
    ASSERT_TRUE(host::glAvailable()) << "no OpenGL context: " << host::glDescription();
    host::makeGLCurrent();
  }
};

// How a case runs the pass: on the GPU with either depth program variant, or on the CPU (the
// host's context released, so voxelize takes its CPU path itself).
enum class Backend { kGpuFloatLookup, kGpuIntegerLookup, kCpu };
void PrintTo(Backend backend, std::ostream* os);
inline const Backend kAllBackends[] = {Backend::kGpuFloatLookup, Backend::kGpuIntegerLookup,
                                       Backend::kCpu};

// Runs voxelize on `mesh` through `backend`. The context is current again afterwards.
bool runVoxelize(Backend backend, MFnMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels);
bool runVoxelize(Backend backend, const testmesh::TriMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels);

// The grid as the pass builds it: the box of the vertices rounded to single precision, cell
// sizes in single precision.
struct Grid {
  int nx = 1, ny = 1, nz = 1;
  double minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;
  float vx = 0, vy = 0, vz = 0;
  double centreX(int k) const { return minX + (k + 0.5) * (maxX - minX) / nx; }
  double centreY(int j) const { return minY + (j + 0.5) * (maxY - minY) / ny; }
  // The level bit s tests.
  double level(int s) const { return maxZ - (s + 1) * (maxZ - minZ) / nz; }
};
Grid gridFor(const testmesh::TriMesh& mesh, int nx, int ny, int nz);

// Voxel (k, j, s), named from its corners.
using VoxelKey = std::array<int, 3>;
std::vector<VoxelKey> voxelKeys(const Grid& grid, const MPointArray& voxels);

// What may move the answer for bit s of pixel (k, j), whose tested point is the pixel's centre
// at the level maxZ - (s + 1) vz.
//
// Both rasterizers snap vertices to 1/256 pixel and take the depth of a covered centre from
// the triangle's plane. Against each other they differ only where their arithmetic does: a
// vertex whose window position lies within a few float steps of a snapping boundary (then an
// edge through it may move by one subpixel), or a crossing of the centre's line within a few
// float steps of the tested level (the GPU works in single precision, relative to the box's
// coordinates and the slope of the triangle). Against the exact surface, the snap itself also
// moves every edge by up to half a subpixel.
enum class Rounding { kBetweenPaths, kAgainstExact };
bool withinRounding(const testmesh::TriMesh& mesh, const Grid& grid, const VoxelKey& key,
                    Rounding rounding);

// The mesh with every vertex rounded to single precision, as the pass sees it.
testmesh::TriMesh roundedToFloat(const testmesh::TriMesh& mesh);

// State a caller may leave on that would drop fragments or move the bytes of pixel transfers
// (a host's viewport culls, scissors, masks and clips), one case each: `set` puts it on, `undo`
// puts the default back.
struct CallerState {
  const char* name;
  void (*set)();
  void (*undo)();
};
inline void PrintTo(const CallerState& c, std::ostream* os) { *os << c.name; }
const std::vector<CallerState>& callerStates();
// Everything those cases touch, and what the pass and its probe turn on for their own draws
// (texturing, logic op, depth test, blending), as one comparable record.
std::vector<int> callerState();

}  // namespace voxtest
