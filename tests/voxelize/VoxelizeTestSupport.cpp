/*
 * Runs the voxelization through a chosen backend, judges whether rounding can account for a voxel,
 * and supplies OpenGL states for testing that a pass is not disturbed by its caller. For the
 * rounding check, gridFor takes the box and cell sizes from a mesh, voxelKeys turns a voxel list
 * into integer cells on that grid, and withinRounding looks for a triangle close enough to one
 * such cell. For the state check, a CallerState is set, callerState is read before and after the
 * pass, and the state is undone. The OpenGL helpers need a current context, which the CPU path
 * drops and then makes current again.
 */
#include "VoxelizeTestSupport.h"

#include "voxelize/DepthProgram.h"
#include "voxelize/Voxelize.h"

#include <EGL/egl.h>
#include <GL/glew.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <limits>

namespace voxtest {

// The text also becomes part of the test names through PrintToStringParamName, so it may hold only
// letters, digits and underscores.
void PrintTo(Backend backend, std::ostream* os) {
  switch (backend) {
    case Backend::kGpuFloatLookup: *os << "GpuFloatLookup"; return;
    case Backend::kGpuIntegerLookup: *os << "GpuIntegerLookup"; return;
    case Backend::kCpu: *os << "Cpu"; return;
  }
}

// The result is kept in a variable rather than returned from the case, because the program
// override or the released context has to be put back before the next test runs.
bool runVoxelize(Backend backend, MFnMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels) {
  using voxelization::DepthProgramKind;
  bool result = false;
  switch (backend) {
    case Backend::kGpuFloatLookup:
    case Backend::kGpuIntegerLookup:
      // Forces the lookup kind for this one call; std::nullopt below removes the override again.
      voxelization::overrideDepthProgramKind(backend == Backend::kGpuFloatLookup
                                                 ? DepthProgramKind::kFloatLookup
                                                 : DepthProgramKind::kIntegerLookup);
      result = voxelize(mesh, resX, resY, resZ, voxels);
      voxelization::overrideDepthProgramKind(std::nullopt);
      break;
    case Backend::kCpu:
      host::releaseGLCurrent();
      // With a context still current the pass would run on the GPU, and the CPU case would test
      // the wrong path without notice.
      EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
      result = voxelize(mesh, resX, resY, resZ, voxels);
      host::makeGLCurrent();
      break;
  }
  return result;
}

// Builds a mesh that lives only for this call; only the voxel list outlasts it.
bool runVoxelize(Backend backend, const testmesh::TriMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels) {
  MFnMesh fn(testmesh::toMeshData(mesh));
  return runVoxelize(backend, fn, resX, resY, resZ, voxels);
}

// Sends each coordinate through single precision and back, so 0.1 becomes about 0.1000000015.
// Triangles are copied unchanged and their indices still fit.
testmesh::TriMesh roundedToFloat(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh rounded = mesh;
  const auto round = [](double x) { return static_cast<double>(static_cast<float>(x)); };
  for (MPoint& p : rounded.vertices) {
    p = MPoint(round(p.x), round(p.y), round(p.z));
  }
  return rounded;
}

// Takes the box over all vertices, including those no triangle uses. The counts are used as given,
// so pass them already limited to the range the pass allows, and never zero. The unit cube at 2 x
// 2 x 4 gives cells of 0.5 x 0.5 x 0.25.
Grid gridFor(const testmesh::TriMesh& mesh, int nx, int ny, int nz) {
  Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // An inverted box, so that the first vertex sets both ends of each axis.
  g.minX = g.minY = g.minZ = inf;
  g.maxX = g.maxY = g.maxZ = -inf;
  for (const MPoint& p : roundedToFloat(mesh).vertices) {
    g.minX = std::min(g.minX, p.x);
    g.minY = std::min(g.minY, p.y);
    g.minZ = std::min(g.minZ, p.z);
    g.maxX = std::max(g.maxX, p.x);
    g.maxY = std::max(g.maxY, p.y);
    g.maxZ = std::max(g.maxZ, p.z);
  }
  // The extent is subtracted in double, and only then rounded and divided in single precision.
  // withinRounding divides in double instead.
  g.vx = static_cast<float>(g.maxX - g.minX) / static_cast<float>(nx);
  g.vy = static_cast<float>(g.maxY - g.minY) / static_cast<float>(ny);
  g.vz = static_cast<float>(g.maxZ - g.minZ) / static_cast<float>(nz);
  return g;
}

// Reads the points in pairs, minimum then maximum; a last point without a partner is skipped.
// Rounding to the nearest integer absorbs the small errors in the corners.
std::vector<VoxelKey> voxelKeys(const Grid& grid, const MPointArray& voxels) {
  std::vector<VoxelKey> keys;
  for (unsigned i = 0; i + 1 < voxels.length(); i += 2) {
    const MPoint& lo = voxels[i];
    const MPoint& hi = voxels[i + 1];
    const double zMiddle = (lo.z + hi.z) / 2.0;  // the tested level
    // Slices count down from the top, and slice 0 is tested one cell below it. In the unit cube at
    // four slices, a voxel from z = 0.625 to 0.875 has its middle at 0.75, so (1 - 0.75) / 0.25 -
    // 1 = 0.
    keys.push_back({static_cast<int>(std::lround((lo.x - grid.minX) / static_cast<double>(grid.vx))),
                    static_cast<int>(std::lround((lo.y - grid.minY) / static_cast<double>(grid.vy))),
                    static_cast<int>(std::lround((grid.maxZ - zMiddle) / static_cast<double>(grid.vz))) - 1});
  }
  return keys;
}

// True as soon as one triangle, moved within the tolerances, could pass through the voxel's tested
// level at its pixel centre. Works in pixels for x and y and in 0 (top) to 1 (bottom) for depth.
// The box must have an extent on every axis, since all three are divisors.
bool withinRounding(const testmesh::TriMesh& mesh, const Grid& grid, const VoxelKey& key,
                    Rounding rounding) {
  constexpr double kFloatStep = 0x1p-24;  // half an ulp of 1 in single precision
  constexpr double kSteps = 16.0;         // "a few": the GPU chains a handful of operations
  constexpr double kSubpixel = 1.0 / 256.0;
  const double pixelX = (grid.maxX - grid.minX) / grid.nx;
  const double pixelY = (grid.maxY - grid.minY) / grid.ny;
  const double depthRange = grid.maxZ - grid.minZ;
  // Float steps of a window position, in pixels: the projection works on the box's absolute
  // coordinates, so a box far from the origin rounds more.
  const double positionSteps =
      kSteps * kFloatStep *
      std::max(grid.nx * (std::abs(grid.minX) + std::abs(grid.maxX)) / (grid.maxX - grid.minX),
               grid.ny * (std::abs(grid.minY) + std::abs(grid.maxY)) / (grid.maxY - grid.minY));
  // Float steps of a normalised depth: eye distance from the top face, over the box's depth.
  const double depthSteps =
      kSteps * kFloatStep * (1.0 + (std::abs(grid.minZ) + std::abs(grid.maxZ)) / depthRange);

  const double cx = key[0] + 0.5, cy = key[1] + 0.5;
  // The inverse of the slice number in voxelKeys: slice 0 of 4 is tested at depth 0.25.
  const double level = static_cast<double>(key[2] + 1) / grid.nz;
  const testmesh::TriMesh rounded = roundedToFloat(mesh);
  // Whether a vertex's snapped position could come out one subpixel apart on the two paths.
  const auto ambiguousSnap = [&](double windowCoordinate) {
    // A coordinate is in doubt when it lies about halfway between two subpixels. 0.25 is exactly
    // 64 subpixels and so clear, while 64.5 subpixels could snap to 64 or 65.
    const double subpixels = windowCoordinate / kSubpixel;
    const double fromBoundary = std::abs(subpixels - std::floor(subpixels) - 0.5);
    return fromBoundary <= positionSteps / kSubpixel + 1e-9;
  };
  for (const auto& t : rounded.triangles) {
    double x[3], y[3], d[3];
    bool ambiguous[3];
    for (int c = 0; c < 3; ++c) {
      const MPoint& p = rounded.vertices[static_cast<std::size_t>(t[static_cast<std::size_t>(c)])];
      x[c] = (p.x - grid.minX) / pixelX;
      y[c] = (p.y - grid.minY) / pixelY;
      d[c] = (grid.maxZ - p.z) / depthRange;
      ambiguous[c] = ambiguousSnap(x[c]) || ambiguousSnap(y[c]);
    }
    // How far each edge may move, and whether the centre lies within that of it.
    bool coverageUncertain = false;
    double nearestEdge = std::numeric_limits<double>::infinity();
    for (int e = 0; e < 3; ++e) {
      // Edge e lies opposite corner e, the same numbering the weights w use below.
      const int a = (e + 1) % 3, b = (e + 2) % 3;
      // Against an exact reference every edge may be off by a subpixel; otherwise only an edge
      // with an end in doubt may move.
      const double margin = rounding == Rounding::kAgainstExact || ambiguous[a] || ambiguous[b]
                                ? kSubpixel
                                : 0.0;
      const double ex = x[b] - x[a], ey = y[b] - y[a];
      const double length2 = ex * ex + ey * ey;
      // Clamping measures to the segment, not to its endless line. An edge of no length counts as
      // its one point.
      const double along =
          length2 > 0.0 ? std::clamp(((cx - x[a]) * ex + (cy - y[a]) * ey) / length2, 0.0, 1.0)
                        : 0.0;
      const double distance = std::hypot(cx - (x[a] + along * ex), cy - (y[a] + along * ey));
      nearestEdge = std::min(nearestEdge, distance);
      // Without the test for a positive margin, a centre exactly on a fixed edge would count as
      // uncertain, at distance 0.
      if (margin > 0.0 && distance <= margin) coverageUncertain = true;
    }
    // Twice the signed area. The weights below divide by it, so its sign cancels and either
    // winding gives positive weights inside.
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (std::abs(area) < 1e-12) {
      // Seen edge on: once snapped it may become a sliver over the centre (where a vertex may
      // snap either way), anywhere in its depth range.
      if (coverageUncertain && level >= *std::min_element(d, d + 3) - depthSteps &&
          level <= *std::max_element(d, d + 3) + depthSteps) {
        return true;
      }
      continue;
    }
    double w[3];
    for (int e = 0; e < 3; ++e) {
      const int a = (e + 1) % 3, b = (e + 2) % 3;
      w[e] = ((x[b] - x[a]) * (cy - y[a]) - (y[b] - y[a]) * (cx - x[a])) / area;
    }
    // Edges are inclusive, so a centre on a shared edge is checked against both triangles. That
    // does no harm, as one match is enough.
    const bool covers = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
    if (!covers && !coverageUncertain) continue;
    // The plane's depth at the centre, and how much a shift of the triangle moves it.
    const double gradX = ((d[1] - d[0]) * (y[2] - y[0]) - (d[2] - d[0]) * (y[1] - y[0])) / area;
    const double gradY = ((d[2] - d[0]) * (x[1] - x[0]) - (d[1] - d[0]) * (x[2] - x[0])) / area;
    // Bounds the change in depth for a shift of up to one pixel along both axes. A horizontal
    // triangle has slope 0, which leaves only depthSteps as tolerance.
    const double slope = std::abs(gradX) + std::abs(gradY);
    // A centre just outside the triangle gets its depth by extending the plane, so the tolerance
    // also covers the way back to the nearest edge.
    const double shift = positionSteps + (coverageUncertain ? kSubpixel + nearestEdge : 0.0);
    const double depth = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
    if (std::abs(depth - level) <= depthSteps + slope * shift) return true;
  }
  return false;
}

namespace {

// The -1 stays if OpenGL rejects the query, which keeps a failed read apart from a real 0.
GLint integer(GLenum what) {
  GLint value = -1;
  glGetIntegerv(what, &value);
  return value;
}

}  // namespace

// Flattens the state into one list whose meaning lies in the order alone, so compare only lists
// taken in the same context.
std::vector<int> callerState() {
  std::vector<int> state;
  // A pass leaves GL_DEPTH_TEST on even if it was off before. Lists from before and after
  // therefore match only if the depth test was already on, for instance from an earlier pass.
  for (const GLenum capability : std::initializer_list<GLenum>{GL_CULL_FACE, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_ALPHA_TEST, GL_POLYGON_STIPPLE,
        GL_POLYGON_SMOOTH, GL_RASTERIZER_DISCARD, GL_PRIMITIVE_RESTART,
        GL_PRIMITIVE_RESTART_FIXED_INDEX, GL_DEPTH_CLAMP, GL_TEXTURE_1D, GL_TEXTURE_2D,
        GL_COLOR_LOGIC_OP, GL_DEPTH_TEST, GL_BLEND}) {
    state.push_back(glIsEnabled(capability));
  }
  for (GLint i = 0; i < integer(GL_MAX_CLIP_PLANES); ++i)
    state.push_back(glIsEnabled(GL_CLIP_PLANE0 + static_cast<GLenum>(i)));
  // The write mask is kept per draw buffer, so reading only the first would miss a mask changed on
  // another.
  for (GLuint i = 0; i < static_cast<GLuint>(integer(GL_MAX_DRAW_BUFFERS)); ++i) {
    GLboolean mask[4] = {};
    glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask);
    state.insert(state.end(), mask, mask + 4);
  }
  GLint values[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, values);
  state.insert(state.end(), values, values + 4);
  glGetIntegerv(GL_POLYGON_MODE, values);
  // The polygon mode fills two values, front and back; the other two still hold the scissor box's
  // size.
  state.insert(state.end(), values, values + 2);
  for (const GLenum value : std::initializer_list<GLenum>{GL_CULL_FACE_MODE, GL_PRIMITIVE_RESTART_INDEX, GL_PIXEL_PACK_BUFFER_BINDING,
        GL_PIXEL_UNPACK_BUFFER_BINDING, GL_UNPACK_SWAP_BYTES, GL_UNPACK_ROW_LENGTH,
        GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT, GL_PACK_SWAP_BYTES,
        GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS}) {
    state.push_back(integer(value));
  }
  return state;
}


