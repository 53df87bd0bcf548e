/*
 * Examines one mesh and renders the findings as typed fields, JSON or text. runInfo imports the
 * mesh, lets analyze fill the report from the plain arrays, then has measureChords add the chord
 * parity, which needs the host's mesh and the bounds already computed. An interrupt request is
 * checked between the stages and ends the run with a stopped status and no report. infoJson is
 * built from infoFields, while infoText formats the report itself, so a new figure has to be added
 * to both.
 */
#include "commands/InfoCommand.h"

#include "run/FillRun.h"
#include "run/HostLines.h"
#include "run/InsideCheck.h"
#include "run/JsonLine.h"
#include "run/Text.h"

#include <host/Interrupt.h>
#include <host/Scene.h>
#include <maya/MFnMesh.h>

namespace meshfill {
namespace {

// Keeps the status code and puts `what` in front of the error text, so a caller can still tell
// failures apart by code.
MStatus withContext(const std::string& what, const MStatus& status) {
  return MStatus(status.statusCode(), what + ": " + status.errorString().str());
}

// A stop the host was asked for (host/Interrupt.h: the module's Ctrl-C). The stages of info
// run for seconds each on a large mesh; the search for crossing triangles and the chords poll
// the request themselves, the others (reading, topology, the inside rule) are checked between.
// Once it is set the report is dropped and the run ends stopped.
bool stoppedByRequest(InfoResult& result) {
  if (!host::interruptRequested()) return false;
  // Dropping the report keeps a half-filled one from reaching the caller; after a true return,
  // result.report must not be dereferenced.
  result.report.reset();
  result.status = {RunError::kStopped, "stopped by an interrupt request during info"};
  return true;
}

// Everything but the chords, which need the host's mesh; nothing once a stop is asked for.
void analyze(const std::string& name, const ImportedMesh& mesh, InfoResult& result) {
  // The report exists from here on, and `report` refers into the optional, so it dangles once
  // stoppedByRequest has reset it. That is why each true return below leaves at once.
  InfoReport& report = result.report.emplace();
  report.mesh = name;
  report.vertices = mesh.vertices.size();
  report.triangles = mesh.triangles.size();
  report.droppedTriangles = mesh.droppedTriangles;
  report.topology = analyzeTopology(mesh.vertices.size(), mesh.triangles);
  report.bounds = computeBounds(mesh.vertices);
  if (stoppedByRequest(result)) return;
  // The search polls the request itself and may come back early with partial figures; the check
  // right after it throws those away.
  report.soundness = analyzeSoundness(mesh.vertices, mesh.triangles, host::interruptRequested);
  if (stoppedByRequest(result)) return;
  report.inside = analyzeInside(mesh);
  // Nothing follows in this function, so the answer is not needed here: a stop is left in
  // result.status, which runInfo tests before it touches the report.
  stoppedByRequest(result);
}

const char* ruleName(sampling::InsideRule rule) {
  switch (rule) {
    case sampling::InsideRule::kParity: return "parity";
    case sampling::InsideRule::kIntegerWinding: return "integer winding";
    case sampling::InsideRule::kGeneralizedWinding: return "generalized winding";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new rule has no name here.
  return "?";
}

const char* reasonName(sampling::InsideReason reason) {
  switch (reason) {
    case sampling::InsideReason::kAsked: return "asked";
    case sampling::InsideReason::kClosed: return "closed";
    case sampling::InsideReason::kOverlappingShells: return "overlapping shells";
    case sampling::InsideReason::kMisorientedShells: return "misoriented shells fixed";
    case sampling::InsideReason::kReversedDuplicates: return "reversed duplicates";
    case sampling::InsideReason::kOpen: return "open";
  }
  return "?";
}

// Needs report.bounds, so analyze has to run first. A stop during the measurement is not reported
// as an error here; runInfo checks for it after the call.
MStatus measureChords(const ImportedMesh& mesh, InfoReport& report) {
  host::initialize();
  MStatus status;
  MObject data = makeMeshData(mesh, &status);
  if (!status) return withContext("cannot make the mesh data", status);
  MFnMesh meshFn(data, &status);
  if (!status) return withContext("cannot read the mesh data", status);
  report.parity = measureChordParity(meshFn, report.bounds, host::interruptRequested);
  return MStatus::kSuccess;
}

std::array<double, 3> xyz(const MPoint& p) { return {p.x, p.y, p.z}; }

}  // namespace

InfoResult runInfo(const MeshSource& source, HostMessages hostMessages) {
  InfoResult result;
  // Stays alive until the function returns, so the host's lines are kept through the import and
  // the chords alike; with any other mode nothing is constructed.
  std::optional<KeptHostLines> kept;
  if (hostMessages == HostMessages::kKeep) kept.emplace(result.messages);
  ImportedMesh mesh;
  result.status = importMeshSource(source, mesh);
  // A failed import keeps its own status, because the stop is looked at only when the import went
  // well.
  if (!result.status.ok() || stoppedByRequest(result)) return result;
  analyze(source.name(), mesh, result);
  if (!result.status.ok()) return result;
  result.status = RunStatus::from(measureChords(mesh, *result.report));
  // Comes after the assignment above, so a stop during the chords replaces whatever status they
  // gave. If the chords fail without a stop, the report stays, incomplete, beside the error.
  stoppedByRequest(result);
  return result;
}

std::vector<std::pair<const char*, InfoValue>> infoFields(const InfoReport& report) {
  // size_t and uint64_t can be distinct types on some platforms; the cast names the variant's
  // alternative outright. The std::string around the rule names below does the same for a const
  // char*, which could otherwise be taken as a bool.
  const auto size = [](std::size_t n) { return InfoValue(static_cast<std::uint64_t>(n)); };
  const TopologyReport& topology = report.topology;
  const SoundnessReport& soundness = report.soundness;
  return {{"mesh", report.mesh},
          {"vertices", size(report.vertices)},
          {"triangles", size(report.triangles)},
          {"collapsed_triangles_dropped", size(report.droppedTriangles)},
          {"bounds_min", xyz(report.bounds.min)},
          {"bounds_max", xyz(report.bounds.max)},
          {"extents", xyz(report.bounds.extents())},
          {"open_edges", size(topology.openEdges)},
          {"non_manifold_edges", size(topology.nonManifoldEdges)},
          {"misoriented_edges", size(topology.misorientedEdges)},
          {"closed", topology.closed()},
          {"shells", size(soundness.shells)},
          {"signed_volume", soundness.signedVolume},
          {"inside_out", report.insideOut()},
          {"intersecting_triangle_pairs", size(soundness.intersectingPairs)},
          {"intersections_capped", soundness.intersectionsCapped},
          {"pairs_across_shells", size(soundness.pairsAcrossShells)},
          {"odd_chords", std::int64_t{report.parity.odd}},
          {"chords", std::int64_t{report.parity.chords}},
          {"inside_rule", std::string(ruleName(report.inside.rule))},
          {"inside_reason", std::string(reasonName(report.inside.reason))},
          {"inside", sampling::describeInside(report.inside)}};
}

std::string infoJson(const InfoReport& report) {
  Json json = Json::object();
  // The visit assigns each value with its own type, so numbers and booleans do not turn into
  // strings. The name is captured by an initializer because a structured binding cannot be
  // captured directly before C++20.
  for (const auto& [name, value] : infoFields(report))
    std::visit([&json, name = name](const auto& v) { json[name] = v; }, value);
  return jsonLine(json);
}

std::string infoText(const InfoReport& report) {
  const TopologyReport& topology = report.topology;
  const SoundnessReport& soundness = report.soundness;
  const auto line = [](const std::string& name, const std::string& value) {
    return name + ": " + value + '\n';
  };
  std::string text = line("mesh", report.mesh) + line("vertices", std::to_string(report.vertices)) +
                     line("triangles", std::to_string(report.triangles));
  // Shown only when triangles were dropped, whereas infoFields gives the count even at zero.
  if (report.droppedTriangles)
    text += line("collapsed triangles dropped", std::to_string(report.droppedTriangles));
  // The share is a fraction, so 0.015 is printed as 1.5%. The volume's line gets " (inside out)"
  // only for a closed mesh, since insideOut() is false for an open one whatever the sign.
  text += line("bounds min", triple(report.bounds.min)) +
          line("bounds max", triple(report.bounds.max)) +
          line("extents", triple(report.bounds.extents())) +
          line("open edges", std::to_string(topology.openEdges)) +
          line("non-manifold edges", std::to_string(topology.nonManifoldEdges)) +
          line("misoriented edges", std::to_string(topology.misorientedEdges)) +
          line("closed", topology.closed() ? "yes" : "no") +
          line("odd chords", std::to_string(report.parity.odd) + " of " +
                                 std::to_string(report.parity.chords) + " (" +
                                 oneDecimal(100.0 * report.parity.share()) + "%)") +
          line("shells", std::to_string(soundness.shells)) +
          line("signed volume",
               number(soundness.signedVolume) + (report.insideOut() ? " (inside out)" : ""));
  // Built without `line`, as the text has optional parts. A capped search that found 500 pairs, 20
  // of them across shells, gives "at least 500 (20 where shells overlap)".
  text += "intersecting triangle pairs: " +
          std::string(soundness.intersectionsCapped ? "at least " : "") +
          std::to_string(soundness.intersectingPairs);
  if (soundness.pairsAcrossShells > 0)
    text += " (" + std::to_string(soundness.pairsAcrossShells) + " where shells overlap)";
  // The newline in front ends the pairs' line, which was left open above.
  return text + '\n' + line("inside (uniform)", sampling::describeInside(report.inside));
}

}  // namespace meshfill
