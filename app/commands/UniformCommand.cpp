// uniform: the UniformFiller node with the seed and the inside rule on its own attributes, on
// the threads the process's pool allows (capped for the run when the request gives threads);
// the node says itself why it made no points.
//
// The program's run with a points file and no preview streams instead: the same sampler over
// the mesh the node would read, with the node's seed and rule, its blocks written to the file
// as they are made (io/PointStream.h), so that the run holds the grid and a few blocks rather
// than the whole array, and the file is the same bytes as the node's array would give. The
// node's outSamples and the Python module's results keep their arrays.

#include "commands/FillCommand.h"
#include "io/PointStream.h"
#include "run/ArrayPathForTesting.h"

#include <host/Interrupt.h>
#include <host/Progress.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>

#include "sampling/InsideRule.h"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <iostream>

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
  explicit UniformCommand(const FillRequest& request) : request_(request), inside_(request.inside) {
    // The process's thread pool, which the module's parallel work draws from, capped while
    // the command lives.
    if (request.threads) {
      threads_.emplace(tbb::global_control::max_allowed_parallelism,
                       static_cast<std::size_t>(*request.threads));
    }
    // A preview draws the node's own points, and a run that keeps the module keeps them too.
    streams_ = request.outputs.points && !request.outputs.preview &&
               request.moduleAfterRun == ModuleAfterRun::kUnload &&
               !testing::uniformArrayPathForced();
  }
  const char* nodeType() const override { return "UniformFiller"; }
  const char* meshInput() const override { return "inMesh"; }
  MStatus checkMemory(const MemoryNeed& need) const override {
    // The node analyses the mesh unless asked for parity; a consistent surface takes the
    // analysis's short path.
    AnalysisCost analysis = AnalysisCost::kRepair;
    if (inside_ == sampling::InsideOption::kParity) analysis = AnalysisCost::kNone;
    else if (need.consistentSurface) analysis = AnalysisCost::kConsistent;
    if (streams_) {
      if (MStatus status = checkDisk(need.count); !status) return status;
      return checkStreamedUniformMemory(need.count, need.vertices, need.triangles,
                                        need.available, analysis,
                                        io::PointStream::heldBytes(streamPlan(need.count),
                                                                   static_cast<std::size_t>(threadsInUse())));
    }
    return checkUniformMemory(need.count, need.vertices, need.triangles, need.available,
                              need.preview, analysis);
  }
  MStatus configure(FillerGraph& graph, std::uint32_t runSeed) override {
    seed_ = runSeed;
    MStatus status;
    MFnDependencyNode fillerFn(graph.filler, &status);
    if (!status) return status;
    // The node keeps the seed's 32 bits in its integer.
    status = setInt(fillerFn, "seed", static_cast<int>(runSeed));
    if (!status) return status;
    // insideRule: 0 auto, 1 parity, 2 winding, as the option's values run.
    return setInt(fillerFn, "insideRule", static_cast<int>(inside_));
  }
  MStatus pull(FillerGraph& graph, Phases& phases, const MPointArray*& samples) override {
    if (!streams_) return FillCommand::pull(graph, phases, samples);
    const MStatus status = streamFill(graph);
    samples = &noSamples_;
    phases.lap("fill");
    return status;
  }
  std::optional<unsigned int> streamedPoints() const override { return streamed_; }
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

  io::PointStreamPlan streamPlan(int count) const {
    io::PointStreamPlan plan;
    plan.format = request_.outputs.points->format;
    plan.type = request_.outputs.points->type;
    plan.count = static_cast<std::size_t>(std::max(count, 0));
    plan.windowBlocks =
        io::PointStream::windowBlocks(plan, static_cast<std::size_t>(threadsInUse()));
    return plan;
  }

  MStatus checkDisk(int count) const;
  MStatus streamFill(FillerGraph& graph);
  MStatus sampleToFile(const sampling::InsideSampler& sampler, int count);

  const FillRequest& request_;
  sampling::InsideOption inside_;
  std::optional<tbb::global_control> threads_;
  bool streams_ = false;
  std::uint32_t seed_ = 0;
  std::optional<unsigned int> streamed_;
  MPointArray noSamples_;
};

