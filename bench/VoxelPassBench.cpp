// The voxelization pass against its floor, measured in the same run:
//
// - BM_VoxelizePass/<mesh>/<grid>: voxelize, start to end, against a minimal pass written
//   here that makes the same OpenGL steps and nothing else: glewInit (the pass's first step,
//   made on every call; it looks up every entry point GLEW knows, some 5 ms on llvmpipe, and
//   is timed on its own as "glewInit ms"), the depth program (the same sources), the target
//   texture, the framebuffer with its depth renderbuffer, the vertex and index buffers
//   (uploaded from plain arrays), the slice mask texture, one draw, the read-back and a
//   decode into a reserved std::vector. No error checks, no state queries, no copies of the
//   mesh. UV spheres of about 10^5 and 10^6 triangles, grids of 32^3 and 128^3.
// - BM_VoxelizeDecodeInPass: the decode phase of a real 128^3 pass (recordPassTimings),
//   against appending the same corners, decoded from the same masks, to a reserved
//   std::vector<MPoint> (the minimal pass's decode).
// - BM_DecodeSliceMasks128: decodeSliceMasks on the masks of a ball at 128^3 into an array
//   that keeps its capacity, against the same appends to a reserved vector whose pages are in
//   place; and into a fresh array, against the same appends to a freshly reserved vector
//   (which pays the first touch of its pages, but never moves). No OpenGL.
//
// Every timed pass starts with the context idle (glFinish, untimed); both passes end with a
// synchronous read-back, so their times include the draw.

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"
#include "voxelize/DepthProgram.h"
#include "voxelize/SliceMasks.h"
#include "voxelize/VoxelGrid.h"
#include "voxelize/Voxelize.h"

#include <benchmark/benchmark.h>
#include <maya/MBoundingBox.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

#include <GL/glew.h>

#include <GL/glu.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::haveGL;
using bench::since;

// The floor of a decode: the corners of every set bit of the grid's nx x ny pixels, in slice
// order (words 3, 2, 1, 0), with the pass's arithmetic (products in single precision, widened;
// sums in double), appended to `out`, which is emptied first and reserved for the largest list
// once.
void appendVoxelCorners(const voxelization::VoxelGrid& grid, const std::uint32_t* pixels,
                        std::vector<MPoint>& out) {
  out.clear();
  out.reserve(2u * 128 * 128 * 127);
  const double minX = grid.box.min().x, minY = grid.box.min().y, maxZ = grid.box.max().z;
  const float vx = grid.vx, vy = grid.vy, vz = grid.vz;
  const double halfDown = static_cast<double>(vz * -0.5f);
  const std::uint32_t* pixel = pixels;
  for (int j = 0; j < grid.ny; ++j) {
    const double y0 = minY + static_cast<double>(static_cast<float>(j) * vy);
    const double y1 = y0 + static_cast<double>(vy);
    for (int k = 0; k < grid.nx; ++k, pixel += 4) {
      const double x0 = minX + static_cast<double>(static_cast<float>(k) * vx);
      const double x1 = x0 + static_cast<double>(vx);
      for (int base = 0; base < 128; base += 32) {
        for (std::uint32_t word = pixel[voxelization::wordForSliceBase(base)]; word != 0;
             word &= word - 1) {
          const int s = base + std::countr_zero(word);
          const double level = maxZ - static_cast<double>(static_cast<float>(s + 1) * vz);
          out.emplace_back(x0, y0, level + halfDown);
          out.emplace_back(x1, y1, level + static_cast<double>(vz) + halfDown);
        }
      }
    }
  }
  benchmark::DoNotOptimize(out.data());
}

// The floor of a pass: the steps named above, on the mesh held as plain arrays.
class MinimalPass {
public:
  explicit MinimalPass(const testmesh::TriMesh& mesh) {
    for (const MPoint& p : mesh.vertices)
      for (const double c : {p.x, p.y, p.z, 1.0}) positions_.push_back(static_cast<float>(c));
    for (const auto& t : mesh.triangles)
      for (const int v : t) indices_.push_back(static_cast<std::uint32_t>(v));
  }

