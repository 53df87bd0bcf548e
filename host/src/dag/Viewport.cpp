// The viewport: an off-screen framebuffer in the host's context, its camera and colour
// tables, the refresh that asks the shapes' drawing classes for draw requests and draws them
// (and the built-in meshes), and the view's pixels as PNG.

#include <maya/M3dView.h>

#include "dag/Dag.h"
#include "gl/GLInternal.h"
#include "mesh/MeshData.h"
#include "graph/Node.h"
#include "dag/View.h"

#include <common/Check.h>
#include <host/GLContext.h>
#include <host/Viewport.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MPxSurfaceShapeUI.h>

#include <GL/glew.h>
#include <GL/glu.h>
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <sstream>

std::ostream& operator<<(std::ostream& os, const MColor& c) {
  return os << '(' << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ')';
}

namespace host {
namespace {

constexpr int kMaxViewSize = 8192;
constexpr double kFramingFieldOfView = 30.0;  // degrees, vertical
constexpr float kMeshAlpha = 0.2f;
constexpr short kMeshColorIndex = 19;

// The active table: saturated, distinct hues; entry 4 (dormant previews) is a warm amber
// that stands out against the mesh's neutral grey (entry 19). Entries 20 to 31 are the colours of the
// display statuses (20 + status).
constexpr float kActivePalette[M3dView::kColorTableSize][3] = {
    {1.00f, 1.00f, 1.00f}, {1.00f, 0.25f, 0.25f}, {0.25f, 1.00f, 0.25f}, {0.30f, 0.45f, 1.00f},
    {1.00f, 0.70f, 0.15f}, {1.00f, 1.00f, 0.25f}, {1.00f, 0.30f, 1.00f}, {0.25f, 1.00f, 1.00f},
    {1.00f, 0.55f, 0.10f}, {0.60f, 0.30f, 1.00f}, {0.55f, 1.00f, 0.20f}, {1.00f, 0.40f, 0.65f},
    {0.10f, 0.70f, 0.55f}, {0.85f, 0.65f, 0.35f}, {0.50f, 0.50f, 1.00f}, {0.30f, 1.00f, 0.60f},
    {0.95f, 0.85f, 0.20f}, {1.00f, 0.70f, 0.85f}, {1.00f, 1.00f, 0.70f}, {0.80f, 0.82f, 0.85f},
    {0.90f, 0.90f, 0.90f}, {0.40f, 0.95f, 0.40f}, {0.75f, 0.75f, 0.80f}, {0.45f, 0.45f, 0.45f},
    {0.40f, 0.80f, 0.90f}, {0.70f, 0.55f, 0.40f}, {0.95f, 0.60f, 0.50f}, {0.90f, 0.40f, 0.90f},
    {0.50f, 1.00f, 0.85f}, {0.65f, 0.45f, 0.30f}, {0.80f, 0.25f, 0.60f}, {0.60f, 0.60f, 0.30f},
};
// Dormant colours are the active ones darkened by this factor: entry 1, (1.00, 0.25, 0.25),
// becomes (0.60, 0.15, 0.15).
constexpr float kDormantScale = 0.6f;

// Linear from `from` at index 0 to `to` at the last entry; the divisor is the table size less one
// so that the last entry reaches `to` exactly.
float ramp(int index, float from, float to) {
  return from + (to - from) * static_cast<float>(index) /
                    static_cast<float>(M3dView::kColorTableSize - 1);
}

}  // namespace

MColor tableColor(int index, int table, MStatus* status) {
  // Both numbers are checked before the palette is indexed. A bad pair is not fatal: the caller
  // gets white, and the message says which of the two was wrong.
  const bool knownTable = table == M3dView::kActiveColors || table == M3dView::kDormantColors ||
                          table == M3dView::kTemplateColor || table == M3dView::kBackgroundColor;
  if (!knownTable || index < 0 || index >= M3dView::kColorTableSize) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "colour index " + std::to_string(index) + " of table " +
                                  std::to_string(table) + ": " +
                                  (knownTable ? "the table has entries 0 to " +
                                                    std::to_string(M3dView::kColorTableSize - 1)
                                              : std::string("tables are 0, 2, 3 and 4")) +
                                  "; white used"));
    return MColor(1.0f, 1.0f, 1.0f);
  }
  setStatus(status, MStatus::kSuccess);
  const auto i = static_cast<std::size_t>(index);
  switch (table) {
    case M3dView::kActiveColors:
      return MColor(kActivePalette[i][0], kActivePalette[i][1], kActivePalette[i][2]);
    case M3dView::kDormantColors:
      return MColor(kActivePalette[i][0] * kDormantScale, kActivePalette[i][1] * kDormantScale,
                    kActivePalette[i][2] * kDormantScale);
    case M3dView::kTemplateColor: {
      const float g = ramp(index, 0.30f, 0.70f);
      return MColor(g, g, g);
    }
    // The check above has ruled out other numbers, so this is the background table: a darker grey
    // ramp than the template's.
    default: {
      const float g = ramp(index, 0.12f, 0.50f);
      return MColor(g, g, g);
    }
  }
}

