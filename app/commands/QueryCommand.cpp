// inside and distance on the typed run: import the mesh, read the points, query them on every
// core, write the answers.

#include "commands/QueryCommand.h"

#include "SignalStop.h"
#include "Topology.h"
#include "io/OutputFile.h"
#include "run/JsonLine.h"
#include "run/Text.h"

#include "sampling/PointQueries.h"

#include <host/Interrupt.h>
#include <host/Progress.h>

#include <csignal>
#include <mutex>
#include <span>
#include <new>

namespace meshfill {
namespace {

// Runs one query request from start to finish and gathers everything the caller sees in a single
// result. Each step returns true to go on, or records a status and returns false, so the && chain
// in run() stops at the first failure. The steps share state and depend on their order: the import
// fills the flat mesh arrays and the topology, the query reads them together with the points, and
// the write reads the answers the query left in the result. The result is moved out at the end, so
// an object serves one run.
class QueryRun {
public:
  QueryRun(const QueryRequest& request, RunObserver& observer)
      : request_(request), observer_(observer) {}

  // SIGINT and SIGTERM stop the run up to the write; during the write they end the process
  // as the writers' own handling says (the temporary file removed).
  QueryResult run() {
    bool answered = false;
    {
      // The scope ends before write(), so the stop handling covers the steps up to the query but
      // not the writing of the file.
      std::optional<StopOnSignal> stopOnSignal;
      if (request_.stopBy == StopBy::kSignal) stopOnSignal.emplace();
      answered = checkOutput() && importMesh() && readPoints() && query();
    }
    // Checked before `answered`: a signal that arrives as the query finishes still prevents the
    // write, and its message replaces whatever status a step had set.
    if (const int signal = request_.stopBy == StopBy::kSignal ? stopSignal() : 0; signal != 0) {
      failed({RunError::kStopped, std::string("stopped by ") +
                                      (signal == SIGINT ? "SIGINT" : "SIGTERM") + " during the " +
                                      queryName(request_.kind) + " queries; nothing written"});
    } else if (answered) {
      write();
    }
    // Taken last so that the write's time is included; after a failure it holds the phases
    // completed until then.
    result_.phases = phases_.entries();
    return std::move(result_);
  }

private:
  // Returns false so that a step can record its error and end the chain in one return statement.
  bool failed(RunStatus status) {
    result_.status = std::move(status);
    return false;
  }
  void warn(std::string text) {
    // The observer reads the text first, because the next line moves it away.
    observer_.warning(text);
    result_.messages.push_back({RunMessage::Kind::kWarning, std::move(text)});
  }

  // Runs ahead of the import, so an unusable output path is reported before any time goes into
  // reading or querying.
  bool checkOutput() {
    if (!request_.output) return true;
    const MStatus status = checkOutputPath(*request_.output);
    return status || failed({RunError::kInvalidInput, status.errorString().str()});
  }

  bool importMesh() {
    const std::string& name = request_.mesh.name();
    observer_.step("reading " + name);
    ImportedMesh mesh;
    if (RunStatus status = importMeshSource(request_.mesh, mesh); !status.ok())
      return failed(std::move(status));
    // The imported mesh is local to this step, so its data is flattened into members that the
    // query's view can refer to. Vertex i sits at positions_[3 * i] to positions_[3 * i + 2], and
    // a triangle's corners are three indices in a row.
    positions_.reserve(3 * mesh.vertices.size());
    for (const MPoint& p : mesh.vertices) positions_.insert(positions_.end(), {p.x, p.y, p.z});
    triangles_.reserve(3 * mesh.triangles.size());
    for (const auto& t : mesh.triangles) triangles_.insert(triangles_.end(), t.begin(), t.end());
    result_.triangles = mesh.triangles.size();
    topology_ = analyzeTopology(mesh.vertices.size(), mesh.triangles);
    phases_.lap("import");
    return true;
  }

  bool readPoints() {
    // Points given in the request need no reading, so such a run has no "points" phase.
    if (request_.pointsPath.empty()) return true;
    observer_.step("reading " + request_.pointsPath);
    if (MStatus status = io::readPoints(request_.pointsPath, points_); !status)
      return failed({RunError::kInvalidInput, status.errorString().str()});
    phases_.lap("points");
    return true;
  }

  // A view, not a copy: it stays valid only while the request and points_ live unchanged.
  std::span<const double> points() const {
    return request_.pointsPath.empty() ? std::span<const double>(request_.points)
                                       : std::span<const double>(points_);
  }

  // The warnings of the rule: an open mesh's, repairs, overlaps.
  void warnOfRule(const sampling::MeshAnalysis& analysis) {
    const std::string& name = request_.mesh.name();
    result_.insideRule = sampling::describeInside(analysis);
    // Parity is judged by the topology taken at import, the other case by the analysis. An open
    // mesh gets at most one of these two warnings, while insideWarning's text may come in
    // addition.
    if (request_.inside == sampling::InsideOption::kParity && !topology_.closed()) {
      warn("'" + name + "' is not closed; --inside parity labels by the crossings of lines "
           "through its holes, which depend on where the lines run");
    } else if (!analysis.closed && analysis.rule == sampling::InsideRule::kGeneralizedWinding) {
      warn("'" + name + "' is not closed (" + std::to_string(analysis.openEdges) +
           " open edges, " + std::to_string(analysis.nonManifoldEdges) +
           " non-manifold edges): inside is where its generalized winding number is above "
           "1/2, closing over its holes");
    }
    if (const std::string text = sampling::insideWarning(analysis); !text.empty()) warn(text);
  }

