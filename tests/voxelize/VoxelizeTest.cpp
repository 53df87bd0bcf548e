// The voxelization pass and its CPU path: grid limits, the voxel list's corners and order,
// open and empty meshes, failures, and the OpenGL state the pass leaves.
//
// The unit cube at 2 x 2 x 4 cells, seen from above (pixel centres o, the top face's diagonal
// runs through two of them, so the fill rule must count each exactly once):
//
//   y=1 +-------+-------+
//       |     . |     o |      every centre: one fragment of the top face (depth 0,
//       |  o .  |   .   |      table entry 0) and one of the bottom face (depth 1, the last
//       +---.---+--.----+      entry, 3): bits 0, 1 and 2, the levels z = 0.75, 0.5, 0.25
//       |    o  |.      |
//       | .     o       |
//   y=0 +-------+-------+
//      x=0             x=1

#include "VoxelizeTestSupport.h"

#include "voxelize/PassState.h"
#include "voxelize/VoxelGrid.h"
#include "voxelize/Voxelize.h"

#include <maya/MFnMesh.h>

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testmesh::TriMesh;
using voxtest::Backend;

const MPoint kZero(0.0, 0.0, 0.0);
const MPoint kOne(1.0, 1.0, 1.0);

// The lines of `text` that contain `what`.
int linesWith(const std::string& text, const std::string& what) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(what) != std::string::npos;
  return count;
}

// Stderr without the CPU path's one-time notice.
std::string withoutCpuNotice(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line != "voxelize: no OpenGL context; computing the voxel list on the CPU") {
      kept += line + "\n";
    }
  }
  return kept;
}

MPointArray junk() { return MPointArray{MPoint(7, 7, 7), MPoint(8, 8, 8), MPoint(9, 9, 9)}; }

class VoxelizeTest : public voxtest::GLTest, public ::testing::WithParamInterface<Backend> {};

INSTANTIATE_TEST_SUITE_P(Backends, VoxelizeTest, ::testing::ValuesIn(voxtest::kAllBackends),
                         ::testing::PrintToStringParamName());

TEST_P(VoxelizeTest, UnitCubeGivesTwelveVoxelsCentredOnTheTestedLevels) {
  MPointArray voxels = junk();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(voxtest::runVoxelize(GetParam(), testmesh::box(kZero, kOne), 2, 2, 4, voxels));
  EXPECT_EQ(withoutCpuNotice(testing::internal::GetCapturedStderr()), "");

  struct Voxel {
    double x0, y0, z0, x1, y1, z1;
  };
  std::vector<Voxel> want;
  for (const auto& [k, j] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
    for (const auto& [z0, z1] : {std::pair{0.625, 0.875}, {0.375, 0.625}, {0.125, 0.375}}) {
      want.push_back({0.5 * k, 0.5 * j, z0, 0.5 * k + 0.5, 0.5 * j + 0.5, z1});
    }
  }
  ASSERT_EQ(voxels.length(), 24u);
  for (unsigned i = 0; i < 12; ++i) {
    const Voxel& v = want[i];
    EXPECT_EQ(voxels[2 * i], MPoint(v.x0, v.y0, v.z0, 1.0)) << "voxel " << i << " minimum";
    EXPECT_EQ(voxels[2 * i + 1], MPoint(v.x1, v.y1, v.z1, 1.0)) << "voxel " << i << " maximum";
  }
}

