/*
 * Chooses the node-backed command for a request's method and gives the default way to pull a
 * filler's points. The point-set methods get null from makeFillCommand, so a caller tests the
 * result before using it.
 */
#include "commands/FillCommand.h"

namespace meshfill {

// The lap comes after the pull, so the time spent evaluating outSamples counts to "fill", even
// when the pull fails.
MStatus FillCommand::pull(FillerGraph& graph, Phases& phases, const MPointArray*& samples) {
  const MStatus status =
      pullPoints(graph.outSamples, std::string(nodeType()) + ".outSamples", samples);
  phases.lap("fill");
  return status;
}

std::unique_ptr<FillCommand> makeFillCommand(const FillRequest& request) {
  switch (request.method) {
    case Method::kRay: return makeRayCommand(request);
    case Method::kVoxel: return makeVoxelCommand(request);
    case Method::kUniform: return makeUniformCommand(request);
    // Made without a node: runPointSet (commands/PointSetCommand.h).
    case Method::kSurface:
    case Method::kOccupancy: break;
  }
  return nullptr;
}

}  // namespace meshfill
