#include "run/FillRun.h"

#include "Memory.h"
#include "MeshImport.h"
#include "SignalStop.h"
#include "Topology.h"
#include "Writers.h"
#include "commands/FillCommand.h"
#include "run/FillGraph.h"
#include "run/HostLines.h"
#include "run/InsideCheck.h"
#include "run/MeshChecks.h"
#include "run/Preview.h"

#include <host/GLContext.h>
#include <host/Loader.h>
#include <host/Scene.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <optional>
#include <span>

#ifndef MESHFILL_MODULE_RELPATH
#error "MESHFILL_MODULE_RELPATH must be defined by the build"
#endif

namespace meshfill {
namespace {

// The fillers' default "sampleCount", used for the memory estimate before the node exists.
constexpr int kDefaultCount = 100;

// The run's warnings: kept in the result and passed to the observer as they come.
class RunWarnings : public WarningSink {
public:
  RunWarnings(std::vector<RunMessage>& messages, RunObserver& observer)
      : messages_(messages), observer_(observer) {}
  void warning(std::string text) override {
    observer_.warning(text);
    messages_.push_back({RunMessage::Kind::kWarning, std::move(text)});
  }

private:
  std::vector<RunMessage>& messages_;
  RunObserver& observer_;
};

// One run's state, step by step; each step gives false once the run has failed.
class FillRun {
public:
  FillRun(const FillRequest& request, RunObserver& observer)
      : request_(request), observer_(observer), warnings_(result_.messages, observer) {
    if (request.hostMessages == HostMessages::kKeep) kept_.emplace(result_.messages);
  }

  FillResult run() {
    command_ = makeFillCommand(request_);
    if (checkOutputs() && importAndCheck() && loadAndFill()) {
      write();
      finish();
    }
    // A module that stays has its scene cleared after every run, as after a finished one.
    if (hostStarted_ && request_.moduleAfterRun == ModuleAfterRun::kKeepLoaded)
      host::clearScene();
    kept_.reset();
    result_.phases = phases_.entries();
    return std::move(result_);
  }

private:
  bool failed(const MStatus& status) { return failed(RunStatus::from(status)); }
  bool failed(RunStatus status) {
    result_.status = std::move(status);
    return false;
  }

  bool checkOutputs();
  bool importAndCheck();
  bool checkMesh();
  void warnOfInside();
  bool loadAndFill();
  bool loadModule();
  bool fill();
  void write();
  void finish();

