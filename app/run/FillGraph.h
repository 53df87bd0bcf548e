#pragma once
// The host's side of a fill: the graph (a mesh node feeding a filler node), its seeding, and
// the pulls of the filler's outputs.

#include "MeshImport.h"

#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

struct Phase;

// The graph of a filling run: a mesh node feeding a filler node.
struct FillerGraph {
  MObject meshNode, filler;
  MPlug sampleCount, outSamples;
  MPlug voxelResolution, outVoxels;  // VoxelFiller only
};

// The graph of a run: `mesh` into a mesh node feeding a new `fillerType` node on its
// `meshInput`, with the count set when there is one (asked: the count the node holds).
// `mesh` is released once the graph has its own copy.
MStatus buildFillerRun(const char* fillerType, const char* meshInput, ImportedMesh& mesh,
                       const std::optional<int>& count, FillerGraph& graph, int& asked);

// The run's seed: `seed`, or a fresh one from the system's entropy, so that runs without it
// differ and any run can be repeated with its seed.
std::uint32_t runSeed(const std::optional<std::uint32_t>& seed);

// Pins what the samplers draw from to `seed`: the ray sampler draws from the 15-bit generator
// without seeding it; the voxel sampler seeds it from the clock on every call, so the clock is
// pinned too.
void seedRun(std::uint32_t seed);

// Pulls a point-array output plug and gives the node's own array (valid while the node lives
// and the plug is not computed again). `name` names the plug in messages.
MStatus pullPoints(const MPlug& plug, const std::string& name, const MPointArray*& points);

// The phases of a run and their times, in the order they ran.
class Phases {
public:
  // Milliseconds since the last lap, without recording them.
  double take();
  // Adds the time since the last lap to the phase `name`: to the last phase when it has that
  // name, else as a new one.
  void lap(const char* name) { add(name, take()); }
  void add(const char* name, double ms);
  const std::vector<Phase>& entries() const { return phases_; }

private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::vector<Phase> phases_;
};

}  // namespace meshfill
