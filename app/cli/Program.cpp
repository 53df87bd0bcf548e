// The program's commands: each mesh's invocation becomes a request, runs, and its result is
// printed as the command line promises (the --stats lines or the --json object, the warnings
// as they come, the line of what was written, the error). Many meshes run in child processes,
// their output printed whole in the order of the meshes.

#include "cli/Program.h"

#include "Args.h"
#include "ChildRuns.h"
#include "MeshBatch.h"
#include "Progress.h"
#include "Writers.h"
#include "commands/InfoCommand.h"
#include "commands/PointSetCommand.h"
#include "commands/QueryCommand.h"
#include "run/FillRun.h"
#include "run/RunReport.h"
#include "run/Text.h"

#include <common/Check.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef MESHFILL_VERSION
#error "MESHFILL_VERSION must be defined by the build"
#endif

namespace meshfill {
namespace {

int fail(std::ostream& err, const std::string& message) {
  err << "meshfill: " << message << '\n';
  return kExitFailure;
}

Method methodOf(Command command) {
  switch (command) {
    case Command::Ray: return Method::kRay;
    case Command::Voxel: return Method::kVoxel;
    case Command::Surface: return Method::kSurface;
    case Command::Occupancy: return Method::kOccupancy;
    default: return Method::kUniform;
  }
}

// The request of a fill command's invocation (one mesh).
FillRequest fillRequest(const Invocation& invocation) {
  const FillOptions& options = *fillOptions(invocation);
  FillRequest request;
  request.mesh.path = invocation.mesh;
  request.method = methodOf(invocation.command);
  request.count = options.count;
  request.density = options.density;
  request.seed = options.seed;
  request.strict = options.strict;
  if (request.method == Method::kVoxel) {
    request.resolution = invocation.voxel.resolution;
    request.outputs.voxels = invocation.voxel.voxels;
  }
  if (request.method == Method::kUniform) {
    request.threads = invocation.uniform.threads;
    request.inside = invocation.uniform.inside;
  }
  if (request.method == Method::kSurface || request.method == Method::kOccupancy) {
    const PointSetCommandOptions& set =
        request.method == Method::kSurface ? invocation.surface : invocation.occupancy;
    request.threads = set.threads;
    request.pointSet = set.set;
  }
  if (request.method == Method::kOccupancy) {
    request.outputs.npz = options.output;
    request.verbosity = options.quiet ? Verbosity::kQuiet : Verbosity::kNormal;
    return request;
  }
  // The parser has refused an extension without a format.
  const PointFormat format =
      options.format.value_or(pointFormatForPath(options.output).value_or(PointFormat::BinaryPly));
  request.outputs.points = PointsOutput{options.output, format, options.dtype};
  if (options.preview) {
    PreviewOutput& preview = request.outputs.preview.emplace();
    preview.path = *options.preview;
    preview.view = options.view;
    if (options.previewSize) {
      const MStatus sized = parsePreviewSize(*options.previewSize, preview.width, preview.height);
      MF_CHECK(sized);  // the parser has checked the size
    }
  }
  request.verbosity = options.quiet ? Verbosity::kQuiet : Verbosity::kNormal;
  return request;
}

// The run as a terminal user sees it: the progress line, and every warning through it.
class ProgramObserver : public RunObserver {
public:
  ProgramObserver(ProgressLine& progress, const FillOptions& options)
      : progress_(progress), quiet_(options.quiet) {}
  void step(const std::string& text) override { progress_.step(text); }
  void warning(const std::string& text) override {
    if (!quiet_) progress_.stream() << "meshfill: warning: " << text << '\n';
  }

private:
  ProgressLine& progress_;
  bool quiet_;
};

// "512 B", "24.3 kB", "2.4 MB", "1.1 GB".
std::string fileSize(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const auto value = static_cast<double>(bytes);
  if (value < 1e6) return oneDecimal(value / 1e3) + " kB";
  if (value < 1e9) return oneDecimal(value / 1e6) + " MB";
  return oneDecimal(value / 1e9) + " GB";
}

// One written output for the line that ends a run: "100 points to p.ply (binary PLY, 2.4 kB)".
// The size is the file's, read back; an output that is no regular file (standard output, a
// device) has none.
std::string writtenPart(const std::string& what, const std::string& path,
                        const std::string& format) {
  WriteTarget target;
  std::string where = "'" + path + "'";
  std::string detail = format;
  if (resolveWriteTarget(path, target)) {
    struct stat info {};
    if (target.kind == WriteTarget::Kind::kDescriptor && target.descriptor == 1)
      where = "standard output";
    else if (target.kind == WriteTarget::Kind::kReplace && ::stat(target.path.c_str(), &info) == 0)
      detail += ", " + fileSize(static_cast<std::uint64_t>(info.st_size));
  }
  return what + " to " + where + " (" + detail + ")";
}

std::string pointFormatText(PointFormat format, PointType type) {
  switch (format) {
    case PointFormat::BinaryPly: return "binary PLY";
    case PointFormat::AsciiPly: return "ASCII PLY";
    case PointFormat::Xyz: return "XYZ";
    case PointFormat::Csv: return "CSV";
    case PointFormat::Npy: return type == PointType::kFloat32 ? "NPY float32" : "NPY float64";
  }
  return "?";
}

std::string voxelFormatText(const VoxelFileKind& kind) {
  switch (kind.format) {
    case VoxelFormat::kCorners:
      return "corners as " + pointFormatText(kind.corners, PointType::kFloat64);
    case VoxelFormat::kObjBoxes: return "OBJ boxes";
    case VoxelFormat::kNpyGrid: return "NPY grid";
    case VoxelFormat::kBinvox: return "binvox";
    case VoxelFormat::kVdb: return "OpenVDB";
  }
  return "?";
}

// "meshfill: wrote A, B and C in 0.42 s".
std::string wroteLine(const FillRequest& request, const FillCounts& counts, double seconds) {
  std::vector<std::string> parts;
  const std::string points = std::to_string(counts.written) + " points";
  if (request.outputs.npz) {
    parts.push_back(writtenPart(points, *request.outputs.npz, "NPZ"));
  } else {
    const PointsOutput& output = *request.outputs.points;
    parts.push_back(writtenPart(points + (request.pointSet.normals ? " with normals" : ""),
                                output.path, pointFormatText(output.format, output.type)));
  }
  if (const auto& voxels = request.outputs.voxels) {
    parts.push_back(writtenPart(std::to_string(counts.voxel->voxels) + " voxels", *voxels,
                                voxelFormatText(*voxelFormatForPath(*voxels))));
  }
  if (const auto& preview = request.outputs.preview)
    parts.push_back(writtenPart("the preview", preview->path, "PNG"));
  std::string line = "meshfill: wrote ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += i + 1 == parts.size() ? " and " : ", ";
    line += parts[i];
  }
  char time[32];
  std::snprintf(time, sizeof time, " in %.2f s", seconds);
  return line + time;
}

bool pointsOnStdout(const std::string& output) {
  WriteTarget target;
  return resolveWriteTarget(output, target) && target.kind == WriteTarget::Kind::kDescriptor &&
         target.descriptor == 1;
}

// Prints what a fill run ended with: --stats (on the error stream when the points went to
// standard output), why fewer points were made, the preview's problem, the line of what was
// written (without --stats, --json and --quiet), the failure, and the --json object.
void printFill(const FillOptions& options, const FillRequest& request, const FillResult& result,
               double seconds, std::ostream& out, std::ostream& err) {
  const RunReport report = makeRunReport(
      request, result, options.quiet ? ReportWarnings::kLeaveOut : ReportWarnings::kInclude);
  std::ostream& statsOut = pointsOnStdout(options.output) ? err : out;
  if (result.counts) {
    if (options.stats) statsOut << statsText(report);
    for (const RunMessage& message : result.messages)
      if (message.kind == RunMessage::Kind::kNote) fail(err, message.text);
    if (result.previewProblem) fail(err, *result.previewProblem);
    if (!result.shortfall() && !result.previewProblem && !options.stats && !options.json &&
        !options.quiet)
      err << wroteLine(request, *result.counts, seconds) << '\n';
  }
  // With --quiet, a reader of the points that has gone (`| head`) ends the run silently, as
  // it ends any filter.
  const bool readerGone = pointsOnStdout(options.output) && standardOutputReaderGone();
  if (!result.status.ok() && !(options.quiet && readerGone)) fail(err, result.status.message);
  if (options.json) statsOut << reportJson(report);
}

int runFillMesh(const Invocation& invocation, std::ostream& out, std::ostream& err,
                ErrStream errStream) {
  const FillOptions& options = *fillOptions(invocation);
  const FillRequest request = fillRequest(invocation);
  const auto started = std::chrono::steady_clock::now();
  FillResult result;
  {
    // The --json report keeps the messages, so no progress line goes among them.
    const bool shown = errStream == ErrStream::kTerminal && !options.quiet && !options.json;
    ProgressLine progress(shown ? ProgressShown::kAfterDelay : ProgressShown::kNever, err);
    ProgramObserver observer(progress, options);
    const bool pointSet = request.method == Method::kSurface || request.method == Method::kOccupancy;
    result = pointSet ? runPointSet(request, observer).run : runFill(request, observer);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printFill(options, request, result, seconds, out, err);
  return result.succeeded() ? kExitOk : kExitFailure;
}

int runInfoMesh(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const InfoResult info = runInfo(MeshSource{invocation.mesh, {}, {}}, HostMessages::kPassThrough);
  if (!info.status.ok()) {
    // A mesh that could not be read; one read whose chords failed has only the line.
    if (invocation.infoJson && !info.report)
      out << failureJson(invocation.mesh, info.status.message);
    return fail(err, info.status.message);
  }
  out << (invocation.infoJson ? infoJson(*info.report) : infoText(*info.report));
  return kExitOk;
}

// The run of inside or distance as a terminal user sees it: the progress line, and every
// warning through it.
class QueryObserver : public RunObserver {
public:
  QueryObserver(ProgressLine& progress, bool quiet) : progress_(progress), quiet_(quiet) {}
  void step(const std::string& text) override { progress_.step(text); }
  void warning(const std::string& text) override {
    if (!quiet_) progress_.stream() << "meshfill: warning: " << text << '\n';
  }

private:
  ProgressLine& progress_;
  bool quiet_;
};

QueryRequest queryRequest(const Invocation& invocation) {
  const QueryOptions& options = invocation.query;
  QueryRequest request;
  request.kind = invocation.command == Command::Inside ? QueryKind::kInside : QueryKind::kDistance;
  request.mesh.path = invocation.mesh;
  request.pointsPath = options.points;
  request.output = options.output;
  const bool ply = options.output && *options.output != "-" &&
                   lowerExtension(*options.output) == "ply";
  request.labels = ply                   ? io::LabelsFormat::kPly
                   : options.uint8Labels ? io::LabelsFormat::kNpyUint8
                                         : io::LabelsFormat::kNpyBool;
  request.inside = options.inside;
  request.signedDistance = !options.unsignedDistance;
  request.threads = options.threads;
  return request;
}

// "labels" of what format, for the line of what was written.
std::string queryFormatText(const QueryRequest& request) {
  const bool ply = request.output != "-" && lowerExtension(*request.output) == "ply";
  if (request.kind == QueryKind::kDistance) return ply ? "binary PLY" : "NPY float64 (N, 8)";
  switch (request.labels) {
    case io::LabelsFormat::kNpyBool: return "NPY bool";
    case io::LabelsFormat::kNpyUint8: return "NPY uint8";
    case io::LabelsFormat::kPly: return "binary PLY";
  }
  return "?";
}

int runQueryMesh(const Invocation& invocation, std::ostream& out, std::ostream& err,
                 ErrStream errStream) {
  const QueryOptions& options = invocation.query;
  const QueryRequest request = queryRequest(invocation);
  const auto started = std::chrono::steady_clock::now();
  QueryResult result;
  {
    const bool shown = errStream == ErrStream::kTerminal && !options.quiet && !options.json;
    ProgressLine progress(shown ? ProgressShown::kAfterDelay : ProgressShown::kNever, err);
    QueryObserver observer(progress, options.quiet);
    result = runQuery(request, observer);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostream& statsOut = pointsOnStdout(*request.output) ? err : out;
  if (result.status.ok()) {
    if (options.stats) statsOut << queryStatsText(request, result);
    if (!options.stats && !options.json && !options.quiet) {
      const char* what = request.kind == QueryKind::kInside ? " labels" : " distances";
      char time[32];
      std::snprintf(time, sizeof time, " in %.2f s", seconds);
      err << "meshfill: wrote "
          << writtenPart(std::to_string(result.points) + what, *request.output,
                         queryFormatText(request))
          << time << '\n';
    }
  } else {
    fail(err, result.status.message);
  }
  if (options.json) statsOut << queryJson(request, result);
  return result.status.ok() ? kExitOk : kExitFailure;
}

// One mesh's run of a command, in this process: its outputs' directories made, then the
// command.
int runMesh(const MeshRun& run, std::ostream& out, std::ostream& err, ErrStream errStream) {
  const Invocation& invocation = run.invocation;
  if (MStatus status = makeDirectories(run.directories); !status) {
    if (const FillOptions* fill = fillOptions(invocation); fill && fill->json)
      out << failureJson(run.mesh, status.errorString().str());
    return fail(err, status.errorString().str());
  }
  if (invocation.command == Command::Info) return runInfoMesh(invocation, out, err);
  if (invocation.command == Command::Inside || invocation.command == Command::Distance)
    return runQueryMesh(invocation, out, err, errStream);
  return runFillMesh(invocation, out, err, errStream);
}

// Many meshes: each in a child process (the host holds one graph per process), -j at once,
// each mesh's output printed whole in the order of the meshes, its messages naming it. A
// failure is the mesh's own; the others go on.
int runMeshes(const Invocation& invocation, const std::vector<MeshRun>& runs,
              std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  const bool json = invocation.command == Command::Info ? invocation.infoJson
                                                        : fillOptions(invocation)->json;
  std::vector<ChildTask> tasks;
  for (std::size_t i = 0; i < runs.size(); ++i) tasks.push_back(childRunTask(args, i));
  std::vector<std::string> failed;
  runInChildren(tasks, invocation.jobs, [&](std::size_t i, const ChildResult& result) {
    const std::string& mesh = runs[i].mesh;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("meshfill: ")) line.erase(0, std::strlen("meshfill: "));
      err << "meshfill: " << mesh << ": " << line << '\n';
    }
    std::string ended;
    if (result.signal) {
      ended = std::string("ended by signal ") + std::to_string(result.signal) + " (" +
              ::strsignal(result.signal) + ")";
    } else if (result.exitCode != kExitOk && result.exitCode != kExitFailure) {
      ended = "ended with status " + std::to_string(result.exitCode);
    }
    if (!ended.empty()) err << "meshfill: " << mesh << ": " << ended << '\n';
    // A mesh's --stats lines under its name; info's report and JSON name it themselves.
    if (!json && invocation.command != Command::Info && !result.out.empty())
      out << "mesh: " << mesh << '\n';
    out << result.out;
    if (json && result.out.empty()) out << failureJson(mesh, ended.empty() ? "failed" : ended);
    if (!result.ok()) failed.push_back(mesh);
    out.flush();
    err.flush();
  });
  if (failed.empty()) return kExitOk;
  std::string names;
  for (const std::string& mesh : failed) names += (names.empty() ? "'" : ", '") + mesh + "'";
  err << "meshfill: " << failed.size() << " of " << runs.size() << " meshes failed: " << names
      << '\n';
  return kExitFailure;
}

const char* commandName(Command command) {
  if (command == Command::Inside) return queryName(QueryKind::kInside);
  if (command == Command::Distance) return queryName(QueryKind::kDistance);
  return command == Command::Info ? "info" : methodName(methodOf(command));
}

}  // namespace

