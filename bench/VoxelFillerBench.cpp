// VoxelFiller's outVoxels computed through the host's graph at 32 x 32 x 32 (the largest
// resolution the node allows), next to the voxelization called directly on the same mesh: the
// ratio is what the graph adds (dirtying, the pull, the data handles).

#include "BenchMeshes.h"
#include "BenchRatio.h"
#include "TestMeshes.h"
#include "sampling/VoxelFiller.h"
#include "voxelize/Voxelize.h"

#include <benchmark/benchmark.h>
#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>

#include <chrono>

namespace {

// Used on all three axes, by the node and by the direct call alike, so both sides of the ratio
// voxelize the same grid.
constexpr int kResolution = 32;

// ~100k triangles.
MObject benchMeshData() {
  // Built once and kept, so the graph's mesh node and the direct call start from the same data.
  static const MObject data = testmesh::toMeshData(bench::voxelSphere(false));
  return data;
}

// The three components travel as one k3Int data object, set in a single call on the compound plug.
// The plug is copied because it arrives const; the copy still refers to the same attribute of the
// same node.
void setResolution(const MPlug& plug, int value) {
  MFnNumericData data;
  MObject object = data.create(MFnNumericData::k3Int);
  data.setData(value, value, value);
  MPlug(plug).setValue(object);
}

void BM_VoxelFillerOutVoxels32(benchmark::State& state) {
  // Checked before anything is registered or created, so the early return has nothing to tear
  // down.
  if (!host::initGL()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  host::initialize();
  MObject plugin = host::createStaticPlugin("voxelFillerBench");
  // Registration has to come before createNode, which looks the type up by this name.
  MFnPlugin(plugin, "bench", "1", "Any")
      .registerNode("VoxelFiller", VoxelFiller::id, VoxelFiller::creator,
                    VoxelFiller::initialize);
  MDGModifier modifier;
  MFnDependencyNode meshNode(modifier.createNode("mesh"));
  MFnDependencyNode filler(modifier.createNode("VoxelFiller"));
  meshNode.findPlug("inMesh").setValue(benchMeshData());
  modifier.connect(meshNode.findPlug("worldMesh"), filler.findPlug("inputMesh"));
  // The modifier only queues its operations; the connection that feeds the filler its mesh exists
  // once doIt has run.
  modifier.doIt();
  const MPlug resolution = filler.findPlug("voxelResolution");
  const MPlug outVoxels = filler.findPlug("outVoxels");

  MFnMesh direct(benchMeshData());
  MPointArray directVoxels;
  double graphSeconds = 0.0, directSeconds = 0.0;
  unsigned int voxels = 0;
  for (auto _ : state) {
    // Without this, pulls after the first could return the result already computed, and the
    // graph's time would shrink to a lookup.
    setResolution(resolution, kResolution);  // dirties outVoxels
    auto t0 = std::chrono::steady_clock::now();
    MObject data;
    outVoxels.getValue(data);
    // The output holds two points per voxel, so an array of 2,000 points counts as 1,000 voxels.
    voxels = MFnPointArrayData(data).length() / 2;
    auto t1 = std::chrono::steady_clock::now();
    // Runs right after the pull in every iteration, so both totals cover the same number of
    // voxelizations.
    voxelize(direct, kResolution, kResolution, kResolution, directVoxels);
    auto t2 = std::chrono::steady_clock::now();
    graphSeconds += std::chrono::duration<double>(t1 - t0).count();
    directSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["graph ms"] = 1e3 * graphSeconds / static_cast<double>(state.iterations());
  state.counters["direct ms"] = 1e3 * directSeconds / static_cast<double>(state.iterations());
  // A ratio of totals, in which the iteration count cancels: 60 ms through the graph against 50 ms
  // direct gives 1.2, or a fifth more time.
  state.counters["ratio"] = graphSeconds / directSeconds;
  state.counters["voxels"] = voxels;
  // The scene goes first, so that no VoxelFiller node outlives the plugin that registered its
  // type.
  host::clearScene();
  host::releaseStaticPlugin("voxelFillerBench");
}

BENCHMARK(BM_VoxelFillerOutVoxels32)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The comma expression calls reportRatio during static initialization and then yields true; the
// constant exists only to make that call happen. The benchmark's name and the counter's key are
// matched as strings, so renaming either means changing it here too.
const bool kRatio = (bench::reportRatio("VoxelFiller outVoxels through the graph / voxelize "
                                        "called directly, 32^3, 100k triangles",
                                        "BM_VoxelFillerOutVoxels32", "ratio"),
                     true);

}  // namespace
