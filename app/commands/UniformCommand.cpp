// uniform: the UniformFiller node with the seed on its own attribute, on the threads the
// process's pool allows (capped for the run when the request gives threads); the node says
// itself why it made no points.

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
  explicit UniformCommand(const FillRequest& request) {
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
    return checkUniformMemory(need.count, need.vertices, need.triangles, need.available,
                              need.preview);
  }
  MStatus configure(FillerGraph& graph, std::uint32_t runSeed) override {
    MStatus status;
    MFnDependencyNode fillerFn(graph.filler, &status);
    if (!status) return status;
    MPlug seed = fillerFn.findPlug("seed", &status);
    if (!status) return status;
    // The node keeps the seed's 32 bits in its integer.
    status = seed.setValue(static_cast<int>(runSeed));
    if (!status) {
      return MStatus(status.statusCode(),
                     "cannot set UniformFiller.seed: " + status.errorString().str());
    }
    return MStatus::kSuccess;
  }
  void addCounts(FillCounts& counts) const override { counts.threads = threadsInUse(); }

private:
  std::optional<tbb::global_control> threads_;
};

}  // namespace

std::unique_ptr<FillCommand> makeUniformCommand(const FillRequest& request) {
  return std::make_unique<UniformCommand>(request);
}

}  // namespace meshfill
