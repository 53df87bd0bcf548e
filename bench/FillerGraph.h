#pragma once
// A filler node of the module in the host's graph, as the benchmarks pull it: mesh node ->
// filler, the node type registered in a static module of the benchmark's own.

#include "TestMeshes.h"

#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MTypeId.h>

#include <string>

namespace bench {

class FillerGraph {
public:
  // Registers `type` (id, creator, initialize) in a static module named `module`, and feeds
  // `mesh` to the filler's `meshInput`.
  FillerGraph(const testmesh::TriMesh& mesh, const char* module, const char* type,
              const MTypeId& id, MCreatorFunction creator, MInitializeFunction initialize,
              const char* meshInput);
  ~FillerGraph();
  FillerGraph(const FillerGraph&) = delete;
  FillerGraph& operator=(const FillerGraph&) = delete;

  // Marks outSamples dirty (untimed) by setting sampleCount.
  void dirty(int count) { sampleCount_.setValue(count); }
  // Pulls outSamples; returns its length.
  unsigned pull();
  // The points of the last pull (clean now: nothing is computed).
  MPointArray points();
  // A plug of the filler, by name.
  MPlug plug(const char* name) const;

private:
  std::string module_;
  MObject filler_;
  MPlug sampleCount_, outSamples_;
};

}  // namespace bench
