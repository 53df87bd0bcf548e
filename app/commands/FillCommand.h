#pragma once
// What one fill command brings to the run (run/FillRun.h): its node, its options, its checks
// and its extra outputs. Everything else (import, checks, graph, seed, pull, points, preview)
// is the run's, the same for every command. A new fill command is a subclass in a file of its
// own here and a case of makeFillCommand.

#include "Memory.h"
#include "MeshImport.h"
#include "run/FillGraph.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"

#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

// What the memory check of a run looks at.
struct MemoryNeed {
  int count = 0;
  std::size_t vertices = 0, triangles = 0;
  MPoint extents;
  std::optional<std::uint64_t> available;
  PreviewCost preview = PreviewCost::kNone;
  // Closed and wound consistently (no open, non-manifold or misoriented edge).
  bool consistentSurface = false;
};

// Where a command's warnings go: the run keeps them and passes them on as they come.
class WarningSink {
public:
  virtual ~WarningSink() = default;
  // `text` without "warning: ".
  virtual void warning(std::string text) = 0;
};

class FillCommand {
public:
  virtual ~FillCommand() = default;
  virtual const char* nodeType() const = 0;
  // The filler's mesh input.
  virtual const char* meshInput() const { return "inputMesh"; }
  // Output files beyond the points and the preview, checked before anything runs.
  virtual MStatus checkOutputs() const { return MStatus::kSuccess; }
  // Whether the peak memory of the run fits.
  virtual MStatus checkMemory(const MemoryNeed& need) const = 0;
  // A look at the imported mesh before it goes into the graph.
  virtual void inspect(const ImportedMesh&) {}
  // Whether the run needs OpenGL beyond what a preview needs.
  virtual bool needsGL() const { return false; }
  // Sets the filler's own attributes, once the graph stands; `seed` is the run's.
  virtual MStatus configure(FillerGraph&, std::uint32_t /*seed*/) { return MStatus::kSuccess; }
  // The phase the graph's building counts to.
  virtual const char* graphPhase() const { return "graph"; }
  // Pulls the filler's outputs, each in a phase of its own; gives outSamples.
  virtual MStatus pull(FillerGraph& graph, Phases& phases, const MPointArray*& samples);
  // Writes the outputs beyond the points, adding each file written to `written`.
  virtual MStatus writeExtra(WarningSink&, std::vector<std::string>& /*written*/) {
    return MStatus::kSuccess;
  }
  // The points the command has written to the points' file itself as they were made (the
  // program's streamed uniform fill); nullopt when the run writes them from the samples.
  virtual std::optional<unsigned int> streamedPoints() const { return std::nullopt; }
  // The command's own figures.
  virtual void addCounts(FillCounts&) const {}
  // Why fewer points than asked were made, when the node has not said so itself.
  virtual std::optional<std::string> shortfallNote(const MPointArray&, int /*asked*/) const {
    return std::nullopt;
  }
};

// The command of `request.method`, which it keeps a reference to; none for the point sets.
std::unique_ptr<FillCommand> makeRayCommand(const FillRequest& request);
std::unique_ptr<FillCommand> makeVoxelCommand(const FillRequest& request);
std::unique_ptr<FillCommand> makeUniformCommand(const FillRequest& request);
std::unique_ptr<FillCommand> makeFillCommand(const FillRequest& request);

}  // namespace meshfill
