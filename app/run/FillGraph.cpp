/*
 * Builds and drives the small node graph behind a fill, and keeps the timings of its phases.
 * buildFillerRun turns the imported mesh into mesh data, connects a mesh node to a filler node and
 * settles the sample count; pullPoints then evaluates a plug and hands out its point array.
 * runSeed picks the seed and seedRun applies it, which has to happen before the evaluation that
 * draws from it. Failures come back as a status prefixed with the step that failed.
 */
#include "run/FillGraph.h"

#include "HostMesh.h"
#include "run/FillResult.h"

#include <host/Crt.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPointArrayData.h>

#include <stdlib.h>

#include <ctime>
#include <random>

namespace meshfill {
namespace {

MStatus buildFillerGraph(const char* fillerType, const char* meshInput, MObject meshData,
                         FillerGraph& graph) {
  MStatus status;
  MDGModifier modifier;
  graph.meshNode = modifier.createNode("mesh", &status);
  if (!status) return status;
  graph.filler = modifier.createNode(fillerType, &status);
  if (!status) return status;

  MFnDependencyNode meshFn(graph.meshNode, &status);
  if (!status) return status;
  MPlug inMesh = meshFn.findPlug("inMesh", &status);
  if (!status) return status;
  status = inMesh.setValue(meshData);
  if (!status) return status;
  MPlug worldMesh = meshFn.findPlug("worldMesh", &status);
  if (!status) return status;

  MFnDependencyNode fillerFn(graph.filler, &status);
  if (!status) return status;
  MPlug input = fillerFn.findPlug(meshInput, &status);
  if (!status) return status;
  graph.sampleCount = fillerFn.findPlug("sampleCount", &status);
  if (!status) return status;
  graph.outSamples = fillerFn.findPlug("outSamples", &status);
  if (!status) return status;

  // The connection is only queued here; doIt carries it out, and its status becomes the function's
  // result.
  status = modifier.connect(worldMesh, input);
  if (!status) return status;
  return modifier.doIt();
}

// Sets the filler's sampleCount when the user gave one, and gives the count it holds.
MStatus applyCount(FillerGraph& graph, const std::optional<int>& count, int& asked) {
  if (count) {
    if (MStatus status = graph.sampleCount.setValue(*count); !status) return status;
  }
  return graph.sampleCount.getValue(asked);
}

MStatus withContext(const std::string& what, const MStatus& status) {
  // The original status code is kept; only the message gains a prefix.
  return MStatus(status.statusCode(), what + ": " + status.errorString().str());
}

}  // namespace

MStatus buildFillerRun(const char* fillerType, const char* meshInput, ImportedMesh& mesh,
                       const std::optional<int>& count, FillerGraph& graph, int& asked) {
  MStatus status;
  {
    MObject meshData = makeMeshData(mesh, &status);
    if (!status) return withContext("cannot make the mesh data", status);
    // The imported mesh is emptied once the mesh data exists, so that its memory isn't held
    // through the fill. The caller's mesh is therefore gone even if a later step fails.
    mesh = ImportedMesh{};
    status = buildFillerGraph(fillerType, meshInput, meshData, graph);
    if (!status) return withContext("cannot build the graph", status);
  }
  status = applyCount(graph, count, asked);
  if (!status) return withContext(std::string("cannot set ") + fillerType + ".sampleCount", status);
  return MStatus::kSuccess;
}

std::uint32_t runSeed(const std::optional<std::uint32_t>& seed) {
  if (seed) return *seed;
  // Without a given seed each run gets a fresh one, and the returned value is what a caller needs
  // to repeat the run.
  std::random_device entropy;
  return static_cast<std::uint32_t>(entropy());
}

void seedRun(std::uint32_t seed) {
  crt::srand(seed);
  ::srandom(seed);
  crt::pinTime(static_cast<std::time_t>(seed));
}

MStatus pullPoints(const MPlug& plug, const std::string& name, const MPointArray*& points) {
  MObject data;
  MStatus status = plug.getValue(data);
  if (!status) return withContext("cannot evaluate " + name, status);
  MFnPointArrayData fn(data, &status);
  if (!status) return withContext(name + " holds no point array", status);
  points = &fn.array();
  return MStatus::kSuccess;
}

double Phases::take() {
  const auto now = std::chrono::steady_clock::now();
  // Each call measures from the previous one and then moves last_ forward, so successive intervals
  // adjoin and no time is counted twice.
  const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
  last_ = now;
  return ms;
}

void Phases::add(const char* name, double ms) {
  // Only neighbouring entries merge: "a" 2, "a" 3, "b" 1 are kept as "a" 5, "b" 1, and a later "a"
  // starts a new entry, which preserves the order of the phases.
  if (!phases_.empty() && phases_.back().name == name)
    phases_.back().ms += ms;
  else
    phases_.push_back({name, ms});
}

}  // namespace meshfill
