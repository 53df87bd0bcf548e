// The preview shapes at their largest, each beside a vertex-buffer baseline measured in the
// same run on the same view:
//
// - VoxelPreview: compiling the largest voxel list the VoxelFiller node can make (a solid box
//   at the top resolution, 32 x 32 x 31 voxels, 20 vertices each) into its display list and
//   drawing it once, in a 1024 x 768 view; against building the same quads into a vertex
//   buffer, uploading it and drawing it once, and against compiling the same quads into a
//   bare display list and calling it once. The redraw of the compiled list is reported
//   beside the redraws of the buffer and of the bare list.
// - SamplePreview: a refresh after a new list of 10^6 points (the shape's copy of the list and
//   its immediate-mode points); against converting the points into a vertex buffer, uploading
//   and drawing it once. The refresh with nothing to recompute is reported too.
//
// Every timed phase ends with glFinish, so the figures include the driver's work.

#include "BenchRatio.h"
#include "BenchSupport.h"
#include "TestMeshes.h"

#include "preview/SamplePreviewData.h"
#include "preview/SampleShape.h"
#include "preview/ShapeUI.h"
#include "preview/VoxelPreviewData.h"
#include "preview/VoxelShape.h"
#include "voxelize/Voxelize.h"

#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/M3dView.h>
#include <maya/MDagModifier.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>

#include <GL/glew.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using bench::Clock;
using bench::since;

constexpr int kViewWidth = 1024, kViewHeight = 768;

// The host with the preview types registered and one view; null without OpenGL. The view is
// never freed: at exit the host's context may already be gone.
M3dView* benchView() {
  static M3dView* const view = []() -> M3dView* {
    std::unique_ptr<M3dView> made;
    host::initialize();
    if (!host::initGL()) return nullptr;
    host::makeGLCurrent();
    MObject plugin = host::createStaticPlugin("previewBench");
    MFnPlugin fn(plugin, "bench", "1", "Any");
    if (!fn.registerData("VoxelPreviewData", VoxelPreviewDataWrapper::id,
                         VoxelPreviewDataWrapper::creator, MPxData::kGeometryData) ||
        !fn.registerShape("VoxelPreview", VoxelShape::id, VoxelShape::creator,
                          VoxelShape::initialize, VoxelShapeUI::creator) ||
        !fn.registerData("SamplePreviewData", SamplePreviewData::id, SamplePreviewData::creator,
                         MPxData::kGeometryData) ||
        !fn.registerShape("SamplePreview", SampleShape::id, SampleShape::creator,
                          SampleShape::initialize, SampleShapeUI::creator))
      return nullptr;
    made = std::make_unique<M3dView>(kViewWidth, kViewHeight);
    if (!made->isValid()) made.reset();
    return made.release();
  }();
  if (view) host::makeGLCurrent();
  return view;
}

MObject createShape(const char* type) {
  MDagModifier modifier;
  return modifier.createNode(type);
}

void setPoints(const MObject& node, const char* attribute, const MPointArray& points) {
  MFnPointArrayData data;
  MObject object = data.create(points);
  MFnDependencyNode(node).findPlug(attribute).setValue(object);
}

// The solid box at the node's top resolution: every pixel holds every bit but the last
// slice's, 32 x 32 x 31 voxels.
MPointArray largestVoxelList() {
  MFnMesh mesh(testmesh::toMeshData(testmesh::box(MPoint(-2, -1.5, -1), MPoint(2, 1.5, 1))));
  MPointArray voxels;
  voxelize(mesh, 32, 32, 32, voxels);
  return voxels;
}

// Loads the camera of the view's last refresh. The host's row-vector matrices, stored row by
// row, are OpenGL's column-major ones.
void loadViewCamera(const M3dView& view) {
  MMatrix projection, modelView;
  view.projectionMatrix(projection);
  view.modelViewMatrix(modelView);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(&projection.matrix[0][0]);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(&modelView.matrix[0][0]);
}

// The baseline: vertices (x, y, z, s, t as floats) in a vertex buffer, drawn as `mode`.
class BufferDraw {
public:
  ~BufferDraw() {
    if (buffer_) glDeleteBuffers(1, &buffer_);
  }
  void upload(const std::vector<GLfloat>& vertices) {
    if (!buffer_) glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(GLfloat)),
                 vertices.data(), GL_STATIC_DRAW);
    count_ = static_cast<GLsizei>(vertices.size() / 5);
  }
  void draw(M3dView& view, GLenum mode) const {
    view.beginGL();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    loadViewCamera(view);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glPointSize(2.0f);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 5 * sizeof(GLfloat), nullptr);
    glTexCoordPointer(2, GL_FLOAT, 5 * sizeof(GLfloat),
                      reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
    glDrawArrays(mode, 0, count_);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
    glPopAttrib();
    view.endGL();
  }

