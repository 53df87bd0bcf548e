#pragma once
// One fill, from a request to a result: check the outputs, import and check the mesh, load the
// module, build the graph, seed, pull, write, draw the preview. The three fill commands share
// it; each brings only its node, its options and its extra outputs (commands/FillCommand.h).
//
//   mesh -> import -> checks -> graph (mesh node -> filler) -> pull -> write / preview
//
// Nothing is printed here but what the host and the module print themselves: warnings, the
// reason for a shortfall and the failure come back in the result, and warnings also go to the
// observer as they come, so that a caller can show them in their place among the host's lines.

#include "MeshImport.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"

#include <string>

namespace meshfill {

// What a caller sees of a run while it runs.
class RunObserver {
public:
  virtual ~RunObserver() = default;
  // The run's step ("reading knot.obj"), for a progress line.
  virtual void step(const std::string& /*text*/) {}
  // A warning (without "warning: "), as it comes; the result keeps it too.
  virtual void warning(const std::string& /*text*/) {}
};

// Runs `request`. A failure ends the run at once, with what it did so far in the result (the
// phases, the seed, the files written); a node that made fewer points than asked, and a
// picture that could not be drawn, fail the run after its files are written. A stop by a
// signal (StopBy::kSignal) is RunError::kStopped with nothing written; the caller then ends
// the process by it (SignalStop.h). A failed allocation in a compute is a failure; one
// elsewhere throws std::bad_alloc.
FillResult runFill(const FillRequest& request, RunObserver& observer);

// The same without an observer.
FillResult runFill(const FillRequest& request);

// Imports `source` (importMesh, importArrays); a mesh file that does not exist is
// RunError::kMissingFile.
RunStatus importMeshSource(const MeshSource& source, ImportedMesh& mesh);

// The module's path: MESHFILL_MODULE_RELPATH beside the running executable's directory, which
// holds in the build tree and in an installed prefix alike.
std::string modulePath();

}  // namespace meshfill