namespace {

// Groups the statuses that are shown in the active table. Both statusColor() and the mesh pass of
// refresh() go by it, so a change here recolours requests and built-in meshes together.
bool isActiveStatus(M3dView::DisplayStatus status) {
  switch (status) {
    case M3dView::kActive:
    case M3dView::kLive:
    case M3dView::kHilite:
    case M3dView::kActiveComponent:
    case M3dView::kLead:
    case M3dView::kActiveAffected: return true;
    default: return false;
  }
}

const char* glErrorText(GLenum error) {
  const auto* text = reinterpret_cast<const char*>(gluErrorString(error));
  return text ? text : "unknown OpenGL error";
}

void drainGLErrors() {
  // The bound matters: without a current context glGetError() may go on returning an error, and an
  // open loop would not end.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Flat per-triangle arrays of a mesh: positions and face normals.
struct MeshArrays {
  std::vector<float> positions;
  std::vector<float> normals;
  GLsizei vertexCount = 0;
};

// Vertices are not shared between triangles, because each corner carries its triangle's face
// normal. A vertex used by three triangles is therefore written three times, and the shaded mesh
// looks faceted in the smooth style too.
MeshArrays meshArrays(const MeshGeometry& g) {
  MeshArrays a;
  const auto triangles = static_cast<std::size_t>(g.numTriangles());
  a.positions.reserve(triangles * 9);
  a.normals.reserve(triangles * 9);
  for (int t = 0; t < g.numTriangles(); ++t) {
    const int* v = g.triangle(t);
    const MPoint& p0 = g.points[static_cast<std::size_t>(v[0])];
    const MPoint& p1 = g.points[static_cast<std::size_t>(v[1])];
    const MPoint& p2 = g.points[static_cast<std::size_t>(v[2])];
    // The cross product of two edges: the order of the triangle's vertices decides which way the
    // normal points.
    const MVector n = ((p1 - p0) ^ (p2 - p0)).normal();
    for (const MPoint* p : {&p0, &p1, &p2}) {
      a.positions.insert(a.positions.end(), {static_cast<float>(p->x), static_cast<float>(p->y),
                                             static_cast<float>(p->z)});
      a.normals.insert(a.normals.end(), {static_cast<float>(n.x), static_cast<float>(n.y),
                                         static_cast<float>(n.z)});
    }
  }
  a.vertexCount = static_cast<GLsizei>(triangles * 3);
  return a;
}

void drawBoxLines(const MBoundingBox& box) {
  const MPoint lo = box.min(), hi = box.max();
  const double xs[2] = {lo.x, hi.x}, ys[2] = {lo.y, hi.y}, zs[2] = {lo.z, hi.z};
  glBegin(GL_LINES);
  // Each of the four (a, b) pairs fixes two coordinates and draws one edge along each axis, so 4 x
  // 3 gives the box's 12 edges.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      glVertex3d(xs[0], ys[a], zs[b]);
      glVertex3d(xs[1], ys[a], zs[b]);
      glVertex3d(xs[a], ys[0], zs[b]);
      glVertex3d(xs[a], ys[1], zs[b]);
      glVertex3d(xs[a], ys[b], zs[0]);
      glVertex3d(xs[a], ys[b], zs[1]);
    }
  glEnd();
}

MBoundingBox meshBox(const MeshGeometry& g) {
  MBoundingBox box;
  for (const MPoint& p : g.points) box.expand(p);
  return box;
}

// The built-in mesh, in world space, with the view's camera on the modelview.
void drawMesh(const MeshGeometry& g, M3dView::DisplayStyle style, const MColor& color) {
  // Both attribute stacks are saved here and restored at the end, so the polygon mode, blending,
  // depth mask and client arrays set below do not reach the next mesh.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  glColor4f(color.r, color.g, color.b, 1.0f);
  if (style == M3dView::kBoundingBox) {
    drawBoxLines(meshBox(g));
  } else if (style == M3dView::kPoints) {
    glPointSize(3.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The stride is the whole MFloatPoint, so OpenGL reads x, y and z and steps over the rest.
    // front() needs at least one point; refresh() passes on just meshes that have triangles.
    glVertexPointer(3, GL_FLOAT, sizeof(MFloatPoint), &g.floatPoints.front().x);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(g.floatPoints.size()));
  } else {
    // OpenGL reads these arrays from the program's memory when glDrawArrays() runs, so `a` has to
    // stay in scope until then.
    const MeshArrays a = meshArrays(g);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, a.positions.data());
    if (style == M3dView::kWireFrame) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    } else {
      // See-through: blended over what is drawn, hiding nothing behind it.
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, 0, a.normals.data());
      glEnable(GL_LIGHTING);
      glEnable(GL_LIGHT0);
      glMatrixMode(GL_MODELVIEW);
      glPushMatrix();
      // A light position is transformed by the modelview current at this call. With the identity
      // loaded, the direction is fixed to the viewer and the light follows the camera; w = 0 makes
      // it a direction rather than a place.
      glLoadIdentity();
      const GLfloat fromViewer[4] = {0.0f, 0.0f, 1.0f, 0.0f};
      glLightfv(GL_LIGHT0, GL_POSITION, fromViewer);
      glPopMatrix();
      // Back faces are lit with their normals reversed; culling is off as well, so open or
      // inside-out meshes show from both sides.
      glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
      glEnable(GL_COLOR_MATERIAL);
      // Makes glColor set the material, so the colour and alpha given below survive lighting.
      glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
      glShadeModel(style == M3dView::kFlatShaded ? GL_FLAT : GL_SMOOTH);
      glDisable(GL_CULL_FACE);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      // Depth is tested but not written: what was drawn nearer still hides the mesh, while the
      // mesh's own triangles blend with each other whatever their order in depth.
      glDepthMask(GL_FALSE);
      // With this alpha a triangle adds 0.2 of its lit colour to 0.8 of what is there; overlapping
      // layers build up.
      glColor4f(color.r, color.g, color.b, kMeshAlpha);
    }
    glDrawArrays(GL_TRIANGLES, 0, a.vertexCount);
  }
  glPopClientAttrib();
  glPopAttrib();
}

