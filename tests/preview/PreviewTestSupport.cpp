/*
 * Sets up the host, a plugin object and an OpenGL context for tests of the preview shapes, and
 * reads back what a display list draws. The suite registers both data types and both shapes once
 * under one static plugin, which the fixture's later steps reach again through a shared handle. A
 * test may withdraw a data type, and its teardown clears the scene and then registers that type
 * again for the next test. The free helpers build nodes and set their inputs, while the drawing
 * helper runs a list in feedback mode and turns the window coordinates back into model space, four
 * vertices to a quad.
 */
#include "PreviewTestSupport.h"

#include "preview/SamplePreviewData.h"
#include "preview/ShapeUI.h"
#include "preview/VoxelPreviewData.h"

#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDagModifier.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTransform.h>
#include <maya/MPlug.h>

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>

namespace previewtest {

namespace {

MObject plugin_;

// Any id other than the voxel one is registered as SamplePreviewData. Suite set-up and teardown
// both come through here, so a withdrawn type returns under the same name, creator and kind.
MStatus registerDataType(MFnPlugin& fn, const MTypeId& id) {
  if (id == VoxelPreviewDataWrapper::id)
    return fn.registerData("VoxelPreviewData", id, VoxelPreviewDataWrapper::creator,
                           MPxData::kGeometryData);
  return fn.registerData("SamplePreviewData", id, SamplePreviewData::creator,
                         MPxData::kGeometryData);
}

}  // namespace

MObject pluginObject() { return plugin_; }

void PreviewTest::SetUpTestSuite() {
  host::initialize();
  host::initGL();
  plugin_ = host::createStaticPlugin("previewTests");
  MFnPlugin fn(plugin_, "test", "1", "Any");
  ASSERT_TRUE(registerDataType(fn, VoxelPreviewDataWrapper::id));
  ASSERT_TRUE(fn.registerShape("VoxelPreview", VoxelShape::id, VoxelShape::creator,
                               VoxelShape::initialize, VoxelShapeUI::creator));
  ASSERT_TRUE(registerDataType(fn, SamplePreviewData::id));
  ASSERT_TRUE(fn.registerShape("SamplePreview", SampleShape::id, SampleShape::creator,
                               SampleShape::initialize, SampleShapeUI::creator));
}

void PreviewTest::TearDownTestSuite() { host::releaseStaticPlugin("previewTests"); }

// A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
void PreviewTest::SetUp() {
  ASSERT_TRUE(host::glAvailable()) << "no OpenGL context: " << host::glDescription();
  host::makeGLCurrent();
}

void PreviewTest::TearDown() {
  host::makeGLCurrent();
  host::clearScene();
  MFnPlugin fn(plugin_);
  for (const MTypeId& id : withdrawn_) EXPECT_TRUE(registerDataType(fn, id)) << id;
  withdrawn_.clear();
}

// The id is recorded only once deregistration has succeeded, because the assertion returns early.
// TearDown therefore registers again just the types that are really gone.
void PreviewTest::withdrawDataType(const MTypeId& id) {
  MFnPlugin fn(plugin_);
  ASSERT_TRUE(fn.deregisterData(id)) << id;
  withdrawn_.push_back(id);
}

MObject createNode(const char* type, const MObject& parent) {
  MDagModifier modifier;
  MStatus status;
  MObject node = modifier.createNode(type, parent, &status);
  EXPECT_TRUE(status) << status;
  return node;
}

MObject createTransform(double tx, double ty, double tz, double scale) {
  MObject node = createNode("transform");
  MFnTransform fn(node);
  EXPECT_TRUE(fn.setTranslation(MVector(tx, ty, tz), MSpace::kTransform));
  const double s[3] = {scale, scale, scale};
  EXPECT_TRUE(fn.setScale(s));
  return node;
}

MDagPath pathTo(const MObject& node) {
  MDagPath path;
  EXPECT_TRUE(MDagPath::getAPathTo(node, path));
  return path;
}

void setPoints(const MObject& node, const char* attribute, const MPointArray& points) {
  MFnPointArrayData data;
  MObject object = data.create(points);
  MFnDependencyNode fn(node);
  ASSERT_TRUE(fn.findPlug(attribute).setValue(object));
}

// The corners are compared with no tolerance, so expected values must be exactly what the shape
// computes.
void expectBox(const MBoundingBox& box, const MPoint& lo, const MPoint& hi) {
  EXPECT_FALSE(box.isEmpty());
  EXPECT_EQ(box.min(), lo);
  EXPECT_EQ(box.max(), hi);
}

std::ostream& operator<<(std::ostream& os, const DrawnVertex& v) {
  return os << "(" << v.x << ", " << v.y << ", " << v.z << ") st (" << v.s << ", " << v.t
            << ")";
}

namespace {

// One vertex of GL_3D_COLOR_TEXTURE feedback in RGBA mode: window x, y, z; colour; s, t,
// r, q.
constexpr int kFeedbackFloats = 11;
using FeedbackVertex = std::array<GLfloat, kFeedbackFloats>;

// Rebuilds quad (a, b, c, d) from two triangles sharing its diagonal, the first starting at
// a: (a, b, c) + (a, c, d) or (a, b, d) + (b, c, d). The second triangle's one new vertex
// goes between the two shared ones, in the first triangle's winding.
bool rebuildQuad(const std::array<FeedbackVertex, 3>& first,
                 const std::array<FeedbackVertex, 3>& second,
                 std::array<FeedbackVertex, 4>& quad) {
  // Vertices match only if all eleven floats are equal, colour and texture coordinates included.
  auto inFirst = [&](const FeedbackVertex& v) {
    return std::find(first.begin(), first.end(), v) != first.end();
  };
  const auto fresh = std::find_if(second.begin(), second.end(),
                                  [&](const FeedbackVertex& v) { return !inFirst(v); });
  // Exactly two corners of the second triangle must be shared; a repeat of the first triangle, or
  // one touching it at a single corner, is refused.
  if (fresh == second.end() ||
      std::count_if(second.begin(), second.end(), inFirst) != 2)
    return false;
  auto shared = [&](const FeedbackVertex& v) {
    return std::find(second.begin(), second.end(), v) != second.end();
  };
  for (size_t i = 0; i < 3; ++i) {
    // Looks for the shared edge, wrapping from the last corner to the first. For (a, b, c) + (a,
    // c, d) it is c to a, at i = 2, giving a, b, c, then d. For (a, b, d) + (b, c, d) it is b to
    // d, at i = 1, giving a, b, then c, then d.
    if (!shared(first[i]) || !shared(first[(i + 1) % 3])) continue;
    size_t out = 0;
    for (size_t j = 0; j <= i; ++j) quad[out++] = first[j];
    quad[out++] = *fresh;
    for (size_t j = i + 1; j < 3; ++j) quad[out++] = first[j];
    return true;
  }
  return false;
}

}  // namespace

std::vector<DrawnVertex> quadVertices(unsigned int displayList) {
  // Feedback needs a complete framebuffer to draw to, though nothing is rasterised.
  GLuint framebuffer = 0, colour = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  // The attribute stack does not save matrix contents, hence the separate matrix pushes below.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glViewport(0, 0, 64, 64);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // Culled faces never reach the feedback buffer, so quads facing away would be missing.
  glDisable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Geometry must stay within this volume once rotated: clipping happens before feedback and would
  // change or remove polygons.
  glOrtho(-100, 100, -100, 100, -200, 200);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // Tilted about all three axes, no axis-aligned face is seen edge-on, where it would project to
  // zero area.
  glRotated(37, 1, 0, 0);
  glRotated(23, 0, 1, 0);
  glRotated(11, 0, 0, 1);

  // Copied while the drawing matrices are still in place, since the conversion back to model space
  // runs after they are popped.
  GLdouble modelView[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);

  // A quad takes 2 + 4 * 11 = 46 floats, or 2 * (2 + 3 * 11) = 70 as two triangles, so 4,194,304
  // floats hold at least 59,918 quads.
  std::vector<GLfloat> buffer(1u << 22);
  // OpenGL requires the buffer to be given before feedback mode is entered.
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
  glRenderMode(GL_FEEDBACK);
  glCallList(displayList);
  const GLint used = glRenderMode(GL_RENDER);

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &framebuffer);