// The decode sizes the list from the masks: a fresh list allocates once, to its exact length,
// a list that already has the room keeps its storage, and one with too little grows once. The array's own size increment is
// left as it was.
TEST(DecodeSliceMasks, AllocatesOnceForAFreshListAndNotAtAllForAKeptOne) {
  const voxelization::VoxelGrid grid =
      voxelization::makeGrid(2, 1, 128, MBoundingBox(kZero, MPoint(2.0, 1.0, 128.0)));
  // Pixel 0: slices 0, 1 (word 3) and 127 (word 0); pixel 1: every slice of 32..63 (word 2).
  const std::uint32_t pixels[8] = {0x80000000u, 0u, 0u, 0x3u, 0u, 0u, 0xffffffffu, 0u};
  MPointArray fresh;
  fresh.setSizeIncrement(5);
  voxelization::decodeSliceMasks(grid, pixels, fresh);
  ASSERT_EQ(fresh.length(), 2u * 35u);
  EXPECT_EQ(fresh.items().capacity(), fresh.length());
  EXPECT_EQ(fresh.sizeIncrement(), 5u);
  // Slice order within a pixel: 0, 1, then 127; slice s is centred on z = 127 - s.
  EXPECT_EQ(fresh[0], MPoint(0.0, 0.0, 126.5));
  EXPECT_EQ(fresh[2], MPoint(0.0, 0.0, 125.5));
  EXPECT_EQ(fresh[4], MPoint(0.0, 0.0, -0.5));
  EXPECT_EQ(fresh[6], MPoint(1.0, 0.0, 94.5));

  MPointArray kept;
  kept.setLength(1000);
  const MPoint* storage = kept.items().data();
  voxelization::decodeSliceMasks(grid, pixels, kept);
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(kept.items().data(), storage);

  // A list with some room, too little, grows once by room for the whole list: by less (half
  // of it, say) a list with less room yet would grow twice, copying its points each time.
  MPointArray small;
  small.setLength(40);
  ASSERT_EQ(small.items().capacity(), 40u);
  voxelization::decodeSliceMasks(grid, pixels, small);
  EXPECT_EQ(small, fresh);
  EXPECT_EQ(small.items().capacity(), 40u + fresh.length());
}

// Faces seen edge on add nothing, and an open surface crossed once marks every level above
// the crossing: without its top the cube still has its bottom under every level; without
// its bottom, nothing lies under any level. A top made as a fan around a vertex that sits on
// a pixel centre must count that centre once.
TEST_P(VoxelizeTest, OpenBoxesAndFansFollowTheParityOfCrossingsBelow) {
  MPointArray closed, withoutTop, withoutBottom = junk(), fan;
  ASSERT_TRUE(voxtest::runVoxelize(GetParam(), testmesh::box(kZero, kOne), 2, 2, 4, closed));
  ASSERT_TRUE(voxtest::runVoxelize(GetParam(), testmesh::openBox(kZero, kOne, true, false), 2, 2,
                                   4, withoutTop));
  ASSERT_TRUE(voxtest::runVoxelize(GetParam(), testmesh::openBox(kZero, kOne, false, true), 2,
                                   2, 4, withoutBottom));
  EXPECT_EQ(closed.length(), 24u);
  EXPECT_EQ(withoutTop, closed);
  EXPECT_EQ(withoutBottom.length(), 0u);

  TriMesh fanTop = testmesh::openBox(kZero, kOne, true, false);
  const int c = static_cast<int>(fanTop.vertices.size());
  fanTop.vertices.emplace_back(0.25, 0.25, 1.0);  // the centre of pixel (0, 0)
  for (const auto& [a, b] : {std::pair{4, 5}, {5, 7}, {7, 6}, {6, 4}}) {
    fanTop.triangles.push_back({a, b, c});
  }
  ASSERT_TRUE(voxtest::runVoxelize(GetParam(), fanTop, 2, 2, 4, fan));
  EXPECT_EQ(fan, closed);
}

struct LimitCase {
  int request[3];
  int cells[3];
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << "(" << c.request[0] << ", " << c.request[1] << ", " << c.request[2] << ")";
}

class VoxelizeLimits : public voxtest::GLTest,
                       public ::testing::WithParamInterface<std::tuple<Backend, LimitCase>> {};