  bool query() {
    const std::span<const double> xyz = points();
    const std::size_t count = xyz.size() / 3;
    result_.points = count;
    observer_.step(std::string(queryName(request_.kind)) + " queries");
    sampling::MeshAnalysis analysis;
    sampling::PointQueryOptions options;
    options.inside = request_.inside;
    options.threads = request_.threads.value_or(0);
    options.analysis = &analysis;
    options.stopRequested = [] { return host::interruptRequested(); };
    // Progress as the program's line shows it: a compute of its own, counting points.
    host::ComputeProgress progress(queryName(request_.kind));
    host::setProgressTotal(count);
    std::size_t reported = 0;
    std::mutex mutex;
    // `answered` is a running total, and calls may come from several threads out of order. Under
    // the lock only growth counts: totals of 100, 300, then 200 advance the line by 100, 200 and
    // nothing.
    options.progress = [&](std::size_t answered) {
      std::lock_guard<std::mutex> lock(mutex);
      if (answered > reported) host::advanceProgress(answered - reported), reported = answered;
    };
    const sampling::TriangleMeshView mesh{positions_, triangles_};
    sampling::SampleFailure failure;
    if (request_.kind == QueryKind::kInside) {
      result_.labels.resize(count);
      failure = sampling::classifyPoints(mesh, xyz, result_.labels, options);
    } else {
      result_.distances.resize(count);
      // Without signs the labels stay empty, and the empty array is what surfaceDistances
      // receives.
      if (request_.signedDistance) result_.labels.resize(count);
      failure = sampling::surfaceDistances(mesh, xyz, result_.distances, result_.labels, options);
    }
    if (failure) {
      // A stopped or failed query may have filled part of the arrays, so they are emptied rather
      // than returned as answers.
      result_.labels.clear();
      result_.distances.clear();
      // A stop also comes back as a failure, so it is told apart here from a mesh that cannot be
      // queried.
      if (host::interruptRequested())
        return failed({RunError::kStopped, "stopped on request; nothing written"});
      return failed({RunError::kInvalidInput, "'" + request_.mesh.name() + "': " + failure.message});
    }
    if (request_.kind == QueryKind::kInside || request_.signedDistance) {
      warnOfRule(analysis);
      std::size_t inside = 0;
      // Labels are 1 or 0, so their sum is the count: 1, 0, 1, 1 gives 3.
      for (const std::uint8_t label : result_.labels) inside += label;
      result_.insideCount = inside;
    }
    phases_.lap("query");
    return true;
  }

  void write() {
    // Without an output path the run still succeeds, with the answers left in the result.
    if (!request_.output) return;
    const std::string& path = *request_.output;
    observer_.step("writing " + path);
    const MStatus status =
        request_.kind == QueryKind::kInside
            ? io::writeLabels(path, points(), result_.labels, request_.labels)
            : io::writeDistances(path, points(), result_.distances);
    if (!status) {
      failed({RunError::kFailure, "cannot write '" + path + "': " + status.errorString().str()});
      return;
    }
    // Reached only after a successful write, so a failed one lists no output.
    result_.outputs.push_back(path);
    phases_.lap("write");
  }

  // Held by reference, so the request must outlive the run.
  const QueryRequest& request_;
  RunObserver& observer_;
  QueryResult result_;
  Phases phases_;
  std::vector<double> positions_, points_;
  std::vector<int> triangles_;
  TopologyReport topology_;
};

}  // namespace

const char* queryName(QueryKind kind) {
  return kind == QueryKind::kInside ? "inside" : "distance";
}

QueryResult runQuery(const QueryRequest& request, RunObserver& observer) {
  return QueryRun(request, observer).run();
}

std::string queryStatsText(const QueryRequest& request, const QueryResult& result) {
  std::string text;
  for (const Phase& phase : result.phases)
    text += phase.name + ": " + oneDecimal(phase.ms) + " ms\n";
  text += "triangles: " + std::to_string(result.triangles) + '\n';
  text += "points: " + std::to_string(result.points) + '\n';
  // Tests whether a count exists, not its value: a run with no point inside still prints "inside:
  // 0".
  if (result.insideCount) text += "inside: " + std::to_string(*result.insideCount) + '\n';
  if (!result.insideRule.empty()) text += "rule: " + result.insideRule + '\n';
  static_cast<void>(request);
  return text;
}

std::string queryJson(const QueryRequest& request, const QueryResult& result) {
  Json json{{"mesh", request.mesh.name()},
            {"command", queryName(request.kind)},
            {"ok", result.status.ok()}};
  if (!result.status.ok()) json["error"] = result.status.message;
  Json phases = Json::object();
  for (const Phase& phase : result.phases) phases[phase.name] = phase.ms;
  json["phases_ms"] = phases;
  json["triangles"] = result.triangles;
  json["points"] = result.points;
  // The key is present either way: null means no inside test was completed, 0 that no point was
  // inside.
  json["inside"] = result.insideCount ? Json(*result.insideCount) : Json();
  json["inside_rule"] = result.insideRule.empty() ? Json() : Json(result.insideRule);
  json["outputs"] = result.outputs;
  Json warnings = Json::array();
  for (const RunMessage& message : result.messages)
    if (message.kind == RunMessage::Kind::kWarning) warnings.push_back(message.text);
  json["warnings"] = warnings;
  return jsonLine(json);
}

}  // namespace meshfill
