// OpenGL faults: calls that fail in the middle of a voxelization pass, and no OpenGL at all
// when the program starts. Nothing crashes; errors are printed as "OpenGL Error: ..." and the
// pass goes on, or fails as its contract says; no OpenGL object is left behind; and the next
// pass on a sound state gives the usual list.

#include "VoxelizeTestSupport.h"

#include "voxelize/Voxelize.h"

#include <host/GLContext.h>
#include <host/GLObjects.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/M3dView.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPointArrayData.h>

#include <GL/glew.h>

#include <GL/glu.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

std::string glErrorLine(GLenum code) {
  return std::string("OpenGL Error: ") + reinterpret_cast<const char*>(gluErrorString(code)) +
         "\n";
}

MPointArray junk() { return MPointArray{MPoint(7, 7, 7), MPoint(8, 8, 8), MPoint(9, 9, 9)}; }

class GLFaultTest : public voxtest::GLTest {};

// Each case puts the context in a state that makes calls of the pass fail, runs the pass on
// the unit cube at 2 x 2 x 4 cells, and puts the state right again.
TEST_F(GLFaultTest, PassSurvivesFailingCallsAndLeavesNoObjects) {
  MFnMesh cube(testmesh::toMeshData(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1))));
  // A sound pass first: it also settles the depth program for the context.
  MPointArray expected;
  ASSERT_TRUE(voxelize(cube, 2, 2, 4, expected));
  ASSERT_EQ(expected.length(), 24u);

  GLuint colour = 0, target = 0;
  struct Case {
    const char* name;
    std::function<void()> breakState;
    std::function<void()> mendState;
    bool result;
    bool keepsList;  // the list is left as it was (else: it is what the pass found)
    unsigned int voxelPoints;
    std::string said;
  };
  const Case cases[] = {
      // Taken by the first report of the pass, after the slice mask texture is made.
      {"an error left pending by the caller", [] { glEnable(0x1234); }, [] {}, true, false, 24,
       glErrorLine(GL_INVALID_ENUM)},
      // Between glBegin and glEnd every call but vertex data fails: no object is made, the
      // framebuffer is not complete, and the vertex buffer cannot be mapped, so the pass
      // fails and leaves the list alone. (glBegin needs a complete framebuffer to draw into;
      // the surfaceless context has none of its own.)
      {"every call refused",
       [&] {
         glGenRenderbuffers(1, &colour);
         glBindRenderbuffer(GL_RENDERBUFFER, colour);
         glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
         glGenFramebuffers(1, &target);
         glBindFramebuffer(GL_FRAMEBUFFER, target);
         glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
         ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                   static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
         glBegin(GL_POINTS);
       },
       [&] {
         glEnd();
         glBindFramebuffer(GL_FRAMEBUFFER, 0);
         glBindRenderbuffer(GL_RENDERBUFFER, 0);
         glDeleteFramebuffers(1, &target);
         glDeleteRenderbuffers(1, &colour);
       },
       false, true, 0, "error setting up frame buffer object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (glGetError() != GL_NO_ERROR) {
    }
    const unsigned int names = host::glNameHighWater() + 100;
    const host::GLObjectCounts before = host::countGLObjects(names);
    GLint projectionDepth = 0, modelviewDepth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projectionDepth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelviewDepth);

    c.breakState();
    MPointArray voxels = junk();
    testing::internal::CaptureStderr();
    const bool result = voxelize(cube, 2, 2, 4, voxels);
    const std::string said = testing::internal::GetCapturedStderr();
    c.mendState();
    while (glGetError() != GL_NO_ERROR) {
    }

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(said, c.said);
    if (c.keepsList) {
      EXPECT_EQ(voxels, junk());
    } else {
      EXPECT_EQ(voxels.length(), c.voxelPoints);
    }
    EXPECT_EQ(host::countGLObjects(names), before) << "objects the pass left";
    GLint depth = 0, framebuffer = -1, program = -1;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, projectionDepth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, modelviewDepth);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, 0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0);

    MPointArray again;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(voxelize(cube, 2, 2, 4, again));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again, expected) << "the next pass on a sound state";
  }
}

// With no OpenGL from the start, the module's graph still evaluates: the voxel list comes from
// the CPU, the previews make their data (the voxel preview's display list is an empty name
// with no context to hold it), and a view says why it cannot be made. Returns the number of
// the first check that fails, 0 when all pass.
int evaluateGraphWithoutGL() {
  ::setenv("MESHFILL_NO_GL", "1", 1);
  host::initialize();
  if (host::initGL()) return 1;
  if (!host::loadPlugin(MESHFILL_MODULE_PATH)) return 2;
  MDagModifier modifier;
  const MObject mesh = modifier.createNode("mesh");
  const MObject filler = modifier.createNode("VoxelFiller");
  const MObject voxelPreview = modifier.createNode("VoxelPreview");
  const MObject samplePreview = modifier.createNode("SamplePreview");
  MFnDependencyNode meshFn(mesh), fillerFn(filler), voxelFn(voxelPreview),
      sampleFn(samplePreview);
  modifier.connect(meshFn.findPlug("worldMesh"), fillerFn.findPlug("inputMesh"));
  modifier.connect(fillerFn.findPlug("outVoxels"), voxelFn.findPlug("voxelData"));
  modifier.connect(fillerFn.findPlug("outSamples"), sampleFn.findPlug("sampleData"));
  if (!modifier.doIt()) return 3;
  meshFn.findPlug("inMesh").setValue(
      testmesh::toMeshData(testmesh::box(MPoint(-1, -1, -1), MPoint(1, 1, 1))));
  MFnNumericData resolution;
  MObject value = resolution.create(MFnNumericData::k3Int);
  resolution.setData(4, 4, 4);
  fillerFn.findPlug("voxelResolution").setValue(value);
  fillerFn.findPlug("sampleCount").setValue(300);

  MStatus status;
  if (voxelFn.findPlug("output").asMObject(&status).isNull() || !status) return 4;
  if (sampleFn.findPlug("output").asMObject(&status).isNull() || !status) return 5;
  // The cube at 4 cells a side: three slices of 16 voxels (the last slice's level is the
  // bottom face).
  if (MFnPointArrayData(fillerFn.findPlug("outVoxels").asMObject()).length() != 2 * 48) return 6;
  if (MFnPointArrayData(fillerFn.findPlug("outSamples").asMObject()).length() != 300) return 7;
  M3dView view(32, 32, &status);
  if (status || view.isValid()) return 8;
  std::fprintf(stderr, "%s\n", status.errorString().asChar());
  host::clearScene();
  if (!host::unloadPlugin("meshFill")) return 9;
  return 0;
}

// Run in a child process, which starts without a context.
TEST(GLUnavailable, ModuleGraphEvaluatesWithoutOpenGL) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(evaluateGraphWithoutGL()), ::testing::ExitedWithCode(0),
              "^meshfill: no OpenGL context \\(MESHFILL_NO_GL is set\\); continuing without "
              "OpenGL\n"
              "voxelize: no OpenGL context; computing the voxel list on the CPU\n"
              "M3dView 32 x 32: no OpenGL context \\(MESHFILL_NO_GL is set\\)\n$");
}

}  // namespace
