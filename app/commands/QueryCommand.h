#pragma once
// inside and distance: queries of many points against one mesh, on every core. inside labels
// each point by exactly the rule uniform fills the mesh by (sampling/PointQueries.h), so every
// point uniform makes is labelled inside; distance gives each point's nearest surface point,
// its triangle and barycentric weights, and the distance, negative inside by that same rule.
//
//   mesh -> import -> points -> query (analysis, grid or tree) -> write
//
// Like runFill, runQuery prints nothing: warnings reach the observer as they come and stay in
// the result, which keeps the answers in memory for a caller without an output file.

#include "io/QueryPoints.h"
#include "run/FillGraph.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"
#include "run/FillRun.h"

#include "sampling/InsideRule.h"
#include "sampling/SurfaceDistance.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

enum class QueryKind { kInside, kDistance };

// "inside" or "distance".
const char* queryName(QueryKind kind);

struct QueryRequest {
  QueryKind kind = QueryKind::kInside;
  MeshSource mesh;
  // The points' file (io/QueryPoints.h; "-": standard input), or when empty `points`: x, y, z
  // of each point in turn.
  std::string pointsPath;
  std::vector<double> points;
  // Where the answers go; none keeps them in the result only.
  std::optional<std::string> output;
  io::LabelsFormat labels = io::LabelsFormat::kNpyBool;  // kInside
  sampling::InsideOption inside = sampling::InsideOption::kAuto;
  bool signedDistance = true;  // kDistance: negative inside
  std::optional<int> threads;  // none: every core the process may use
  StopBy stopBy = StopBy::kSignal;
};

struct QueryResult {
  RunStatus status;
  std::vector<RunMessage> messages;
  std::vector<Phase> phases;
  std::size_t triangles = 0, points = 0;
  std::optional<std::size_t> insideCount;  // labelled inside (inside; signed distance)
  std::string insideRule;                  // describeInside's line, once the rule is known
  std::vector<std::string> outputs;
  // The answers, kept in memory when there is no output.
  std::vector<std::uint8_t> labels;
  std::vector<sampling::SurfacePoint> distances;
};

// Runs `request`. A stop by a signal (StopBy::kSignal) is RunError::kStopped with nothing
// written; the caller then ends the process by it (SignalStop.h).
QueryResult runQuery(const QueryRequest& request, RunObserver& observer);

// --stats: the phases with their times, the rule, the counts.
std::string queryStatsText(const QueryRequest& request, const QueryResult& result);
// --json: one line: mesh, command, ok (and error), phases_ms, triangles, points, inside,
// inside_rule, outputs, warnings.
std::string queryJson(const QueryRequest& request, const QueryResult& result);

}  // namespace meshfill
