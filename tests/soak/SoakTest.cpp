// Long runs of the module in the host's graph, loaded from its built file as the program
// loads it:
//
//   mesh.worldMesh ──> VoxelFiller.inputMesh   VoxelFiller.outVoxels  ──> VoxelPreview.voxelData
//                  │                           VoxelFiller.outSamples ──> SamplePreview.sampleData
//                  └─> RayFiller.inputMesh     RayFiller.outSamples   ──> SamplePreview.sampleData
//
// Every evaluation changes the inputs (the mesh among a few test meshes, the sample counts
// within 50..500, the voxel resolution within 1..32 on each axis), then refreshes a small
// view, which pulls the whole graph through the previews, or pulls the previews' data
// directly. Memory must stay flat: the resident size and the live heap at the end may exceed
// what they were after the first hundred evaluations by 5 % and 4 MiB of allocator noise at
// most. Every OpenGL object the passes and previews made must be gone, but for the one
// display list of the voxel preview's current data; after the graph is cleared, that too.
//
// MESHFILL_SOAK_EVALUATIONS sets the number of evaluations (default 10000; the sanitizer run
// uses fewer). The figures are printed on stdout.

#include "TestMeshes.h"

#include <host/GLContext.h>
#include <host/GLObjects.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/M3dView.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MPlug.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes in live blocks (its allocator interface; GCC installs no
// header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

int evaluationCount() {
  const char* text = std::getenv("MESHFILL_SOAK_EVALUATIONS");
  if (text == nullptr || *text == '\0') return 10000;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value <= 10000000 ? static_cast<int>(value) : -1;
}

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// What the process holds: its resident set size (/proc/self/statm, the second field, in
// pages) and its live heap, the bytes in blocks allocated and not freed (the C library's
// count, or the address sanitizer's where it replaces the allocator). The resident size is
// coarse: freed memory the allocator keeps hides a leak until the leak outgrows it. The live
// heap shows a leak at once.
struct Memory {
  std::size_t resident = 0;
  std::size_t heap = 0;
};

Memory measure() {
  Memory m;
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, pages = 0;
  statm >> size >> pages;
  m.resident = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#if defined(__SANITIZE_ADDRESS__)
  m.heap = __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  m.heap = info.uordblks + info.hblkhd;
#endif
  return m;
}

// Whether `late` stays within 5 % and 4 MiB of allocator noise above `early`.
bool flat(std::size_t early, std::size_t late) {
  return late <= early + early / 20 + (std::size_t{4} << 20);
}

// The inputs of one evaluation.
struct Inputs {
  std::size_t mesh = 0;
  int voxelSamples = 0;
  int raySamples = 0;
  int resolution[3] = {1, 1, 1};
};

std::ostream& operator<<(std::ostream& os, const Inputs& in) {
  return os << "mesh " << in.mesh << ", samples " << in.voxelSamples << " and " << in.raySamples
            << ", resolution " << in.resolution[0] << " x " << in.resolution[1] << " x "
            << in.resolution[2];
}

// Evaluation i. The first evaluations take each mesh at the largest counts and resolution, so
// that every cache and pool on the way reaches its working size before the early measure.
// Then every input changes on every evaluation: the meshes take turns, the sample counts run
// through 50..500, and the resolution sweeps one axis through 1..32 (a new axis every 32
// evaluations) while the other two run through 1..8. Sweeping all three through 1..32 at
// once would give thousands of voxels to most evaluations and triple the run's time; the
// objects made per evaluation are the same.
Inputs inputsOf(int i, std::size_t meshCount) {
  Inputs in;
  const auto n = static_cast<int>(meshCount);
  in.mesh = static_cast<std::size_t>(i % n);
  if (i < n) {
    in.voxelSamples = in.raySamples = 500;
    in.resolution[0] = in.resolution[1] = in.resolution[2] = 32;
    return in;
  }
  in.voxelSamples = 50 + (i * 37) % 451;
  in.raySamples = 550 - in.voxelSamples;
  const int sweep = (i / 32) % 3;
  for (int axis = 0; axis < 3; ++axis)
    in.resolution[axis] = axis == sweep ? 1 + i % 32 : 1 + (i * (axis + 3)) % 8;
  return in;
}