namespace {

// Holds a single buffer, so a state that binds one must be undone before another such state is
// set.
GLuint gBuffer = 0;
// While a buffer is bound to a pixel target, OpenGL takes the pointer of a pixel transfer as an
// offset into that buffer, which is what a pass has to guard against.
void bindBuffer(GLenum target) {
  glGenBuffers(1, &gBuffer);
  glBindBuffer(target, gBuffer);
  glBufferData(target, 16, nullptr, GL_STREAM_DRAW);
}
void unbindBuffer(GLenum target) {
  glBindBuffer(target, 0);
  glDeleteBuffers(1, &gBuffer);
}
const GLubyte kNoStipple[128] = {};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. An undo
// switches the feature off but may leave values that then have no effect, such as the scissor box
// or the clip plane's equation.
const std::vector<CallerState>& callerStates() {
  static const std::vector<CallerState> states = {
    {"BackFacesCulled", [] { glEnable(GL_CULL_FACE); glCullFace(GL_BACK); },
     [] { glDisable(GL_CULL_FACE); }},
    {"AllFacesCulled", [] { glEnable(GL_CULL_FACE); glCullFace(GL_FRONT_AND_BACK); },
     [] { glDisable(GL_CULL_FACE); glCullFace(GL_BACK); }},
    {"OnePixelScissor", [] { glEnable(GL_SCISSOR_TEST); glScissor(0, 0, 1, 1); },
     [] { glDisable(GL_SCISSOR_TEST); }},
    {"ColourWritesOff", [] { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); },
     [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }},
    {"AlphaWritesOff", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
     [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }},
    {"ClipPlane",
     [] {
       const GLdouble plane[4] = {1.0, 0.0, 0.0, 0.0};  // keeps x >= 0 in eye space
       // OpenGL transforms the plane by the inverse of the modelview matrix current at this call,
       // so the coefficients are in eye space only while that matrix is the identity.
       glClipPlane(GL_CLIP_PLANE0, plane);
       glEnable(GL_CLIP_PLANE0);
     },
     [] { glDisable(GL_CLIP_PLANE0); }},
    {"RasterizerDiscard", [] { glEnable(GL_RASTERIZER_DISCARD); },
     [] { glDisable(GL_RASTERIZER_DISCARD); }},
    {"EmptyPolygonStipple", [] { glPolygonStipple(kNoStipple); glEnable(GL_POLYGON_STIPPLE); },
     [] { glDisable(GL_POLYGON_STIPPLE); }},
    {"PolygonSmooth", [] { glEnable(GL_POLYGON_SMOOTH); }, [] { glDisable(GL_POLYGON_SMOOTH); }},
    {"AlphaTestNever", [] { glAlphaFunc(GL_NEVER, 0.0f); glEnable(GL_ALPHA_TEST); },
     [] { glDisable(GL_ALPHA_TEST); glAlphaFunc(GL_ALWAYS, 0.0f); }},
    {"StencilTestNever", [] { glStencilFunc(GL_NEVER, 0, 0xff); glEnable(GL_STENCIL_TEST); },
     [] { glDisable(GL_STENCIL_TEST); glStencilFunc(GL_ALWAYS, 0, 0xff); }},
    {"PrimitiveRestartAtVertexZero",
     [] { glPrimitiveRestartIndex(0); glEnable(GL_PRIMITIVE_RESTART); },
     [] { glDisable(GL_PRIMITIVE_RESTART); }},
    {"PolygonsAsLines", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
     [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
    {"UnpackBufferBound", [] { bindBuffer(GL_PIXEL_UNPACK_BUFFER); },
     [] { unbindBuffer(GL_PIXEL_UNPACK_BUFFER); }},
    {"UnpackSkipAndSwap",
     [] { glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3); glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE); },
     [] { glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0); glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE); }},
    {"PackBufferBound", [] { bindBuffer(GL_PIXEL_PACK_BUFFER); },
     [] { unbindBuffer(GL_PIXEL_PACK_BUFFER); }},
    {"PackRowLengthAndSkip",
     [] { glPixelStorei(GL_PACK_ROW_LENGTH, 9); glPixelStorei(GL_PACK_SKIP_ROWS, 2); },
     [] { glPixelStorei(GL_PACK_ROW_LENGTH, 0); glPixelStorei(GL_PACK_SKIP_ROWS, 0); }},
};
  return states;
}

}  // namespace voxtest
