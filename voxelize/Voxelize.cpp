// The voxelization pass: depth-sliced solid voxelization of a closed mesh in one draw, with
// per-pixel slice bitmasks folded by an XOR logic operation (Eisemann and Decoret, "Single-Pass
// GPU Solid Voxelization for Real-Time Applications", 2008).

#include "voxelize/Voxelize.h"

#include "voxelize/CpuVoxelize.h"
#include "voxelize/DepthProgram.h"
#include "voxelize/GLError.h"
#include "voxelize/PassState.h"
#include "voxelize/SliceMasks.h"
#include "voxelize/VoxelGrid.h"

#include <host/GLContext.h>

#include <maya/MBoundingBox.h>
#include <maya/MFloatPointArray.h>
#include <maya/MIntArray.h>

#include <GL/glew.h>

#include <GL/glu.h>

#include <EGL/egl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <vector>

namespace voxelization {
namespace {

MapFailure gMapFailure = MapFailure::kNone;
PassTimings* gTimings = nullptr;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point& start) {
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - start).count();
  start = now;
  return seconds;
}

// The OpenGL objects of one pass; a name of 0 is not made yet (glDelete* ignores it).
struct PassObjects {
  DepthProgram program;
  GLuint targetTexture = 0;
  GLuint framebuffer = 0;
  GLuint depthRenderbuffer = 0;
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
  GLuint maskTexture = 0;
};

// In the order of the pass's clean-up, also when it stops early.
void deleteObjects(const PassObjects& o) {
  glDeleteBuffers(1, &o.vertexBuffer);
  glDeleteBuffers(1, &o.indexBuffer);
  glDeleteTextures(1, &o.targetTexture);
  glDeleteTextures(1, &o.maskTexture);
  deleteDepthProgram(o.program);
  glDeleteFramebuffers(1, &o.framebuffer);
  glDeleteRenderbuffers(1, &o.depthRenderbuffer);
}

void* mapBuffer(GLenum target, MapFailure failure) {
  if (gMapFailure == failure) return nullptr;
  return glMapBuffer(target, GL_WRITE_ONLY);
}

void sayOnce(bool& said, const char* message) {
  if (said) return;
  said = true;
  std::cerr << message << std::endl;
}

bool voxelizeOnCpu(MFnMesh& mesh, int resX, int resY, int resZ, MPointArray& voxels,
                   bool noContext) {
  static bool saidNoContext = false, saidDriver = false;
  if (noContext) {
    sayOnce(saidNoContext, "voxelize: no OpenGL context; computing the voxel list on the CPU");
  } else {
    sayOnce(saidDriver,
            "voxelize: the OpenGL driver does not carry slice masks bit for bit; computing the "
            "voxel list on the CPU");
  }
  return cpuVoxelize(mesh, resX, resY, resZ, voxels);
}

}  // namespace

void failBufferMapping(MapFailure which) { gMapFailure = which; }
void recordPassTimings(PassTimings* timings) { gTimings = timings; }