  const FillRequest& request_;
  RunObserver& observer_;
  FillResult result_;
  RunWarnings warnings_;
  std::optional<KeptHostLines> kept_;
  std::unique_ptr<FillCommand> command_;
  Phases phases_;
  std::optional<PreviewPlan> preview_;
  ImportedMesh mesh_;
  TopologyReport topology_;
  std::optional<int> count_;
  bool hostStarted_ = false;
  FillerGraph graph_;
  int asked_ = 0;
  const MPointArray* samples_ = nullptr;
  MStatus previewStatus_ = MStatus::kSuccess;
};

// The outputs, before any work: the parser has refused what it can tell without the file
// system; what is left is whether each can be written.
bool FillRun::checkOutputs() {
  if (const auto& points = request_.outputs.points) {
    if (MStatus status = checkOutputPath(points->path); !status) return failed(status);
  }
  if (MStatus status = command_->checkOutputs(); !status) return failed(status);
  preview_ = planPreview(request_.outputs.preview);
  return true;
}

bool FillRun::importAndCheck() {
  const std::string& name = request_.mesh.name();
  observer_.step("reading " + name);
  if (RunStatus status = importMeshSource(request_.mesh, mesh_); !status.ok())
    return failed(std::move(status));
  observer_.step("checking " + name);
  if (!checkMesh()) return false;
  result_.seed = runSeed(request_.seed);
  return true;
}

// --strict, or the warning of an open mesh; the count (the density's, or the one asked); the
// memory the run needs; the command's look.
bool FillRun::checkMesh() {
  const std::string& name = request_.mesh.name();
  topology_ = analyzeTopology(mesh_.vertices.size(), mesh_.triangles);
  if (request_.strict) {
    if (MStatus status = checkStrict(name, mesh_, topology_); !status) return failed(status);
  }
  count_ = request_.count;
  if (request_.density) {
    int fromDensity = 0;
    if (MStatus status = countForDensity(name, mesh_, *request_.density, fromDensity); !status)
      return failed(status);
    count_ = fromDensity;
  }
  const MemoryNeed need{count_.value_or(kDefaultCount),
                        mesh_.vertices.size(),
                        mesh_.triangles.size(),
                        computeBounds(mesh_.vertices).extents(),
                        availableMemoryBytes(),
                        preview_ ? PreviewCost::kDrawn : PreviewCost::kNone,
                        topology_.closed() && topology_.misorientedEdges == 0};
  if (MStatus status = command_->checkMemory(need); !status) return failed(status);
  if (!request_.strict) warnOfInside();
  command_->inspect(mesh_);
  return true;
}

// An open mesh's warning, which says how the command fills it, and for the parity fillers one
// for closed shells that overlap. The uniform filler's node reports its own repairs and
// overlaps; it needs the shells' analysis only to tell a mesh that is open from one that is
// closed once its repeated faces are dropped.
void FillRun::warnOfInside() {
  const std::string& name = request_.mesh.name();
  std::optional<sampling::MeshAnalysis> analysis;
  if (request_.method == Method::kUniform) {
    if (!topology_.closed() && request_.inside != sampling::InsideOption::kParity)
      analysis = analyzeShells(mesh_);
  } else if (topology_.closed()) {
    // On this thread alone: the pool's workers would each reserve a memory arena of their own
    // before the filler's work, which a process under an address-space limit cannot spare.
    analysis = analyzeInside(mesh_, 1);
  }
  if (auto warning = openMeshWarning(name, topology_, request_.method, request_.inside,
                                     analysis ? &*analysis : nullptr))
    warnings_.warning(std::move(*warning));
  if (analysis) {
    if (auto warning = overlapWarning(name, request_.method, *analysis))
      warnings_.warning(std::move(*warning));
  }
}

bool FillRun::loadModule() {
  observer_.step("loading the module");
  host::initialize();
  hostStarted_ = true;
  // Without a context (it says why, unless quiet) a run that needs one computes on the CPU;
  // only a picture needs it otherwise.
  if (command_->needsGL() || (preview_ && preview_->problem))
    host::initGL(request_.verbosity != Verbosity::kQuiet);
  const std::string module = request_.modulePath.empty() ? modulePath() : request_.modulePath;
  if (!host::isPluginLoaded(module.c_str())) {
    if (MStatus status = host::loadPlugin(module.c_str()); !status) return failed(status);
  }
  phases_.lap("load");
  return true;
}

// The module loaded and the fill run, with SIGINT and SIGTERM turned into the host's interrupt
// from before the module loads: a signal that comes while it loads stops the fill at its
// first check, rather than ending the process unannounced.
bool FillRun::loadAndFill() {
  bool filled = false;
  {
    std::optional<StopOnSignal> stopOnSignal;
    if (request_.stopBy == StopBy::kSignal) stopOnSignal.emplace();
    filled = loadModule() && fill();
  }
  // Stopped by a signal, whatever the pull gave: the caller ends the process by it.
  if (const int signal = request_.stopBy == StopBy::kSignal ? stopSignal() : 0; signal != 0) {
    return failed({RunError::kStopped, std::string("stopped by ") +
                                           (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                           " during the fill; nothing written"});
  }
  return filled;
}

// The graph built and configured (its phase lapped), the samplers seeded and the outputs
// pulled; `mesh_` is released into the graph.
bool FillRun::fill() {
  MStatus status = buildFillerRun(command_->nodeType(), command_->meshInput(), mesh_, count_,
                                  graph_, asked_);
  if (status) status = command_->configure(graph_, *result_.seed);
  if (status) {
    phases_.lap(command_->graphPhase());
    seedRun(*result_.seed);
    status = command_->pull(graph_, phases_, samples_);
  }
  return status || failed(status);
}

// The points (exactly the count asked: the first the node made, since the ray sampler may
// overshoot by the hits of its last chord), the command's own files, then the preview; a
// preview that cannot be drawn fails the run only at its end.
void FillRun::write() {
  const std::optional<unsigned int> streamed = command_->streamedPoints();
  if (const auto& points = request_.outputs.points; points && streamed) {
    // Written by the command while the points were made.
    result_.outputs.push_back(points->path);
  } else if (points) {
    observer_.step("writing " + points->path);
    const std::span<const MPoint> made = samples_->items();
    const std::span<const MPoint> written =
        made.first(std::min(made.size(), static_cast<std::size_t>(asked_)));
    if (MStatus status = writePoints(points->path, written, points->format, {}, points->type);
        !status) {
      failed(status);
      return;
    }
    result_.outputs.push_back(points->path);
  }
  if (MStatus status = command_->writeExtra(warnings_, result_.outputs); !status) {
    failed(status);
    return;
  }
  phases_.lap("write");

  observer_.step("drawing the preview");
  previewStatus_ = preview_ ? drawPreview(graph_, *preview_) : MStatus::kSuccess;
  const double previewMs = phases_.take();
  if (preview_ && previewStatus_) {
    phases_.add("preview", previewMs);
    result_.outputs.push_back(preview_->path);
  }
  FillCounts counts;
  counts.triangles = topology_.triangles;
  counts.asked = asked_;
  counts.made = streamed ? *streamed : samples_->length();
  counts.written = std::min(counts.made, static_cast<unsigned int>(asked_));
  command_->addCounts(counts);
  result_.counts = counts;
}

// What the run leaves: the node's outputs for a caller that keeps the module, why fewer
// points than asked were made, the preview's problem; the module unloaded when it goes.
void FillRun::finish() {
  if (!result_.counts) return;  // the writing failed
  if (request_.moduleAfterRun == ModuleAfterRun::kKeepLoaded) {
    // Copies share the node's storage: the result keeps it once the graph is gone.
    result_.samples = *samples_;
    if (!graph_.outVoxels.isNull()) {
      const MPointArray* voxels = nullptr;
      if (MStatus status = pullPoints(graph_.outVoxels, "VoxelFiller.outVoxels", voxels); !status)
        return void(failed(status));
      result_.voxels = *voxels;
    }
  }
  if (result_.shortfall()) {
    if (auto note = command_->shortfallNote(*samples_, asked_))
      result_.messages.push_back({RunMessage::Kind::kNote, std::move(*note)});
  }
  if (!previewStatus_)
    result_.previewProblem = "no preview drawn: " + previewStatus_.errorString().str();
  if (request_.moduleAfterRun == ModuleAfterRun::kUnload) {
    // The node's storage goes with the module; nothing of it is kept.
    host::clearScene();
    const std::string module = request_.modulePath.empty() ? modulePath() : request_.modulePath;
    if (MStatus status = host::unloadPlugin(module.c_str()); !status) failed(status);
  }
}

}  // namespace

RunStatus importMeshSource(const MeshSource& source, ImportedMesh& mesh) {
  if (source.path.empty())
    return RunStatus::from(importArrays(source.name(), source.positions, source.triangles, mesh));
  RunStatus status = RunStatus::from(importMesh(source.path, mesh));
  struct stat info {};
  if (!status.ok() && ::stat(source.path.c_str(), &info) != 0 && errno == ENOENT)
    status.error = RunError::kMissingFile;
  return status;
}

FillResult runFill(const FillRequest& request, RunObserver& observer) {
  return FillRun(request, observer).run();
}

FillResult runFill(const FillRequest& request) {
  RunObserver none;
  return runFill(request, none);
}

std::string modulePath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string directory = ".";
  if (n > 0) {
    const std::string path(exe, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) directory = path.substr(0, slash);
  }
  return directory + "/" + MESHFILL_MODULE_RELPATH;
}

}  // namespace meshfill