// The state a refresh draws from, whatever an evaluation (a voxelization pass, say) left.
void resetDrawState() {
  // The program and the buffer bindings can redirect everything drawn later: a buffer left bound
  // would make OpenGL take client array pointers for offsets into it.
  glUseProgram(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLenum capabilities[] = {
      GL_TEXTURE_1D,   GL_TEXTURE_2D,   GL_TEXTURE_3D,   GL_COLOR_LOGIC_OP, GL_BLEND,
      GL_CULL_FACE,    GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_ALPHA_TEST,     GL_LIGHTING,
      GL_FOG,          GL_CLIP_PLANE0,  GL_CLIP_PLANE1,  GL_CLIP_PLANE2,    GL_CLIP_PLANE3,
      GL_CLIP_PLANE4,  GL_CLIP_PLANE5,  GL_POLYGON_OFFSET_FILL};
  for (GLenum cap : capabilities) glDisable(cap);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  // Accepts equal depth, so something drawn later on the same surface is not rejected.
  glDepthFunc(GL_LEQUAL);
  glPointSize(1.0f);
  // Constant attenuation: points keep their set size at every distance until refresh() turns the
  // depth cue on.
  const GLfloat noAttenuation[3] = {1.0f, 0.0f, 0.0f};
  glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, noAttenuation);
  glLineWidth(1.0f);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
}

}  // namespace
}  // namespace host

using host::NodeObject;

// ---- making and releasing

M3dView::M3dView(int width, int height, MStatus* status) {
  // Each failure after the size check goes through here, so objects already made are deleted and
  // the view ends up null before the status is set.
  auto fail = [&](const std::string& why) {
    release();
    setStatus(status, MStatus(MStatus::kFailure, "M3dView " + std::to_string(width) + " x " +
                                                     std::to_string(height) + ": " + why));
  };
  if (width < 1 || height < 1 || width > host::kMaxViewSize || height > host::kMaxViewSize) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "M3dView " + std::to_string(width) + " x " + std::to_string(height) +
                                  ": each side is 1 to " + std::to_string(host::kMaxViewSize) +
                                  " pixels"));
    return;
  }
  if (!host::glAvailable()) {
    fail(host::glDescription().empty() ? "no OpenGL context (initGL was not called)"
                                       : host::glDescription());
    return;
  }
  // Making the context current comes before the first OpenGL call; the test after it catches the
  // case where that did not succeed.
  host::ensureGLCurrent();
  if (!host::glCurrent()) {
    fail("the host's OpenGL context is not current (the program released it)");
    return;
  }
  // The renderer may allow less than the host's own limit, so its value is asked for before
  // storage is requested.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (width > maxSize || height > maxSize) {
    fail("larger than the renderer's " + std::to_string(maxSize) + " pixel limit");
    return;
  }
  width_ = width;
  height_ = height;
  // Remembered so that release() can tell whether the names still belong to the living context.
  generation_ = host::glContextGeneration();
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  // Clears errors left by earlier code; otherwise the glGetError() below would blame this
  // framebuffer for them.
  host::drainGLErrors();
  glGenFramebuffers(1, &framebuffer_);
  glGenRenderbuffers(1, &colorBuffer_);
  glGenRenderbuffers(1, &depthBuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
  const GLenum complete = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // The error is checked beside completeness because a failed storage allocation is reported as an
  // OpenGL error. The previous framebuffer is bound again before the result is judged, so both
  // outcomes leave the caller's binding alone.
  const GLenum error = glGetError();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (complete != GL_FRAMEBUFFER_COMPLETE || error != GL_NO_ERROR) {
    std::ostringstream why;
    why << "the framebuffer is not complete (status 0x" << std::hex << complete << std::dec
        << (error != GL_NO_ERROR ? std::string(", ") + host::glErrorText(error) : "") << ")";
    fail(why.str());
    return;
  }
  // An empty box gives the camera a default place, so the matrices are usable before the first
  // refresh. It needs width_ and height_, which are set above.
  frameBox(MBoundingBox());
  setStatus(status, MStatus::kSuccess);
}

M3dView::~M3dView() { release(); }

// Assignment starts with release(), which reads framebuffer_; this relies on the members starting
// out as zero.
M3dView::M3dView(M3dView&& other) noexcept { *this = std::move(other); }