// A box is solid everywhere, so every pixel holds every bit but the last slice's: nx ny (nz-1)
// voxels of size W/nx x H/ny x D/nz, each axis limited to 1..128 on its own.
TEST_P(VoxelizeLimits, EachAxisIsLimitedToOneTo128) {
  const auto& [backend, c] = GetParam();
  const MPoint lo(-1.0, -2.0, -3.0), hi(1.0, 1.0, 2.0);
  MPointArray voxels = junk();
  ASSERT_TRUE(voxtest::runVoxelize(backend, testmesh::box(lo, hi), c.request[0], c.request[1],
                                   c.request[2], voxels));
  const int nx = c.cells[0], ny = c.cells[1], nz = c.cells[2];
  ASSERT_EQ(voxels.length(), 2u * static_cast<unsigned>(nx * ny * (nz - 1)));
  const float vx = 2.0f / static_cast<float>(nx), vy = 3.0f / static_cast<float>(ny),
              vz = 5.0f / static_cast<float>(nz);
  const voxtest::Grid grid = voxtest::gridFor(testmesh::box(lo, hi), nx, ny, nz);
  std::set<voxtest::VoxelKey> distinct;
  for (unsigned i = 0; i < voxels.length(); i += 2) {
    EXPECT_NEAR(voxels[i + 1].x - voxels[i].x, vx, 1e-6);
    EXPECT_NEAR(voxels[i + 1].y - voxels[i].y, vy, 1e-6);
    EXPECT_NEAR(voxels[i + 1].z - voxels[i].z, vz, 1e-6);
    EXPECT_GE(voxels[i].x, lo.x - 1e-9);
    EXPECT_LE(voxels[i + 1].x, hi.x + 1e-6);
  }
  for (const voxtest::VoxelKey& key : voxtest::voxelKeys(grid, voxels)) distinct.insert(key);
  EXPECT_EQ(distinct.size(), voxels.length() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, VoxelizeLimits,
    ::testing::Combine(::testing::ValuesIn(voxtest::kAllBackends),
                       ::testing::Values(LimitCase{{0, 2, 3}, {1, 2, 3}},
                                         LimitCase{{-5, 2, 3}, {1, 2, 3}},
                                         LimitCase{{1, 2, 3}, {1, 2, 3}},
                                         LimitCase{{128, 2, 3}, {128, 2, 3}},
                                         LimitCase{{129, 2, 3}, {128, 2, 3}},
                                         LimitCase{{1000, 2, 3}, {128, 2, 3}},
                                         LimitCase{{3, -5, 2}, {3, 1, 2}},
                                         LimitCase{{3, 129, 2}, {3, 128, 2}},
                                         LimitCase{{2, 3, 128}, {2, 3, 128}},
                                         LimitCase{{2, 3, 1000}, {2, 3, 128}},
                                         LimitCase{{2, 3, 1}, {2, 3, 1}},
                                         LimitCase{{2, 3, 0}, {2, 3, 1}},
                                         LimitCase{{2, 3, -5}, {2, 3, 1}})));

// Nothing to draw gives an empty list, not the list of an earlier evaluation.
TEST_P(VoxelizeTest, MeshesWithoutVerticesOrTrianglesGiveAnEmptyList) {
  MPointArray voxels = junk();
  MFnMesh noMesh;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(voxtest::runVoxelize(GetParam(), noMesh, 4, 4, 4, voxels));
  EXPECT_EQ(voxels.length(), 0u);

  TriMesh pointsOnly = testmesh::box(kZero, kOne);
  pointsOnly.triangles.clear();
  voxels = junk();
  EXPECT_TRUE(voxtest::runVoxelize(GetParam(), pointsOnly, 4, 4, 4, voxels));
  EXPECT_EQ(voxels.length(), 0u);
  EXPECT_EQ(withoutCpuNotice(testing::internal::GetCapturedStderr()), "")
      << "nothing to warn about, no OpenGL error from mapping an empty buffer";
}

struct FlatCase {
  const char* name;
  TriMesh mesh;
};
void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

std::vector<FlatCase> flatCases() {
  TriMesh wall;  // in the plane x = 0.5: no width
  wall.vertices = {{0.5, 0, 0}, {0.5, 1, 0}, {0.5, 1, 1}, {0.5, 0, 1}};
  wall.triangles = {{0, 1, 2}, {0, 2, 3}};
  TriMesh front = wall;  // in the plane y = 0: no height
  for (MPoint& p : front.vertices) p = MPoint(p.y, 0.0, p.z);
  TriMesh dot;  // one point, three times
  dot.vertices = {{1, 2, 3}};
  dot.triangles = {{0, 0, 0}};
  return {{"NoDepth", testmesh::sheet(1.0, 0.5)}, {"NoWidth", wall}, {"NoHeight", front},
          {"APoint", dot}};
}

class VoxelizeFlat : public voxtest::GLTest,
                     public ::testing::WithParamInterface<std::tuple<Backend, FlatCase>> {};

TEST_P(VoxelizeFlat, FlatBoxGivesAnEmptyListAndOneWarning) {
  const auto& [backend, c] = GetParam();
  MPointArray voxels = junk();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(voxtest::runVoxelize(backend, c.mesh, 8, 8, 8, voxels));
  const std::string said = withoutCpuNotice(testing::internal::GetCapturedStderr());
  EXPECT_EQ(voxels.length(), 0u);
  EXPECT_EQ(linesWith(said, "voxelize: the mesh's bounding box is flat (width "), 1) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(Boxes, VoxelizeFlat,
                         ::testing::Combine(::testing::ValuesIn(voxtest::kAllBackends),
                                            ::testing::ValuesIn(flatCases())));

// The CPU path says once per process that it runs. Run in a child process, which starts with
// nothing said.
TEST(VoxelizeCpuNotice, IsSaidOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host::initGL();
        host::releaseGLCurrent();
        MFnMesh cube(testmesh::toMeshData(testmesh::box(kZero, kOne)));
        MPointArray voxels;
        voxelize(cube, 2, 2, 4, voxels);
        voxelize(cube, 2, 2, 4, voxels);
        std::exit(voxels.length() == 24u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^voxelize: no OpenGL context; computing the voxel list on the CPU\n$");
}

// ---- The GPU pass only.

class VoxelizePassState : public voxtest::GLTest {};

TEST_F(VoxelizePassState, MappingFailureLeavesTheListAsItWas) {
  MFnMesh cube(testmesh::toMeshData(testmesh::box(kZero, kOne)));
  for (const voxelization::MapFailure which :
       {voxelization::MapFailure::kVertexBuffer, voxelization::MapFailure::kIndexBuffer}) {
    GLint projectionDepth = 0, modelviewDepth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projectionDepth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelviewDepth);
    MPointArray voxels = junk();
    voxelization::failBufferMapping(which);
    const bool result = voxelize(cube, 2, 2, 4, voxels);
    voxelization::failBufferMapping(voxelization::MapFailure::kNone);
    EXPECT_FALSE(result);
    EXPECT_EQ(voxels, junk());
    GLint depth = 0, framebuffer = -1;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, projectionDepth) << "nothing pushed";
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, modelviewDepth);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
  }
  MPointArray voxels;
  EXPECT_TRUE(voxelize(cube, 2, 2, 4, voxels)) << "the next pass runs as usual";
  EXPECT_EQ(voxels.length(), 24u);
}