  // Voxelizes on an n x n x n grid; the voxel list is in voxels().
  // Precondition: an OpenGL context is current, and the depth program's kind was selected on
  // it.
  void run(int n) {
    const Clock::time_point start = Clock::now();
    glewInit();
    glewSeconds_ += since(start);
    const bool integer =
        voxelization::selectDepthProgramKind() == voxelization::DepthProgramKind::kIntegerLookup;
    // Program.
    const GLuint vertexShader = compile(GL_VERTEX_SHADER,
                                        integer ? voxelization::kIntegerDepthVertexShaderSource
                                                : voxelization::kDepthVertexShaderSource);
    const GLuint fragmentShader =
        compile(GL_FRAGMENT_SHADER, integer ? voxelization::kIntegerDepthFragmentShaderSource
                                            : voxelization::kDepthFragmentShaderSource);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    if (integer) glBindFragDataLocation(program, 0, "mask");
    glLinkProgram(program);

    // Target texture, framebuffer.
    GLuint target = 0, framebuffer = 0, depth = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, n, n, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, n, n);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);

    // Buffers, and the box the camera needs.
    GLuint buffers[2] = {0, 0};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions_.size() * sizeof(float)),
                 positions_.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indices_.size() * sizeof(std::uint32_t)),
                 indices_.data(), GL_STATIC_DRAW);
    MBoundingBox box;
    for (std::size_t i = 0; i < positions_.size(); i += 4)
      box.expand(MPoint(positions_[i], positions_[i + 1], positions_[i + 2]));

    // Slice mask texture: entry i has bits 0..i-1.
    const std::vector<std::uint32_t> table = voxelization::buildSliceMasks(n);
    glClampColorARB(GL_CLAMP_VERTEX_COLOR_ARB, GL_FALSE);
    glClampColorARB(GL_CLAMP_FRAGMENT_COLOR_ARB, GL_FALSE);
    glClampColorARB(GL_CLAMP_READ_COLOR_ARB, GL_FALSE);
    glActiveTexture(GL_TEXTURE0);
    GLuint masks = 0;
    glGenTextures(1, &masks);
    glBindTexture(GL_TEXTURE_1D, masks);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32UI, n, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                 table.data());

    // Camera: the box seen down -z.
    const MPoint lo = box.min(), hi = box.max(), centre = box.center();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(box.width() * -0.5, box.width() * 0.5, box.height() * -0.5, box.height() * 0.5, 0.0,
            hi.z - lo.z);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(centre.x, centre.y, hi.z, centre.x, centre.y, centre.z, 0.0, 1.0, 0.0);

    // Render state and the draw.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glEnable(GL_TEXTURE_1D);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "bitmask"), 0);
    glUniform1f(glGetUniformLocation(program, "nearClipPlane"), 0.0f);
    glUniform1f(glGetUniformLocation(program, "farClipPlane"),
                static_cast<float>(box.depth()));
    glLogicOp(GL_XOR);
    glEnable(GL_COLOR_LOGIC_OP);
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, n, n);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices_.size()), GL_UNSIGNED_INT,
                   nullptr);
    glPopAttrib();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Read-back and decode.
    pixels_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 4);
    glBindTexture(GL_TEXTURE_2D, target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, pixels_.data());
    box_ = box;
    appendVoxelCorners(voxelization::makeGrid(n, n, n, box), pixels_.data(), voxels_);

    // Restore and delete.
    glDisableClientState(GL_VERTEX_ARRAY);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    glUseProgram(0);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_COLOR_LOGIC_OP);
    glDeleteBuffers(2, buffers);
    glDeleteTextures(1, &target);
    glDeleteTextures(1, &masks);
    glDeleteShader(fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &depth);
  }

  const std::vector<MPoint>& voxels() const { return voxels_; }
  // The last run's read-back and box.
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  const MBoundingBox& box() const { return box_; }
  // Seconds spent in glewInit over all runs.
  double glewSeconds() const { return glewSeconds_; }

private:
  static GLuint compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
  }

  std::vector<float> positions_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint32_t> pixels_;
  std::vector<MPoint> voxels_;
  MBoundingBox box_;
  double glewSeconds_ = 0.0;
};