M3dView& M3dView::operator=(M3dView&& other) noexcept {
  if (this == &other) return *this;
  // The view's own objects are deleted before the other's names are taken; the old names would
  // otherwise be lost while their storage stayed allocated.
  release();
  width_ = other.width_;
  height_ = other.height_;
  framebuffer_ = other.framebuffer_;
  colorBuffer_ = other.colorBuffer_;
  depthBuffer_ = other.depthBuffer_;
  generation_ = other.generation_;
  style_ = other.style_;
  objectDisplay_ = other.objectDisplay_;
  automaticFraming_ = other.automaticFraming_;
  modelView_ = other.modelView_;
  projection_ = other.projection_;
  eye_ = other.eye_;
  stats_ = other.stats_;
  // The source gives up its names, so its destructor deletes nothing and each framebuffer has one
  // owner.
  other.framebuffer_ = other.colorBuffer_ = other.depthBuffer_ = 0;
  other.width_ = other.height_ = 0;
  return *this;
}

// May run repeatedly: the names are zeroed at the end, and a zero framebuffer skips the deletion.
// If the context cannot be made current, the names are dropped without a delete call.
void M3dView::release() {
  // Names of a context that was shut down are not this context's to delete.
  if (framebuffer_ != 0 && generation_ == host::glContextGeneration()) {
    host::ensureGLCurrent();
    if (host::glCurrent()) {
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteRenderbuffers(1, &colorBuffer_);
      glDeleteRenderbuffers(1, &depthBuffer_);
    }
  }
  framebuffer_ = colorBuffer_ = depthBuffer_ = 0;
  width_ = height_ = 0;
}

// A null view reports failure and still returns a number: 0 once it has been released or moved
// from.
int M3dView::portWidth(MStatus* status) const {
  setStatus(status, isValid() ? MStatus(MStatus::kSuccess)
                              : MStatus(MStatus::kFailure, "portWidth: the view is null"));
  return width_;
}

int M3dView::portHeight(MStatus* status) const {
  setStatus(status, isValid() ? MStatus(MStatus::kSuccess)
                              : MStatus(MStatus::kFailure, "portHeight: the view is null"));
  return height_;
}

namespace {

// The view's framebuffer in the host's context, current; or why not.
MStatus readyToDraw(const M3dView& view, const char* action) {
  if (!view.isValid())
    return MStatus(MStatus::kFailure,
                   std::string(action) + ": the view is null (not made, or moved from)");
  host::ensureGLCurrent();
  if (!host::glCurrent())
    return MStatus(MStatus::kFailure,
                   std::string(action) + ": the host's OpenGL context is not current" +
                       (host::glAvailable() ? " (the program released it)" : " (there is none)"));
  return MStatus::kSuccess;
}

}  // namespace

// Leaves the view's framebuffer and viewport set for the caller's own drawing; the previous
// binding is not kept.
MStatus M3dView::beginGL() {
  if (MStatus ready = readyToDraw(*this, "beginGL"); !ready) return ready;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
  return MStatus::kSuccess;
}

MStatus M3dView::endGL() {
  if (MStatus ready = readyToDraw(*this, "endGL"); !ready) return ready;
  return MStatus::kSuccess;
}

// ---- style, flags, colours

M3dView::DisplayStyle M3dView::displayStyle(MStatus* status) const {
  setStatus(status, MStatus::kSuccess);
  return style_;
}

MStatus M3dView::setDisplayStyle(DisplayStyle style, bool /*activeOnly*/) {
  // An enum can hold a number outside its named values through a cast, so the range is checked on
  // the integer. A rejected style leaves the old one in place.
  const int value = static_cast<int>(style);
  if (value < kBoundingBox || value > kPoints)
    return MStatus(MStatus::kInvalidParameter,
                   "setDisplayStyle " + std::to_string(value) + ": styles are 0 to 4");
  style_ = style;
  return MStatus::kSuccess;
}

void M3dView::setObjectDisplay(DisplayObjects type, bool shown) {
  const auto bits = static_cast<unsigned int>(type);
  // Sets or clears just the bits in `type`; the other flags stay. With flags 0101, hiding 0100
  // leaves 0001, and showing 0010 gives 0111.
  objectDisplay_ = shown ? (objectDisplay_ | bits) : (objectDisplay_ & ~bits);
}

MColor M3dView::colorAtIndex(int index, ColorTable table, MStatus* status) {
  return host::tableColor(index, static_cast<int>(table), status);
}

// Entries from 20 on belong to the statuses, so status 1 uses entry 21. The number is not checked
// here; tableColor() turns one past the table into white. Statuses that are neither template nor
// active use the dormant table.
void M3dView::statusColor(DisplayStatus status, short& index, ColorTable& table) {
  index = static_cast<short>(20 + static_cast<int>(status));
  if (status == kTemplate || status == kActiveTemplate)
    table = kTemplateColor;
  else
    table = host::isActiveStatus(status) ? kActiveColors : kDormantColors;
}

// ---- camera