private:
  GLuint buffer_ = 0;
  GLsizei count_ = 0;
};

// One voxel's outline as the display list holds it: s, t, and for x, y, z whether the
// coordinate comes from the minimum (0) or the maximum (1) corner.
constexpr float kVoxelOutline[20][5] = {
    {1, 1, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 1, 0, 1}, {1, 0, 0, 0, 1},
    {0, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 1, 1, 1, 1}, {0, 1, 0, 1, 1},
    {1, 0, 0, 0, 0}, {1, 1, 0, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0},
    {1, 0, 1, 0, 0}, {1, 1, 1, 1, 0}, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 1},
    {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 1, 0, 1, 1}, {0, 1, 0, 1, 0},
};

// Calls emit(s, t, x, y, z) for every vertex of the voxel outlines, in the display list's
// order.
template <typename Emit>
void forEachOutlineVertex(const MPointArray& voxels, Emit&& emit) {
  for (unsigned int i = 0; i + 1 < voxels.length(); i += 2) {
    const MPoint& lo = voxels[i];
    const MPoint& hi = voxels[i + 1];
    const float xs[2] = {static_cast<float>(lo.x), static_cast<float>(hi.x)};
    const float ys[2] = {static_cast<float>(lo.y), static_cast<float>(hi.y)};
    const float zs[2] = {static_cast<float>(lo.z), static_cast<float>(hi.z)};
    for (const auto& v : kVoxelOutline)
      emit(v[0], v[1], xs[static_cast<int>(v[2])], ys[static_cast<int>(v[3])],
           zs[static_cast<int>(v[4])]);
  }
}

// The quads of the voxel outlines, as the display list holds them.
void buildVoxelQuads(const MPointArray& voxels, std::vector<GLfloat>& out) {
  out.resize(static_cast<size_t>(voxels.length() / 2) * 20 * 5);
  GLfloat* o = out.data();
  forEachOutlineVertex(voxels, [&o](float s, float t, float x, float y, float z) {
    *o++ = x;
    *o++ = y;
    *o++ = z;
    *o++ = s;
    *o++ = t;
  });
}

// The second baseline: the quads of the voxel outlines compiled into a display list of their
// own (texture coordinates and vertices in immediate mode, as the shape compiles them) and
// called in the buffer baseline's state.
class DisplayListDraw {
public:
  ~DisplayListDraw() {
    if (list_) glDeleteLists(list_, 1);
  }
  void compile(const MPointArray& voxels) {
    if (list_) glDeleteLists(list_, 1);
    list_ = glGenLists(1);
    glNewList(list_, GL_COMPILE);
    glBegin(GL_QUADS);
    forEachOutlineVertex(voxels, [](float s, float t, float x, float y, float z) {
      glTexCoord2f(s, t);
      glVertex3f(x, y, z);
    });
    glEnd();
    glEndList();
  }
  void draw(M3dView& view) const {
    view.beginGL();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    loadViewCamera(view);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glCallList(list_);
    glPopAttrib();
    view.endGL();
  }

private:
  GLuint list_ = 0;
};

void BM_VoxelPreviewCompileAndFirstDraw(benchmark::State& state) {
  M3dView* view = benchView();
  if (!view) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const MPointArray voxels = largestVoxelList();
  if (voxels.length() != 2u * 32 * 32 * 31) {
    state.SkipWithError("the box did not voxelize to 32 x 32 x 31 voxels");
    return;
  }
  view->setDisplayStyle(M3dView::kWireFrame);
  view->setAutomaticFraming();
  MObject node = createShape("VoxelPreview");
  auto& shape = dynamic_cast<VoxelShape&>(*MFnDependencyNode(node).userNode());
  BufferDraw buffer;
  DisplayListDraw bareList;
  std::vector<GLfloat> quads;

  double compile = 0, firstDraw = 0, redraw = 0, bufferFirst = 0, bufferRedraw = 0;
  double listFirst = 0, listRedraw = 0;
  int runs = 0;
  for (auto _ : state) {
    setPoints(node, "voxelData", voxels);  // dirty again: the next pull compiles a new list
    glFinish();
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(shape.getData());
    glFinish();
    const double compiled = since(start);
    start = Clock::now();
    view->refresh();
    glFinish();
    const double drawn = since(start);
    state.SetIterationTime(compiled + drawn);
    compile += compiled;
    firstDraw += drawn;
    start = Clock::now();
    view->refresh();
    glFinish();
    redraw += since(start);

    start = Clock::now();
    buildVoxelQuads(voxels, quads);
    buffer.upload(quads);
    buffer.draw(*view, GL_QUADS);
    glFinish();
    bufferFirst += since(start);
    start = Clock::now();
    buffer.draw(*view, GL_QUADS);
    glFinish();
    bufferRedraw += since(start);

    start = Clock::now();
    bareList.compile(voxels);
    bareList.draw(*view);
    glFinish();
    listFirst += since(start);
    start = Clock::now();
    bareList.draw(*view);
    glFinish();
    listRedraw += since(start);
    ++runs;
  }
  host::clearScene();
  const double n = runs > 0 ? runs : 1;
  state.counters["voxels"] = voxels.length() / 2;
  state.counters["compile_ms"] = 1e3 * compile / n;
  state.counters["first_draw_ms"] = 1e3 * firstDraw / n;
  state.counters["redraw_ms"] = 1e3 * redraw / n;
  state.counters["vbo_first_ms"] = 1e3 * bufferFirst / n;
  state.counters["vbo_redraw_ms"] = 1e3 * bufferRedraw / n;
  state.counters["list_first_ms"] = 1e3 * listFirst / n;
  state.counters["list_redraw_ms"] = 1e3 * listRedraw / n;
  state.counters["x_vbo"] = (compile + firstDraw) / bufferFirst;
  state.counters["redraw_x_vbo"] = redraw / bufferRedraw;
  state.counters["x_list"] = (compile + firstDraw) / listFirst;
  state.counters["redraw_x_list"] = redraw / listRedraw;
}