struct PassCase {
  const char* name;
  const char* label;
  bool million;
  int resolution;
  int iterations;
};

const PassCase kPassCases[] = {
    {"BM_VoxelizePass/100k/32", "100k triangles, 32^3", false, 32, 24},
    {"BM_VoxelizePass/100k/128", "100k triangles, 128^3", false, 128, 24},
    {"BM_VoxelizePass/1M/32", "1M triangles, 32^3", true, 32, 8},
    {"BM_VoxelizePass/1M/128", "1M triangles, 128^3", true, 128, 8},
};

void runPassCase(benchmark::State& state, const PassCase& c) {
  if (!haveGL()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const testmesh::TriMesh mesh = bench::voxelSphere(c.million);
  const MObject data = testmesh::toMeshData(mesh);
  MFnMesh fn(data);
  MinimalPass minimal(mesh);
  MPointArray voxels;
  const int n = c.resolution;
  // Untimed: GLEW's entry points and the depth program's probe; the lists reach their size.
  voxelize(fn, n, n, n, voxels);
  minimal.run(n);

  double passSeconds = 0.0, minimalSeconds = 0.0;
  const double glewBefore = minimal.glewSeconds();
  bool passFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      glFinish();
      const Clock::time_point start = Clock::now();
      if ((turn == 0) == passFirst) {
        voxelize(fn, n, n, n, voxels);
        passSeconds += since(start);
      } else {
        minimal.run(n);
        minimalSeconds += since(start);
      }
    }
    passFirst = !passFirst;
  }
  if (voxels.length() != minimal.voxels().size()) {
    state.SkipWithError("the minimal pass found another number of voxels than voxelize");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["voxelize ms"] = 1e3 * passSeconds / runs;
  state.counters["minimal ms"] = 1e3 * minimalSeconds / runs;
  state.counters["glewInit ms"] = 1e3 * (minimal.glewSeconds() - glewBefore) / runs;
  state.counters["x_minimal"] = passSeconds / minimalSeconds;
  state.counters["voxels"] = voxels.length() / 2;
  state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
}

void BM_VoxelizeDecodeInPass(benchmark::State& state) {
  if (!haveGL()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const MObject data = testmesh::toMeshData(bench::voxelSphere(false));
  MFnMesh fn(data);
  MPointArray voxels;
  voxelize(fn, 128, 128, 128, voxels);  // untimed: the list reaches its size
  // The same masks, read back by the minimal pass.
  MinimalPass minimal(bench::voxelSphere(false));
  minimal.run(128);
  const voxelization::VoxelGrid grid = voxelization::makeGrid(128, 128, 128, minimal.box());
  std::vector<MPoint> plain;
  appendVoxelCorners(grid, minimal.pixels().data(), plain);  // untimed, as above
  voxelization::PassTimings timings;
  double appendSeconds = 0.0;
  for (auto _ : state) {
    voxelization::recordPassTimings(&timings);
    voxelize(fn, 128, 128, 128, voxels);
    voxelization::recordPassTimings(nullptr);
    const Clock::time_point start = Clock::now();
    appendVoxelCorners(grid, minimal.pixels().data(), plain);
    appendSeconds += since(start);
  }
  if (plain.size() != voxels.length()) {
    state.SkipWithError("the minimal pass found another number of voxels than voxelize");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  const double count = static_cast<double>(voxels.length() / 2);
  state.counters["decode ns/voxel"] = 1e9 * timings.decode / runs / count;
  state.counters["append ns/voxel"] = 1e9 * appendSeconds / runs / count;
  state.counters["x_append"] = timings.decode / appendSeconds;
  state.counters["voxels"] = count;
}

// The slice masks of the ball inscribed in the box from (-1, -1, -1) to (1, 1, 1) at n^3: bit
// s of pixel (k, j) is set when the point that bit tests lies inside the ball.
std::vector<std::uint32_t> ballMasks(const voxelization::VoxelGrid& grid) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(grid.nx * grid.ny) * 4, 0u);
  for (int j = 0; j < grid.ny; ++j) {
    for (int k = 0; k < grid.nx; ++k) {
      const double x = -1.0 + (k + 0.5) * static_cast<double>(grid.vx);
      const double y = -1.0 + (j + 0.5) * static_cast<double>(grid.vy);
      std::uint32_t* pixel = &pixels[static_cast<std::size_t>(j * grid.nx + k) * 4];
      for (int s = 0; s + 1 < grid.nz; ++s) {
        const double z = 1.0 - (s + 1) * static_cast<double>(grid.vz);
        if (x * x + y * y + z * z < 1.0)
          pixel[voxelization::wordForSliceBase(s / 32 * 32)] |= 1u << static_cast<unsigned>(s % 32);
      }
    }
  }
  return pixels;
}