void expectMatrix(GLenum which, const GLfloat (&want)[16]) {
  GLfloat m[16];
  glGetFloatv(which, m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], want[i]) << "element " << i;
}

GLint integer(GLenum what) {
  GLint value = -1;
  glGetIntegerv(what, &value);
  return value;
}

// What a pass leaves behind, from a state unlike the one it sets: lines for polygons, the
// depth test off, another texture unit active, matrices and viewport of the caller's.
TEST_F(VoxelizePassState, LeavesTheDocumentedStateAndFillsWhateverThePolygonMode) {
  glPolygonMode(GL_FRONT, GL_LINE);
  glPolygonMode(GL_BACK, GL_POINT);
  glDisable(GL_DEPTH_TEST);
  glActiveTexture(GL_TEXTURE2);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glLogicOp(GL_COPY);
  glViewport(3, 4, 50, 60);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-2.0, 3.0, -4.0, 5.0, -6.0, 7.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1.0f, 2.0f, 3.0f);
  glMatrixMode(GL_TEXTURE);
  GLfloat projection[16], modelview[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);

  MFnMesh cube(testmesh::toMeshData(testmesh::box(kZero, kOne)));
  MPointArray voxels;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(voxelize(cube, 2, 2, 4, voxels));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no OpenGL error on the way";
  EXPECT_EQ(voxels.length(), 24u) << "filled triangles although the caller draws lines";

  GLint polygonMode[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  EXPECT_EQ(polygonMode[0], GL_LINE);
  EXPECT_EQ(polygonMode[1], GL_POINT);
  expectMatrix(GL_PROJECTION_MATRIX, projection);
  expectMatrix(GL_MODELVIEW_MATRIX, modelview);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{3, 4, 50, 60}));
  EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_LOGIC_OP));
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_EQ(integer(GL_LOGIC_OP_MODE), GL_XOR);
  GLfloat clear[4] = {-1, -1, -1, -1};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), (std::vector<GLfloat>{0, 0, 0, 0}));
  EXPECT_EQ(integer(GL_CLAMP_VERTEX_COLOR_ARB), GL_FALSE);
  EXPECT_EQ(integer(GL_CLAMP_FRAGMENT_COLOR_ARB), GL_FALSE);
  EXPECT_EQ(integer(GL_CLAMP_READ_COLOR_ARB), GL_FALSE);
  EXPECT_EQ(integer(GL_PACK_ALIGNMENT), 1);
  EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
  EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_1D), 0);
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0);
  EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(integer(GL_RENDERBUFFER_BINDING), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// ---- State a caller leaves on: a host's viewport draws with back faces culled, a scissor
// box, masks and clip planes, and may have pixel buffers bound. Each case sets one such state,
// runs the pass on the unit cube at 4 x 4 x 8 cells (112 voxels) and on a box whose bottom
// face rounds past the far plane, and expects the list of a pass from the default state and
// the caller's state back afterwards.

// Faces on the top and bottom of the box survive the projection's rounding both ways: with
// depth clamping, and on a context without it, where the near and far planes are moved out.
TEST_F(VoxelizePassState, FacesOnTheNearAndFarPlanesCountWithOrWithoutDepthClamping) {
  for (const auto& [lo, hi] : {std::pair{MPoint(0, 0, -3.5), MPoint(1, 1, 2.5)},
                               std::pair{MPoint(0, 0, 0.3), MPoint(1, 1, 7.1)}}) {
    MFnMesh box(testmesh::toMeshData(testmesh::box(lo, hi)));
    for (const bool clamp : {true, false}) {
      voxelization::pretendNoDepthClamp(!clamp);
      MPointArray voxels;
      EXPECT_TRUE(voxelize(box, 4, 4, 8, voxels));
      voxelization::pretendNoDepthClamp(false);
      EXPECT_EQ(voxels.length(), 2u * 112u) << lo.z << " to " << hi.z << ", clamped " << clamp;
      EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP)) << "the caller's setting back";
    }
  }
}