void BM_SamplePreviewRefresh(benchmark::State& state) {
  M3dView* view = benchView();
  if (!view) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  constexpr unsigned int kPoints = 1000000;
  MPointArray samples;
  samples.setLength(kPoints);
  std::srand(7);
  for (MPoint& p : samples)
    p = MPoint(4.0 * std::rand() / RAND_MAX - 2.0, 3.0 * std::rand() / RAND_MAX - 1.5,
               2.0 * std::rand() / RAND_MAX - 1.0);
  view->setDisplayStyle(M3dView::kWireFrame);
  view->setAutomaticFraming();
  MObject node = createShape("SamplePreview");
  BufferDraw buffer;
  std::vector<GLfloat> vertices;

  double refresh = 0, cleanRefresh = 0, bufferFirst = 0;
  int runs = 0;
  for (auto _ : state) {
    setPoints(node, "sampleData", samples);
    glFinish();
    Clock::time_point start = Clock::now();
    view->refresh();
    glFinish();
    const double refreshed = since(start);
    state.SetIterationTime(refreshed);
    refresh += refreshed;
    start = Clock::now();
    view->refresh();
    glFinish();
    cleanRefresh += since(start);

    start = Clock::now();
    vertices.resize(kPoints * 5);
    for (unsigned int i = 0; i < kPoints; ++i) {
      GLfloat* v = &vertices[5u * i];
      v[0] = static_cast<GLfloat>(samples[i].x);
      v[1] = static_cast<GLfloat>(samples[i].y);
      v[2] = static_cast<GLfloat>(samples[i].z);
      v[3] = v[4] = 0.0f;
    }
    buffer.upload(vertices);
    buffer.draw(*view, GL_POINTS);
    glFinish();
    bufferFirst += since(start);
    ++runs;
  }
  host::clearScene();
  const double n = runs > 0 ? runs : 1;
  state.counters["points"] = kPoints;
  state.counters["refresh_ms"] = 1e3 * refresh / n;
  state.counters["clean_refresh_ms"] = 1e3 * cleanRefresh / n;
  state.counters["vbo_first_ms"] = 1e3 * bufferFirst / n;
  state.counters["x_vbo"] = refresh / bufferFirst;
}

BENCHMARK(BM_VoxelPreviewCompileAndFirstDraw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_SamplePreviewRefresh)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

const bool kRatios =
    (bench::reportRatio("VoxelPreview compile + first draw / vertex buffer upload + first draw, "
                        "32x32x31 voxels at 1024x768",
                        "BM_VoxelPreviewCompileAndFirstDraw", "x_vbo"),
     bench::reportRatio("VoxelPreview display-list redraw / vertex buffer redraw",
                        "BM_VoxelPreviewCompileAndFirstDraw", "redraw_x_vbo"),
     bench::reportRatio("VoxelPreview compile + first draw / bare display list of the same "
                        "quads compiled + called once, 32x32x31 voxels at 1024x768",
                        "BM_VoxelPreviewCompileAndFirstDraw", "x_list", 1.3,
                        bench::Bound::kAtMost),
     bench::reportRatio("VoxelPreview redraw / bare display list call",
                        "BM_VoxelPreviewCompileAndFirstDraw", "redraw_x_list"),
     bench::reportRatio("SamplePreview refresh of 10^6 new points / vertex buffer upload + draw",
                        "BM_SamplePreviewRefresh", "x_vbo"),
     true);

}  // namespace