MObject createNode(const char* type) {
  MDagModifier modifier;
  MStatus status;
  MObject node = modifier.createNode(type, MObject::kNullObj, &status);
  EXPECT_TRUE(status) << type << ": " << status;
  return node;
}

MPlug plug(const MObject& node, const char* attribute) {
  MStatus status;
  MPlug found = MFnDependencyNode(node).findPlug(attribute, &status);
  EXPECT_TRUE(status) << attribute << ": " << status;
  return found;
}

void connect(const MObject& from, const char* source, const MObject& to, const char* destination) {
  MDGModifier modifier;
  ASSERT_TRUE(modifier.connect(plug(from, source), plug(to, destination)));
  const MStatus status = modifier.doIt();
  ASSERT_TRUE(status) << status;
}

unsigned int pointCount(const MObject& node, const char* attribute) {
  MStatus status;
  MObject data = plug(node, attribute).asMObject(&status);
  EXPECT_TRUE(status) << attribute << ": " << status;
  return MFnPointArrayData(data).length();
}

class Soak : public testing::Test {
protected:
  void SetUp() override {
    host::initialize();
    ASSERT_TRUE(host::initGL()) << "the soak needs OpenGL: " << host::glDescription();
    host::makeGLCurrent();
    const MStatus loaded = host::loadPlugin(MESHFILL_MODULE_PATH);
    ASSERT_TRUE(loaded) << loaded;
  }
  void TearDown() override {
    host::makeGLCurrent();
    host::clearScene();
    if (host::isPluginLoaded("meshFill")) {
      EXPECT_TRUE(host::unloadPlugin("meshFill"));
    }
  }
};