void BM_DecodeSliceMasks128(benchmark::State& state) {
  const voxelization::VoxelGrid grid =
      voxelization::makeGrid(128, 128, 128, MBoundingBox(MPoint(-1, -1, -1), MPoint(1, 1, 1)));
  const std::vector<std::uint32_t> pixels = ballMasks(grid);
  MPointArray kept;
  voxelization::decodeSliceMasks(grid, pixels.data(), kept);  // untimed: its storage exists
  std::vector<MPoint> plain;
  appendVoxelCorners(grid, pixels.data(), plain);  // untimed: its storage exists
  double keptSeconds = 0.0, freshSeconds = 0.0, appendSeconds = 0.0, freshAppendSeconds = 0.0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    voxelization::decodeSliceMasks(grid, pixels.data(), kept);
    keptSeconds += since(start);
    {
      MPointArray fresh;
      start = Clock::now();
      voxelization::decodeSliceMasks(grid, pixels.data(), fresh);
      freshSeconds += since(start);
      benchmark::DoNotOptimize(fresh.length());
    }  // freed untimed
    start = Clock::now();
    appendVoxelCorners(grid, pixels.data(), plain);
    appendSeconds += since(start);
    {
      std::vector<MPoint> fresh;
      start = Clock::now();
      appendVoxelCorners(grid, pixels.data(), fresh);
      freshAppendSeconds += since(start);
    }  // freed untimed
  }
  if (!std::ranges::equal(plain, kept.items())) {
    state.SkipWithError("the plain decode disagrees with decodeSliceMasks");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  const double count = static_cast<double>(kept.length() / 2);
  state.counters["kept ns/voxel"] = 1e9 * keptSeconds / runs / count;
  state.counters["fresh ns/voxel"] = 1e9 * freshSeconds / runs / count;
  state.counters["append ns/voxel"] = 1e9 * appendSeconds / runs / count;
  state.counters["fresh append ns/voxel"] = 1e9 * freshAppendSeconds / runs / count;
  state.counters["x_append_kept"] = keptSeconds / appendSeconds;
  state.counters["x_append_fresh"] = freshSeconds / freshAppendSeconds;
  state.counters["voxels"] = count;
}

BENCHMARK(BM_VoxelizeDecodeInPass)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeSliceMasks128)->Unit(benchmark::kMillisecond)->Iterations(10);

const bool kRegistered = [] {
  for (const PassCase& c : kPassCases) {
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) { runPassCase(state, c); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(c.iterations);
    bench::reportRatio(std::string("voxelize / minimal pass, total time, ") + c.label, c.name,
                       "x_minimal", 1.3, bench::Bound::kAtMost);
  }
  bench::reportRatio("voxelize decode phase / appending the same corners to a reserved vector, "
                     "128^3, 100k triangles",
                     "BM_VoxelizeDecodeInPass", "x_append", 2.0, bench::Bound::kAtMost);
  bench::reportRatio("decodeSliceMasks into an array that keeps its capacity / appending to a "
                     "reserved vector, 128^3 ball",
                     "BM_DecodeSliceMasks128", "x_append_kept", 2.0, bench::Bound::kAtMost);
  bench::reportRatio("decodeSliceMasks into a fresh array / appending to a freshly reserved "
                     "vector, 128^3 ball",
                     "BM_DecodeSliceMasks128", "x_append_fresh", 2.0, bench::Bound::kAtMost);
  return true;
}();

}  // namespace