void M3dView::placeCamera(const MPoint& eye, const MPoint& center, const MVector& up,
                          double fieldOfViewYDegrees, double radius) {
  // Builds a right-handed frame: f looks forward, s to the right and u up. The eye and centre must
  // differ and `up` must not be parallel to the view; setCamera() checks this, and frameBox()
  // arranges it through its distance and the elevation limit.
  const MVector f = (center - eye).normal();
  const MVector s = (f ^ up).normal();
  const MVector u = s ^ f;
  const MVector e(eye);
  MMatrix view;
  // Points are row vectors multiplied from the left, so the axes fill columns and the translation
  // goes in row 3. The third column is -f because the camera looks down negative z. With the eye
  // at (0, 0, 5) looking at the origin, f * e is -5, so the origin lands at z = -5.
  for (unsigned int i = 0; i < 3; ++i) {
    view[i][0] = s[i];
    view[i][1] = u[i];
    view[i][2] = -f[i];
  }
  view[3][0] = -(s * e);
  view[3][1] = -(u * e);
  view[3][2] = f * e;
  const double distance = (center - eye).length();
  // Near and far planes: around the framed sphere, or a wide range for a pinned camera.
  double nearPlane = distance / 100.0, farPlane = distance * 100.0;
  if (radius > 0.0) {
    // A tenth of the radius is added on both sides so that the sphere's surface is not clipped. At
    // distance 10 and radius 2 the planes are 7.8 and 12.2. The floor keeps the near plane
    // positive when the eye is close to or inside the sphere.
    nearPlane = std::max(distance - 1.1 * radius, distance * 1e-3);
    farPlane = distance + 1.1 * radius;
  }
  const double aspect = static_cast<double>(width_) / static_cast<double>(std::max(height_, 1));
  // Dividing by 360 halves the angle and converts it to radians in one step: 90 degrees gives tan
  // 45 and a focal factor of 1.
  const double focal = 1.0 / std::tan(fieldOfViewYDegrees * std::numbers::pi / 360.0);
  MMatrix projection;
  projection[0][0] = focal / aspect;
  projection[1][1] = focal;
  projection[2][2] = (farPlane + nearPlane) / (nearPlane - farPlane);
  // Copies eye distance into w, which gives the perspective division, and maps the near plane to
  // -1 and the far plane to 1. projection[3][3] has to be cleared below because a new MMatrix is
  // the identity.
  projection[2][3] = -1.0;
  projection[3][2] = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
  projection[3][3] = 0.0;
  modelView_ = view;
  projection_ = projection;
  eye_ = eye;
  // Kept for the depth cue, which refresh() scales by the distance and the radius; a radius of 0
  // marks a camera that was not framed on a box.
  eyeDistance_ = distance;
  framedRadius_ = radius;
}

void M3dView::frameBox(const MBoundingBox& worldBox) {
  const MBoundingBox box =
      worldBox.isEmpty() ? MBoundingBox(MPoint(-1.0, -1.0, -1.0), MPoint(1.0, 1.0, 1.0)) : worldBox;
  const MPoint center = box.center();
  // Half the box's diagonal, the radius of the sphere around it: a cube from -1 to 1 gives 0.5 *
  // sqrt(12), about 1.73. Framing the sphere keeps the whole box in view from every direction.
  double radius = 0.5 * std::sqrt(box.width() * box.width() + box.height() * box.height() +
                                  box.depth() * box.depth());
  if (!(radius > 0.0)) radius = 1.0;  // a single point: frame a unit sphere around it
  const double halfY = host::kFramingFieldOfView * std::numbers::pi / 360.0;
  const double aspect = static_cast<double>(width_) / static_cast<double>(std::max(height_, 1));
  // The horizontal half angle follows from the port's shape; in a tall port it is the smaller one
  // and decides the distance.
  const double halfX = std::atan(std::tan(halfY) * aspect);
  // Sine, not tangent, because the lines of sight touch the sphere at its side. In a square port
  // the half angle is 15 degrees, so radius 1.73 needs a distance of about 6.7.
  const double distance = radius / std::sin(std::min(halfX, halfY));
  const double azimuth = look_.azimuthDegrees * std::numbers::pi / 180.0;
  const double elevation = look_.elevationDegrees * std::numbers::pi / 180.0;
  // Azimuth turns around the y axis: 0 looks from +z and 90 from +x; a positive elevation lifts
  // the eye.
  const MVector direction(std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                          std::cos(elevation) * std::cos(azimuth));
  placeCamera(center + direction * distance, center, MVector(0.0, 1.0, 0.0),
              host::kFramingFieldOfView, radius);
}

// Stores the look without moving the camera: the angles take effect when frameBox() next runs,
// from frame() or an automatically framed refresh. The elevation stops at 89 degrees because at 90
// the view direction would be parallel to the fixed up vector.
MStatus M3dView::setLook(const Look& look) {
  if (!std::isfinite(look.azimuthDegrees) || !std::isfinite(look.elevationDegrees) ||
      std::abs(look.elevationDegrees) > 89.0) {
    std::ostringstream why;
    why << "setLook: azimuth " << look.azimuthDegrees << " and elevation "
        << look.elevationDegrees
        << " degrees: both must be finite, the elevation from -89 to 89; look unchanged";
    return MStatus(MStatus::kInvalidParameter, why.str());
  }
  look_ = look;
  return MStatus::kSuccess;
}