TEST_F(Soak, EvaluationsKeepMemoryFlatAndLeaveNoOpenGLObjects) {
  const int evaluations = evaluationCount();
  ASSERT_GT(evaluations, 100) << "MESHFILL_SOAK_EVALUATIONS must be a whole number above 100";
  constexpr int kEarly = 100;

  const std::vector<testmesh::TriMesh> shapes = {
      testmesh::box(MPoint(-1, -1, -1), MPoint(1, 1, 1)),
      testmesh::sphere(MPoint(0.5, 0, 0), 1.2, 10, 16),
      testmesh::torus(MPoint(0, 0, 0.25), 1.5, 0.5, 24, 12),
      testmesh::box(MPoint(0, 0, 0), MPoint(3, 0.5, 2)),
  };
  std::vector<MObject> meshes;
  for (const testmesh::TriMesh& shape : shapes) meshes.push_back(testmesh::toMeshData(shape));

  const MObject mesh = createNode("mesh");
  const MObject voxelFiller = createNode("VoxelFiller");
  const MObject rayFiller = createNode("RayFiller");
  const MObject voxelPreview = createNode("VoxelPreview");
  const MObject voxelSamples = createNode("SamplePreview");
  const MObject raySamples = createNode("SamplePreview");
  connect(mesh, "worldMesh", voxelFiller, "inputMesh");
  connect(mesh, "worldMesh", rayFiller, "inputMesh");
  connect(voxelFiller, "outVoxels", voxelPreview, "voxelData");
  connect(voxelFiller, "outSamples", voxelSamples, "sampleData");
  connect(rayFiller, "outSamples", raySamples, "sampleData");

  unsigned int highestName = host::glNameHighWater();
  Memory early;
  {
    MStatus made;
    M3dView view(48, 48, &made);
    ASSERT_TRUE(made) << made;
    for (int i = 0; i < evaluations; ++i) {
      const Inputs in = inputsOf(i, meshes.size());
      ASSERT_TRUE(plug(mesh, "inMesh").setValue(meshes[in.mesh]));
      ASSERT_TRUE(plug(voxelFiller, "sampleCount").setValue(in.voxelSamples));
      ASSERT_TRUE(plug(rayFiller, "sampleCount").setValue(in.raySamples));
      MFnNumericData resolution;
      MObject value = resolution.create(MFnNumericData::k3Int);
      resolution.setData(in.resolution[0], in.resolution[1], in.resolution[2]);
      ASSERT_TRUE(plug(voxelFiller, "voxelResolution").setValue(value));

      // Half the evaluations draw; the others only pull the previews' data, so that data
      // made and replaced without being drawn is covered too.
      if (i % 2 == 0) {
        const MStatus refreshed = view.refresh();
        ASSERT_TRUE(refreshed) << "evaluation " << i << ": " << refreshed;
        ASSERT_EQ(view.lastRefresh().requestsDrawn, 3u) << "evaluation " << i;
      } else {
        for (const MObject& preview : {voxelPreview, voxelSamples, raySamples}) {
          MStatus pulled;
          EXPECT_FALSE(plug(preview, "output").asMObject(&pulled).isNull());
          ASSERT_TRUE(pulled) << "evaluation " << i << ": " << pulled;
        }
      }
      // The fillers made what was asked. (A grid of one slice tests the bottom face of the
      // box, where nothing need be inside; then there are no voxel samples either.)
      const unsigned int voxels = pointCount(voxelFiller, "outVoxels") / 2;
      if (in.resolution[2] > 1) {
        ASSERT_GT(voxels, 0u) << "evaluation " << i << ": " << in;
      }
      ASSERT_EQ(pointCount(voxelFiller, "outSamples"),
                voxels > 0 ? static_cast<unsigned int>(in.voxelSamples) : 0u)
          << "evaluation " << i << ": " << in;
      ASSERT_GE(pointCount(rayFiller, "outSamples"), static_cast<unsigned int>(in.raySamples))
          << "evaluation " << i << ": " << in;

      if ((i + 1) % 100 == 0) highestName = std::max(highestName, host::glNameHighWater());
      if (i + 1 == kEarly) early = measure();
    }
  }
  const Memory late = measure();
  highestName = std::max(highestName, host::glNameHighWater()) + 100;  // margin for name reuse

  // The view is gone; the voxel preview holds the display list of its current data.
  const host::GLObjectCounts held = host::countGLObjects(highestName);
  host::GLObjectCounts oneList;
  oneList.displayLists = 1;
  EXPECT_EQ(held, oneList) << held;
  host::clearScene();
  host::ensureGLCurrent();
  const host::GLObjectCounts left = host::countGLObjects(highestName);
  EXPECT_EQ(left, host::GLObjectCounts()) << left;

  std::ostringstream figures;
  figures.precision(1);
  figures << std::fixed << "soak: " << evaluations << " evaluations; resident size after "
          << kEarly << ": " << mebibytes(early.resident)
          << " MiB, at the end: " << mebibytes(late.resident) << " MiB; live heap after "
          << kEarly << ": " << mebibytes(early.heap) << " MiB, at the end: "
          << mebibytes(late.heap) << " MiB; OpenGL objects among names 1.." << highestName
          << " at the end: " << held.total() << " (" << held << "), after the graph is cleared: "
          << left.total() << "\n";
  std::fputs(figures.str().c_str(), stdout);
  std::fflush(stdout);

  EXPECT_TRUE(flat(early.heap, late.heap))
      << "the live heap grew from " << mebibytes(early.heap) << " MiB after " << kEarly
      << " evaluations to " << mebibytes(late.heap) << " MiB after " << evaluations;
#if !defined(__SANITIZE_ADDRESS__)
  // (Under the address sanitizer the resident size holds the quarantine of freed blocks,
  // which fills up over a run by design.)
  EXPECT_TRUE(flat(early.resident, late.resident))
      << "the resident size grew from " << mebibytes(early.resident) << " MiB after " << kEarly
      << " evaluations to " << mebibytes(late.resident) << " MiB after " << evaluations;
#endif
}

}  // namespace
