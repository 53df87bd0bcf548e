#pragma once
// What a fill run reports, and its two renderings: the lines of --stats and the JSON object of
// --json. Both are made from one RunReport, itself made from the request and the result.

#include "run/FillRequest.h"
#include "run/FillResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

// Whether the report holds the run's warnings (a quiet run printed none).
enum class ReportWarnings { kInclude, kLeaveOut };

struct RunReport {
  std::string mesh;
  const char* command = "";
  bool ok = false;
  std::string error;  // when not ok: the lines that said why, joined by "; "
  std::optional<std::uint32_t> seed;
  std::vector<Phase> phases;
  std::optional<FillCounts> counts;
  std::vector<std::string> outputs;
  std::vector<std::string> warnings;  // without "warning: "
};

RunReport makeRunReport(const FillRequest& request, const FillResult& result,
                        ReportWarnings warnings);

// --stats: one line per phase with its time, the seed, then the counts (the command's own
// figures among them).
std::string statsText(const RunReport& report);

// --json: the report as one line of JSON.
std::string reportJson(const RunReport& report);

// The JSON line of a mesh that failed before its run could say more.
std::string failureJson(const std::string& mesh, const std::string& error);

}  // namespace meshfill