class VoxelizeCallerState : public voxtest::GLTest,
                            public ::testing::WithParamInterface<voxtest::CallerState> {};

INSTANTIATE_TEST_SUITE_P(States, VoxelizeCallerState, ::testing::ValuesIn(voxtest::callerStates()),
                         ::testing::PrintToStringParamName());

TEST_P(VoxelizeCallerState, GivesTheSameVoxelsAndLeavesTheStateAsItWas) {
  struct Case {
    TriMesh mesh;
    unsigned int voxelPoints;
  };
  const Case cases[] = {{testmesh::box(kZero, kOne), 2u * 112u},
                        {testmesh::box(MPoint(0, 0, -3.5), MPoint(1, 1, 2.5)), 2u * 112u}};
  for (const Case& c : cases) {
    MFnMesh mesh(testmesh::toMeshData(c.mesh));
    MPointArray expected;
    ASSERT_TRUE(voxelize(mesh, 4, 4, 8, expected));
    ASSERT_EQ(expected.length(), c.voxelPoints) << "from the default state";

    GetParam().set();
    const std::vector<int> before = voxtest::callerState();
    MPointArray voxels;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(voxelize(mesh, 4, 4, 8, voxels));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no OpenGL error on the way";
    EXPECT_EQ(voxels, expected);
    EXPECT_EQ(voxtest::callerState(), before);
    GetParam().undo();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