// A streamed file is written as the points are made, so a file system that cannot hold it
// would fail the run only after most of the fill: a binary file, whose size is known, is
// refused before any work when the free space of its file system is less. (A regular file's
// temporary needs all of it; a device, pipe or descriptor is not checked.)
MStatus UniformCommand::checkDisk(int count) const {
  const PointsOutput& points = *request_.outputs.points;
  const std::optional<std::uint64_t> size = io::PointStream::fileBytes(streamPlan(count));
  WriteTarget target;
  if (!size || !resolveWriteTarget(points.path, target) ||
      target.kind != WriteTarget::Kind::kReplace)
    return MStatus::kSuccess;
  const std::size_t slash = target.path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : target.path.substr(0, slash);
  struct statvfs disk {};
  if (::statvfs(directory.c_str(), &disk) != 0) return MStatus::kSuccess;
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (*size <= free) return MStatus::kSuccess;
  return MStatus(MStatus::kFailure,
                 "cannot write '" + points.path + "': " + std::to_string(count) +
                     " points take " + formatGiB(*size) + "; " + formatGiB(free) +
                     " free on its file system (nothing written)");
}

// The mesh on the filler's input, as the node reads it: its points and its triangles' corners.
MStatus meshArrays(const FillerGraph& graph, std::vector<double>& positions,
                   std::vector<int>& triangles) {
  MStatus status;
  MFnDependencyNode fillerFn(graph.filler, &status);
  if (!status) return status;
  const MObject data = fillerFn.findPlug("inMesh", &status).asMObject(&status);
  if (!status) return status;
  MFnMesh mesh(data, &status);
  if (!status) return status;
  MPointArray points;
  MIntArray counts, corners;
  if (status = mesh.getPoints(points); !status) return status;
  if (status = mesh.getTriangles(counts, corners); !status) return status;
  positions.reserve(3 * std::size_t{points.length()});
  for (const MPoint& p : points) positions.insert(positions.end(), {p.x, p.y, p.z});
  triangles.assign(corners.begin(), corners.end());
  return MStatus::kSuccess;
}

// What the node's compute does, with the points going to the file instead of outSamples; its
// lines on the error stream are the node's. A mesh without inside leaves no points made (the
// run then writes the empty file, as from the node's empty array).
MStatus UniformCommand::streamFill(FillerGraph& graph) {
  int count = 0;
  MStatus status = graph.sampleCount.getValue(count);
  if (!status) return status;
  std::vector<double> positions;
  std::vector<int> triangles;
  if (status = meshArrays(graph, positions, triangles); !status) return status;
  MFnDependencyNode fillerFn(graph.filler);
  const host::ComputeProgress progress(fillerFn.name().str() + ".outSamples");
  if (count <= 0) return MStatus::kSuccess;

  const sampling::TriangleMeshView view{positions, triangles};
  sampling::SampleFailure failure;
  const sampling::InsideSampler sampler = sampling::InsideSampler::prepare(
      view, static_cast<std::size_t>(count), 0, inside_, failure);
  const std::string warning = sampling::insideWarning(sampler.analysis());
  if (!failure && !warning.empty()) std::cerr << "UniformFiller: " << warning << std::endl;
  if (host::interruptRequested()) return host::interruptedStatus();
  if (failure) {
    std::cerr << "UniformFiller: " << failure.message << "; no points made" << std::endl;
    return MStatus::kSuccess;
  }
  return sampleToFile(sampler, count);
}

MStatus UniformCommand::sampleToFile(const sampling::InsideSampler& sampler, int count) {
  io::PointStream stream;
  MStatus status = stream.open(request_.outputs.points->path, streamPlan(count));
  if (!status) return status;
  const auto wanted = static_cast<std::size_t>(count);
  host::setProgressTotal(wanted);
  const sampling::SampleFailure failure = sampler.sample(
      wanted, seed_, 0,
      [&stream](std::size_t first, std::span<const sampling::UniformPoint> block) {
        stream.put(first, block);
        host::advanceProgress(block.size());
      },
      nullptr, [&stream] { return host::interruptRequested() || stream.failed(); });
  if (host::interruptRequested()) return host::interruptedStatus();
  // A failed write stops the sampler; the stream says why.
  if (!failure || stream.failed()) {
    status = stream.finish();
    if (status) streamed_ = static_cast<unsigned int>(count);
    return status;
  }
  stream.abandon();
  std::cerr << "UniformFiller: " << failure.message << "; no points made" << std::endl;
  return MStatus::kSuccess;
}

}  // namespace

std::unique_ptr<FillCommand> makeUniformCommand(const FillRequest& request) {
  return std::make_unique<UniformCommand>(request);
}

}  // namespace meshfill