bool voxelize(MFnMesh& mesh, int resX, int resY, int resZ, MPointArray& voxels) {
  if (!host::glAvailable() || eglGetCurrentContext() == EGL_NO_CONTEXT) {
    return voxelizeOnCpu(mesh, resX, resY, resZ, voxels, true);
  }
  Clock::time_point phase = Clock::now();

  // 1. Entry points, on every call.
  glewInit();
  const DepthProgramKind kind = selectDepthProgramKind();
  if (kind == DepthProgramKind::kNone) {
    return voxelizeOnCpu(mesh, resX, resY, resZ, voxels, false);
  }

  // Uploads and the read-back move packed client arrays, whatever pixel buffers and modes the
  // caller left.
  const PixelTransferScope pixelTransfer;

  // 2. Grid.
  const int nx = limitResolution(resX), ny = limitResolution(resY), nz = limitResolution(resZ);
  MBoundingBox box;

  // 3. Depth program.
  PassObjects o;
  o.program = createDepthProgram(kind);

  // 4. Target texture: one slice mask per pixel.
  glGenTextures(1, &o.targetTexture);
  glBindTexture(GL_TEXTURE_2D, o.targetTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, nx, ny, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
               nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);

  // 5. Framebuffer with a depth renderbuffer.
  glGenFramebuffers(1, &o.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
  glGenRenderbuffers(1, &o.depthRenderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, o.depthRenderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, nx, ny);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.targetTexture,
                         0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            o.depthRenderbuffer);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    std::cerr << "error setting up frame buffer object" << std::endl;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  // 6. Vertex buffer. A mesh without vertices has nothing to draw, and a buffer of no bytes
  // cannot be mapped: the list is empty.
  const int vertexCount = std::max(mesh.numVertices(), 0);
  glGenBuffers(1, &o.vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, o.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount) * 16, nullptr,
               GL_STATIC_DRAW);
  if (vertexCount == 0) {
    deleteObjects(o);
    voxels.clear();
    return true;
  }
  auto* vertexData = static_cast<float*>(mapBuffer(GL_ARRAY_BUFFER, MapFailure::kVertexBuffer));
  if (vertexData == nullptr) {
    deleteObjects(o);
    return false;
  }

  // 7. Vertex positions and the bounding box.
  MFloatPointArray points;
  mesh.getPoints(points, MSpace::kWorld);
  box.clear();
  const unsigned used = std::min(points.length(), static_cast<unsigned>(vertexCount));
  copyPositions(points, used, vertexData, box);
  glUnmapBuffer(GL_ARRAY_BUFFER);

  // 8. Index buffer; without triangles the list is empty.
  MIntArray triangleCounts, triangleVertices;
  mesh.getTriangles(triangleCounts, triangleVertices);
  const unsigned indexCount = triangleVertices.length();
  glGenBuffers(1, &o.indexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.indexBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount) * 4, nullptr,
               GL_STATIC_DRAW);
  if (indexCount == 0) {
    deleteObjects(o);
    voxels.clear();
    return true;
  }
  auto* indexData =
      static_cast<std::uint32_t*>(mapBuffer(GL_ELEMENT_ARRAY_BUFFER, MapFailure::kIndexBuffer));
  if (indexData == nullptr) {
    deleteObjects(o);
    return false;
  }
  for (unsigned i = 0; i < indexCount; ++i) {
    indexData[i] = static_cast<std::uint32_t>(triangleVertices[i]);
  }
  glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);

  // A box without extent along an axis has no volume to cut into cells, and glOrtho rejects
  // equal bounds.
  if (reportFlatBox(box)) {
    deleteObjects(o);
    voxels.clear();
    return true;
  }
  // Far from the origin for its size, or tiny, or huge: the pass's float transforms would
  // move whole faces by cells; the CPU path computes the same grid in double precision.
  if (reportSinglePrecisionShort(box, nx, ny, nz)) {
    deleteObjects(o);
    return cpuVoxelize(mesh, resX, resY, resZ, voxels);
  }

  // 9. Slice mask texture (colour clamping off).
  o.maskTexture = createSliceMaskTexture(nz);

  // 10. Projection: the box's footprint around its centre, eye distance 0 to D.
  const double width = box.width(), height = box.height(), depth = box.depth();
  const MPoint lo = box.min(), hi = box.max(), centre = box.center();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The top and bottom faces lie on the near and far planes, where the rounding of the
  // projection in single precision puts some of them just outside. Depth clamping keeps them;
  // a context without it gets near and far planes moved out by half the depth instead. Either
  // way no tested bit changes: the depth the masks are chosen by comes from eye space.
  const double margin = depthClampAvailable() ? 0.0 : 0.5 * (hi.z - lo.z);
  glOrtho(width * -0.5, width * 0.5, height * -0.5, height * 0.5, 0.0 - margin,
          hi.z - lo.z + margin);

  // 11. Camera on the top face's centre, looking down -z with y up.
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  gluLookAt(centre.x, centre.y, hi.z, centre.x, centre.y, centre.z, 0.0, 1.0, 0.0);

  // 12. Render state. Every fragment must count, and the clear must reach every pixel, whatever
  // culling, scissor, masks or clip planes the caller left on.
  std::optional<FragmentPathScope> fragmentPath;
  fragmentPath.emplace();
  glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(4, GL_FLOAT, 0, nullptr);
  glEnable(GL_TEXTURE_1D);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  useDepthProgram(o.program, o.maskTexture, static_cast<float>(depth));
  glLogicOp(GL_XOR);
  glEnable(GL_COLOR_LOGIC_OP);
  glPushAttrib(GL_VIEWPORT_BIT);
  glViewport(0, 0, nx, ny);
  if (gTimings != nullptr) gTimings->setup += secondsSince(phase);

  // 13. The one draw.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr);
  fragmentPath.reset();

  // 14.
  glPopAttrib();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  checkGLError();
  if (gTimings != nullptr) {
    glFinish();
    gTimings->draw += secondsSince(phase);
  }

  // 15. Read-back.
  glBindTexture(GL_TEXTURE_2D, o.targetTexture);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) *
                                    kWordsPerMask);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, pixels.data());
  checkGLError();
  if (gTimings != nullptr) gTimings->readBack += secondsSince(phase);

  // 16. Decode.
  decodeSliceMasks(makeGrid(nx, ny, nz, box), pixels.data(), voxels);
  if (gTimings != nullptr) gTimings->decode += secondsSince(phase);

  // 17.
  std::vector<std::uint32_t>().swap(pixels);

  // 18. Restore.
  glDisableClientState(GL_VERTEX_ARRAY);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glEnable(GL_DEPTH_TEST);
  glUseProgram(0);
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_COLOR_LOGIC_OP);

  // 19. Delete.
  deleteObjects(o);
  if (gTimings != nullptr) {
    gTimings->cleanUp += secondsSince(phase);
    ++gTimings->passes;
  }

  // 20.
  return true;
}

}  // namespace voxelization
