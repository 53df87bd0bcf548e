/*
 * Turns a finished run into one report, then renders that report as text lines or as a JSON line.
 * The report is filled first, including a reason for any failure, and the renderers only read it,
 * so both show the same figures. Parts that a run did not produce, such as counts or a seed, stay
 * empty optionals, and each renderer decides how to show their absence.
 */
#include "run/RunReport.h"

#include "run/JsonLine.h"
#include "run/Text.h"

namespace meshfill {

RunReport makeRunReport(const FillRequest& request, const FillResult& result,
                        ReportWarnings warnings) {
  // Initialised by position, so this list must follow the order of RunReport's members; the two
  // empty braces are error and warnings, filled below.
  RunReport report{request.mesh.name(), methodName(request.method), result.succeeded(), {},
                   result.seed, result.phases, result.counts, result.outputs, {}};
  if (warnings == ReportWarnings::kInclude) {
    for (const RunMessage& message : result.messages)
      if (message.kind == RunMessage::Kind::kWarning) report.warnings.push_back(message.text);
  }
  // Warnings are already in by now, so a successful run reports them too; the error is built only
  // for a failed one.
  if (report.ok) return report;
  // The lines that said why, in the order they were printed.
  std::vector<std::string> why;
  for (const RunMessage& message : result.messages)
    if (message.kind == RunMessage::Kind::kNote) why.push_back(message.text);
  if (result.previewProblem) why.push_back(*result.previewProblem);
  if (!result.status.ok()) why.push_back(result.status.message);
  // Notes come first, then the preview's problem, then the status message: "a" and "b" become "a;
  // b".
  for (const std::string& line : why) report.error += (report.error.empty() ? "" : "; ") + line;
  // The node says itself why it made fewer points than asked, on the process's own stream.
  if (report.error.empty() && report.counts) {
    // Used only when nothing above gave a reason, for example "made 900 of the 1000 points asked".
    report.error = "made " + std::to_string(report.counts->made) + " of the " +
                   std::to_string(report.counts->asked) + " points asked";
  }
  // The last resort, so that a failed report never has an empty error.
  if (report.error.empty()) report.error = "failed";
  return report;
}

std::string statsText(const RunReport& report) {
  std::string text;
  for (const Phase& phase : report.phases)
    text += phase.name + ": " + oneDecimal(phase.ms) + " ms\n";
  if (report.seed) text += "seed: " + std::to_string(*report.seed) + '\n';
  // Without counts the text ends after the phases and the seed.
  if (!report.counts) return text;
  const FillCounts& counts = *report.counts;
  if (counts.threads) text += "threads: " + std::to_string(*counts.threads) + '\n';
  text += "triangles: " + std::to_string(counts.triangles) + '\n';
  if (const auto& voxel = counts.voxel) {
    text += "resolution: " + resolutionText(voxel->resolution) + '\n' +
            "voxelizer: " + voxel->voxelizer + '\n' +
            "voxels: " + std::to_string(voxel->voxels) + '\n' +
            "grid: " + triple(voxel->gridMin) + " to " + triple(voxel->gridMax) + '\n' +
            "voxel size: " + number(voxel->voxelSize[0]) + ' ' + number(voxel->voxelSize[1]) +
            ' ' + number(voxel->voxelSize[2]) + '\n';
  }
  if (const auto& occupancy = counts.occupancy) {
    std::string near;
    // Figures of 400 and 600 become "400, 600"; with none, the line is left out below.
    for (std::size_t n : occupancy->nearSurface) near += (near.empty() ? "" : ", ") + std::to_string(n);
    text += "uniform: " + std::to_string(occupancy->uniform) + '\n';
    if (!near.empty()) text += "near surface: " + near + '\n';
    text += "inside: " + std::to_string(occupancy->inside) + '\n';
  }
  return text + "points: " + std::to_string(counts.made) + " (asked " +
         std::to_string(counts.asked) + ")\nwritten: " + std::to_string(counts.written) + '\n';
}

std::string reportJson(const RunReport& report) {
  Json json{{"mesh", report.mesh}, {"command", report.command}, {"ok", report.ok}};
  if (!report.ok) json["error"] = report.error;
  // A missing seed is written as null, so the key is present in each report, unlike threads or the
  // voxel figures, which are dropped when absent.
  json["seed"] = report.seed ? Json(*report.seed) : Json();
  Json phases = Json::object();
  // Keyed by name: if two phases shared one, the later time would replace the earlier, whereas
  // statsText prints both.
  for (const Phase& phase : report.phases) phases[phase.name] = phase.ms;
  json["phases_ms"] = phases;
  if (const auto& counts = report.counts) {
    if (counts->threads) json["threads"] = *counts->threads;
    if (const auto& voxel = counts->voxel) {
      json["resolution"] = voxel->resolution;
      json["voxelizer"] = voxel->voxelizer;
      json["voxels"] = voxel->voxels;
    }
    if (const auto& occupancy = counts->occupancy) {
      json["uniform"] = occupancy->uniform;
      json["near_surface"] = occupancy->nearSurface;
      json["inside"] = occupancy->inside;
    }
    json["triangles"] = counts->triangles;
    json["asked"] = counts->asked;
    json["made"] = counts->made;
    json["written"] = counts->written;
  }
  json["outputs"] = report.outputs;
  json["warnings"] = report.warnings;
  return jsonLine(json);
}

// Carries only these three keys, so a reader of the lines must test "ok" before expecting seed,
// phases or outputs.
std::string failureJson(const std::string& mesh, const std::string& error) {
  return jsonLine(Json{{"mesh", mesh}, {"ok", false}, {"error", error}});
}

}  // namespace meshfill