int fitThreadsToTheLimit() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The pool's workers, the rasterizer's and a few of the libraries' own.
  const int wanted = 2 * cores + 8;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(16 * wanted))
    return -1;
  // Threads that wait on a pipe until it closes, counted as they start.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return -1;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 * 1024);
  std::vector<pthread_t> started;
  const auto wait = [](void* fd) -> void* {
    char byte;
    while (::read(*static_cast<int*>(fd), &byte, 1) < 0 && errno == EINTR) {
    }
    return nullptr;
  };
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, wait, &gate[0]) != 0) break;
    started.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  ::close(gate[1]);
  for (pthread_t thread : started) ::pthread_join(thread, nullptr);
  ::close(gate[0]);
  const int startable = static_cast<int>(started.size());
  if (startable >= wanted) return startable;
  // One for the progress line; of the rest, half to the pool (beside the main thread, which
  // works in it too) and half to the rasterizer (0: it draws on the calling thread).
  const int shared = std::max(0, startable - 1);
  // Kept to the process's end, never destroyed: lifting the cap during the exit lets the pool
  // start workers.
  static const tbb::global_control* const pool = new tbb::global_control(
      tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(1 + shared / 2));
  static_cast<void>(pool);
  ::setenv("LP_NUM_THREADS", std::to_string(shared - shared / 2).c_str(), 0);
  return startable;
}