  std::vector<DrawnVertex> vertices;
  EXPECT_GE(used, 0) << "feedback buffer overflow";
  auto toDrawn = [&](const FeedbackVertex& f) {
    DrawnVertex v;
    // Feedback stores single-precision window coordinates, so the recovered positions carry
    // rounding error.
    gluUnProject(static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2]),
                 modelView, projection, viewport, &v.x, &v.y, &v.z);
    v.s = f[7];
    v.t = f[8];
    return v;
  };
  // On success, moves the position past one whole polygon, so that a second call reads the next.
  auto readPolygon = [&](size_t& at, std::vector<FeedbackVertex>& out) {
    if (at + 2 > static_cast<size_t>(used) ||
        buffer[at] != static_cast<GLfloat>(GL_POLYGON_TOKEN))
      return false;
    const auto count = static_cast<size_t>(buffer[at + 1]);
    at += 2;
    if (at + count * kFeedbackFloats > static_cast<size_t>(used)) return false;
    out.assign(count, {});
    for (size_t i = 0; i < count; ++i, at += kFeedbackFloats)
      std::copy_n(&buffer[at], kFeedbackFloats, out[i].begin());
    return true;
  };

  size_t at = 0;
  std::vector<FeedbackVertex> polygon, next;
  while (at < static_cast<size_t>(used)) {
    if (!readPolygon(at, polygon)) {
      ADD_FAILURE() << "feedback entry " << at << " is not a polygon: token " << buffer[at];
      return vertices;
    }
    std::array<FeedbackVertex, 4> quad;
    // OpenGL may report a quad whole or split in two; the second triangle is consumed inside the
    // condition below, which also fills the quad and so leaves its branch empty.
    if (polygon.size() == 4) {
      std::copy_n(polygon.begin(), 4, quad.begin());
    } else if (polygon.size() == 3 && readPolygon(at, next) && next.size() == 3 &&
               rebuildQuad({polygon[0], polygon[1], polygon[2]}, {next[0], next[1], next[2]},
                           quad)) {
    } else {
      ADD_FAILURE() << "feedback near entry " << at << " is not a quad";
      return vertices;
    }
    for (const FeedbackVertex& f : quad) vertices.push_back(toDrawn(f));
  }
  return vertices;
}

}  // namespace previewtest