MStatus M3dView::setCamera(const MPoint& eye, const MPoint& center, const MVector& up,
                           double fieldOfViewYDegrees) {
  std::ostringstream why;
  // The checks are ordered: the lengths are tested before normal() is used in the parallel test.
  // There the cross product of two unit vectors has the sine of their angle as its length, so a
  // value near 0 means parallel or opposite.
  const MVector f = center - eye;
  if (f.length() == 0.0)
    why << "the eye and the centre are the same point " << eye;
  else if (up.length() == 0.0)
    why << "the up vector " << up << " has length 0";
  else if ((f.normal() ^ up.normal()).length() < 1e-9)
    why << "the up vector " << up << " is parallel to the view direction " << f;
  else if (!(fieldOfViewYDegrees > 0.0 && fieldOfViewYDegrees < 180.0))
    why << "the field of view " << fieldOfViewYDegrees << " is not between 0 and 180 degrees";
  if (!why.str().empty())
    return MStatus(MStatus::kInvalidParameter, "setCamera: " + why.str() + "; camera unchanged");
  // Pins the camera: later refreshes no longer frame the scene. The radius of 0 asks placeCamera()
  // for the wide depth range, at distance 10 from 0.1 to 1000.
  automaticFraming_ = false;
  placeCamera(eye, center, up, fieldOfViewYDegrees, 0.0);
  return MStatus::kSuccess;
}

// Frames once and then holds: shapes that move or grow afterwards do not change the camera.
MStatus M3dView::frame(const MBoundingBox& worldBox) {
  automaticFraming_ = false;
  frameBox(worldBox);
  return MStatus::kSuccess;
}

MStatus M3dView::projectionMatrix(MMatrix& projection) const {
  projection = projection_;
  return MStatus::kSuccess;
}

MStatus M3dView::modelViewMatrix(MMatrix& modelView) const {
  modelView = modelView_;
  return MStatus::kSuccess;
}

// False has two meanings. A point off the port still gets its coordinates written; a null view or
// a point behind the eye leaves x and y as they were, so callers have to initialise them.
bool M3dView::worldToView(const MPoint& world, short& x, short& y, MStatus* status) const {
  if (!isValid()) {
    setStatus(status, MStatus(MStatus::kFailure, "worldToView: the view is null"));
    return false;
  }
  setStatus(status, MStatus::kSuccess);
  const MPoint clip = MPoint(world.x, world.y, world.z, 1.0) * modelView_ * projection_;
  if (!(clip.w > 0.0)) return false;  // behind the eye
  // Maps -1..1 to 0..width: in a 640 pixel port, 0 gives 320, and exactly 1 gives 640, which is
  // just outside. y counts up from the bottom.
  const double px = (clip.x / clip.w + 1.0) * 0.5 * width_;
  const double py = (clip.y / clip.w + 1.0) * 0.5 * height_;
  const auto toShort = [](double v) {
    // Clamped before the cast, since converting a double that does not fit in a short is
    // undefined. Flooring sends -0.5 to -1, where plain truncation would bring it into the port as
    // 0.
    return static_cast<short>(std::clamp(std::floor(v), -32768.0, 32767.0));
  };
  x = toShort(px);
  y = toShort(py);
  return x >= 0 && y >= 0 && x < width_ && y < height_;
}

MStatus M3dView::viewToWorld(short x, short y, MPoint& nearPoint, MPoint& farPoint) const {
  if (!isValid()) return MStatus(MStatus::kFailure, "viewToWorld: the view is null");
  const MMatrix inverse = (modelView_ * projection_).inverse();
  // The half takes the pixel's centre: in a port 4 pixels wide, x = 0 gives -0.75 and x = 3 gives
  // 0.75. The two depths -1 and 1 then undo to points on the near and far planes, the ends of the
  // pixel's line of sight.
  const double nx = (x + 0.5) / width_ * 2.0 - 1.0;
  const double ny = (y + 0.5) / height_ * 2.0 - 1.0;
  nearPoint = (MPoint(nx, ny, -1.0, 1.0) * inverse).cartesianize();
  farPoint = (MPoint(nx, ny, 1.0, 1.0) * inverse).cartesianize();
  return MStatus::kSuccess;
}

// ---- refresh