int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               ErrStream errStream, std::optional<std::size_t> childRun) {
  Invocation invocation;
  if (MStatus status = parseArguments(args, invocation); !status) {
    err << "meshfill: " << status.errorString() << '\n';
    return kExitUsage;
  }
  switch (invocation.command) {
    case Command::Help: out << helpText(invocation.helpTopic); return kExitOk;
    case Command::Version:
      out << "meshfill " << MESHFILL_VERSION << '\n'
          << "Licence: Apache-2.0 (Apache License, Version 2.0)\n";
      return kExitOk;
    default: break;
  }
  std::vector<MeshRun> runs;
  if (MStatus status = planMeshRuns(invocation, runs); !status) {
    err << "meshfill: " << status.errorString() << " (see 'meshfill "
        << commandName(invocation.command) << " --help')\n";
    return kExitUsage;
  }
  // A child's standard error is a pipe: no progress line.
  if (childRun && *childRun < runs.size() && runs.size() > 1)
    return runMesh(runs[*childRun], out, err, ErrStream::kPipeOrFile);
  if (childRun) return fail(err, "no mesh " + std::to_string(*childRun) + " to run as a child");
  if (runs.size() == 1) return runMesh(runs.front(), out, err, errStream);
  return runMeshes(invocation, runs, args, out, err);
}

}  // namespace meshfill
