// uniform: the UniformFiller node with the seed and the inside rule on its own attributes, on
// the threads the process's pool allows (capped for the run when the request gives threads);
// the node says itself why it made no points.

#include "commands/FillCommand.h"

#include <maya/MFnDependencyNode.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>

namespace meshfill {
namespace {

// The threads the node's work may run on: all the pool allows, at most one per core.
int threadsInUse() {
  const auto allowed =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return static_cast<int>(
      std::min<std::size_t>(allowed, static_cast<std::size_t>(tbb::info::default_concurrency())));
}

class UniformCommand : public FillCommand {
public:
  explicit UniformCommand(const FillRequest& request) : inside_(request.inside) {
    // The process's thread pool, which the module's parallel work draws from, capped while
    // the command lives.
    if (request.threads) {
      threads_.emplace(tbb::global_control::max_allowed_parallelism,
                       static_cast<std::size_t>(*request.threads));
    }
  }
  const char* nodeType() const override { return "UniformFiller"; }
  const char* meshInput() const override { return "inMesh"; }
  MStatus checkMemory(const MemoryNeed& need) const override {
    // The node analyses the mesh unless asked for parity; a consistent surface takes the
    // analysis's short path.
    AnalysisCost analysis = AnalysisCost::kRepair;
    if (inside_ == sampling::InsideOption::kParity) analysis = AnalysisCost::kNone;
    else if (need.consistentSurface) analysis = AnalysisCost::kConsistent;
    return checkUniformMemory(need.count, need.vertices, need.triangles, need.available,
                              need.preview, analysis);
  }
  MStatus configure(FillerGraph& graph, std::uint32_t runSeed) override {
    MStatus status;
    MFnDependencyNode fillerFn(graph.filler, &status);
    if (!status) return status;
    // The node keeps the seed's 32 bits in its integer.
    status = setInt(fillerFn, "seed", static_cast<int>(runSeed));
    if (!status) return status;
    // insideRule: 0 auto, 1 parity, 2 winding, as the option's values run.
    return setInt(fillerFn, "insideRule", static_cast<int>(inside_));
  }
  void addCounts(FillCounts& counts) const override { counts.threads = threadsInUse(); }

private:
  static MStatus setInt(MFnDependencyNode& node, const char* attribute, int value) {
    MStatus status;
    MPlug plug = node.findPlug(attribute, &status);
    if (status) status = plug.setValue(value);
    if (!status) {
      return MStatus(status.statusCode(), std::string("cannot set UniformFiller.") + attribute +
                                              ": " + status.errorString().str());
    }
    return MStatus::kSuccess;
  }

  sampling::InsideOption inside_;
  std::optional<tbb::global_control> threads_;
};

}  // namespace

std::unique_ptr<FillCommand> makeUniformCommand(const FillRequest& request) {
  return std::make_unique<UniformCommand>(request);
}

}  // namespace meshfill