MStatus M3dView::refresh(bool /*all*/, bool /*force*/) {
  if (MStatus ready = readyToDraw(*this, "refresh"); !ready) return ready;
  stats_ = RefreshStats();

  // Ask first, draw after: asking evaluates the graph, which may draw elsewhere (a
  // voxelization pass) and leave the context's state as it likes.
  struct Queued {
    MDrawRequest request;
    MObject node;  // keeps the check that the shape is still there
    MPxSurfaceShapeUI* ui;
  };
  struct Mesh {
    std::shared_ptr<const host::MeshGeometry> geometry;
    M3dView::DisplayStatus status;
  };
  std::vector<Queued> queued;
  std::vector<Mesh> meshes;
  // Gathers world-space boxes of what is about to be drawn. It stays empty when nothing has a box,
  // and frameBox() then uses its default cube.
  MBoundingBox bounds;
  for (const MDagPath& path : host::visibleShapes(*this)) {
    auto* node = host::objectAs<NodeObject>(path.node());
    if (node->type->kind == MPxNode::kSurfaceShape) {
      if (!node->ui) continue;
      MDrawRequestQueue queue;
      // The status is not looked at: a shape that fails leaves its queue empty, and the refresh
      // goes on with the others.
      host::drawRequests(*this, path, queue);
      ++stats_.shapesAsked;
      while (!queue.isEmpty()) queued.push_back({queue.remove(), path.node(), node->ui.get()});
      if (MBoundingBox box; host::shapeWorldBox(path, box)) bounds.expand(box);
      continue;
    }
    host::Slot* world = node->slot(MString("worldMesh"));
    MF_CHECK(world != nullptr);
    // worldMesh is brought up to date before its data is read. A mesh that fails is reported on
    // stderr and left out; it does not fail the refresh.
    if (MStatus evaluated = host::evaluate(*world); !evaluated) {
      std::fprintf(stderr, "host: refresh does not draw %s: %s\n", path.fullPathName().asChar(),
                   evaluated.errorString().asChar());
      std::fflush(stderr);
      continue;
    }
    auto* mesh = host::objectAs<host::MeshDataObject>(world->data);
    if (!mesh || mesh->geometry().numTriangles() == 0) continue;
    // Shares ownership of the geometry, so it survives until it is drawn even if a later
    // evaluation replaces the node's data.
    meshes.push_back({mesh->sharedGeometry(), host::displayStatus(path)});
    bounds.expand(host::meshBox(mesh->geometry()));
  }
  // Waits until all shapes have been evaluated, since their boxes decide the camera; the matrices
  // are read after this point.
  if (automaticFraming_) frameBox(bounds);

  // Needed again although the start checked it: the evaluations in between may have made another
  // context current.
  host::ensureGLCurrent();
  GLint previousFramebuffer = 0, previousProgram = 0;
  // The framebuffer and program bindings are not covered by the attribute stacks, so they are
  // saved by hand and put back at the end.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
  host::drainGLErrors();  // not this refresh's
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  // Saves the three matrix stacks' tops, which the attribute stacks do not hold. This precedes
  // resetDrawState(), which overwrites the texture matrix.
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();

  host::resetDrawState();
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
  const MColor background = backgroundColor();
  glClearColor(background.r, background.g, background.b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  // MMatrix stores rows for row vectors, which in memory is the column order OpenGL expects, so
  // matrices are loaded without transposing.
  glLoadMatrixd(&projection_.matrix[0][0]);
  if (look_.depthCue) {
    // Points: size × k × D / d at eye distance d, with D the distance of the centre looked at
    // and k the port's scale (OpenGL's distance attenuation, size / sqrt(c d^2)).
    const double scale = std::max(1.0, std::min(width_, height_) / 600.0);
    // Worked through: a port whose shorter side is 1200 has scale 2, and with D = 10 the factor is
    // 1 / (4 * 100) = 0.0025. A point at distance 10 is then drawn at twice its size, at 20 at its
    // own size and at 40 at half.
    const GLfloat attenuation[3] = {
        0.0f, 0.0f, static_cast<GLfloat>(1.0 / (scale * scale * eyeDistance_ * eyeDistance_))};
    glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
    // Fog from the near side of the framed sphere to a radius beyond its far side.
    const double radius = framedRadius_ > 0.0 ? framedRadius_ : 0.5 * eyeDistance_;
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
    // With distance 10 and radius 3 the fog runs from 7 to 16, so the sphere's far side at 13 is
    // two thirds faded into the background and not lost in it.
    glFogf(GL_FOG_START, static_cast<GLfloat>(std::max(eyeDistance_ - radius, 0.0)));
    glFogf(GL_FOG_END, static_cast<GLfloat>(eyeDistance_ + 2.0 * radius));
    const GLfloat fogColour[4] = {background.r, background.g, background.b, 1.0f};
    glFogfv(GL_FOG_COLOR, fogColour);
  }

  for (Queued& q : queued) {
    auto* node = host::objectAs<NodeObject>(q.node);
    // An earlier draw may have deleted the node or replaced its drawing class; the raw pointer is
    // used just when it is still the one that made the request.
    if (!node->alive || node->ui.get() != q.ui) continue;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glMatrixMode(GL_MODELVIEW);
    // Local to world first, then world to eye, in the order of row vectors. The matrix is loaded
    // afresh for each request, so what one draw does to it does not reach the next.
    const MMatrix placed = q.request.multiPath().inclusiveMatrix() * modelView_;
    glLoadMatrixd(&placed.matrix[0][0]);
    const MColor color = q.request.color();
    // Set before the call, so a drawing class that chooses no colour of its own draws in the
    // request's.
    glColor4f(color.r, color.g, color.b, color.a);
    q.ui->draw(q.request, *this);
    ++stats_.requestsDrawn;
    glPopClientAttrib();
    glPopAttrib();
    // Outside the attribute stack: what a draw may have bound.
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  }

  // worldMesh is already in world space, so the camera alone is loaded. The see-through meshes
  // come after the requests: they write no depth, so a shape drawn after them would cover them
  // instead of showing through.
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(&modelView_.matrix[0][0]);
  const bool showMeshes = (objectDisplay_ & kDisplayMeshes) != 0;
  for (const Mesh& mesh : meshes) {
    // The flag is read after the draws, which receive the view by reference and can change it.
    if (!showMeshes) break;
    const bool active = host::isActiveStatus(mesh.status);
    host::drawMesh(*mesh.geometry, style_,
                   colorAtIndex(host::kMeshColorIndex, active ? kActiveColors : kDormantColors));
    ++stats_.meshesDrawn;
  }

  // Keeps the first error for the message and clears the rest, so they are not taken for errors of
  // the caller's next commands.
  const GLenum error = glGetError();
  host::drainGLErrors();
  glMatrixMode(GL_MODELVIEW);
  // The pops mirror the pushes in reverse, with the matrix stacks before the attributes, since
  // restoring the attributes also restores the caller's matrix mode.
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  glUseProgram(static_cast<GLuint>(previousProgram));
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  // Reported after everything is restored; the counts tell how far drawing got, and the
  // framebuffer keeps what was drawn.
  if (error != GL_NO_ERROR)
    return MStatus(MStatus::kFailure, std::string("refresh: OpenGL reported \"") +
                                          host::glErrorText(error) + "\" while drawing " +
                                          std::to_string(stats_.requestsDrawn) + " requests and " +
                                          std::to_string(stats_.meshesDrawn) + " meshes");
  return MStatus::kSuccess;
}

// ---- pixels

MStatus M3dView::readColorBuffer(std::vector<std::uint8_t>& rgba) const {
  if (MStatus ready = readyToDraw(*this, "readColorBuffer"); !ready) return ready;
  GLint previousRead = 0, previousPack = 0, previousAlignment = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
  glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // With a pack buffer bound, glReadPixels() would take the pointer for an offset into that buffer
  // and leave `rgba` unwritten.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Four bytes per pixel without padding, bottom row first: 640 x 480 gives 1,228,800 bytes.
  rgba.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4u, 0);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
  return MStatus::kSuccess;
}

MStatus M3dView::encodePNG(std::string& png) const {
  png.clear();
  std::vector<std::uint8_t> pixels;
  if (MStatus read = readColorBuffer(pixels); !read) return read;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGBA;
  // A negative stride: the buffer's rows go bottom to top.
  const auto stride = -static_cast<png_int_32>(width_ * 4);
  png_alloc_size_t size = 0;
  bool encoded =
      png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), stride, nullptr) != 0;
  if (encoded) {
    png.resize(size);
    encoded = png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), stride,
                                        nullptr) != 0;
    png.resize(size);
  }
  // Copied out before png_image_free() so that the failure text does not depend on the image
  // record.
  const std::string message = image.message;
  png_image_free(&image);
  if (!encoded) {
    png.clear();
    return MStatus(MStatus::kFailure, "libpng: " + message);
  }
  return MStatus::kSuccess;
}

MStatus M3dView::writePNG(const MString& path) const {
  namespace fs = std::filesystem;
  const std::string target = path.str();
  auto failure = [&](const std::string& why) {
    return MStatus(MStatus::kFailure, "writePNG: cannot write \"" + target + "\": " + why);
  };
  if (target.empty()) return failure("the path is empty");
  std::string png;
  // Encoded before the file system is touched, so a view that cannot be read leaves no trace on
  // disk.
  if (MStatus encoded = encodePNG(png); !encoded) return failure(encoded.errorString().str());

  // A link is followed to the file it leads to, which the rename replaces: the link stays.
  fs::path file(target);
  std::error_code ec;
  // Counting the hops ends a cycle such as a to b to a, which would otherwise loop for ever. If
  // the link test itself fails it gives false, and the checks below deal with the path.
  for (int hops = 0; fs::is_symlink(file, ec); ++hops) {
    if (hops == 40) return failure("too many levels of symbolic links");
    const fs::path to = fs::read_symlink(file, ec);
    if (ec) return failure(ec.message());
    // A relative link counts from the link's own directory: out/last.png leading to run/a.png
    // means out/run/a.png.
    file = to.is_absolute() ? to : file.parent_path() / to;
  }
  const fs::path directory = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::exists(directory, ec))
    return failure("the directory \"" + directory.string() + "\" does not exist");
  if (!fs::is_directory(directory, ec))
    return failure("\"" + directory.string() + "\" is not a directory");
  if (fs::is_directory(file, ec)) return failure("it is a directory");
  // The rename below would replace a device or a pipe with a plain file.
  if (fs::exists(file, ec) && !fs::is_regular_file(file, ec))
    return failure("it exists and is not a regular file");

  // Written beside the target and renamed over it: a failure leaves nothing half-written.
  std::string temporary = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp() fills in the X's in place and creates the file, so the name is new. It lies in the
  // target's directory because a rename cannot cross file systems.
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    return failure("cannot create a file in \"" + directory.string() +
                   "\": " + std::strerror(errno));
  // mkstemp() makes the file readable by its owner alone; the finished picture gets the usual
  // permissions.
  fchmod(fd, 0644);
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    // errno is copied first, because close() and remove() may overwrite it. Until fdopen()
    // succeeds the descriptor has to be closed by hand; afterwards fclose() does it.
    const int err = errno;
    close(fd);
    std::remove(temporary.c_str());
    return failure(std::strerror(err));
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  // Closing is checked too: buffered bytes may reach the disk just then, so a full disk can show
  // up here after every fwrite() succeeded.
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return failure(!written ? "writing the file failed" : "closing the file failed");
  }
  // On one file system the rename swaps the file in one step: a reader sees the old picture or the
  // whole new one.
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    const int err = errno;
    std::remove(temporary.c_str());
    return failure(std::strerror(err));
  }
  return MStatus::kSuccess;
}
