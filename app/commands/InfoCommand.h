#pragma once
// info: what a mesh is made of and whether the fillers can fill it (its counts, bounds, open
// and non-manifold edges, shells, signed volume, triangles that cut through each other, the
// share of random chords that cross it an odd number of times, and the inside rule the uniform
// filler gives it), as data, as text and as one JSON object.

#include "HostMesh.h"
#include "MeshSoundness.h"
#include "Topology.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"

#include "sampling/InsideRule.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace meshfill {

struct InfoReport {
  std::string mesh;  // its name in messages
  std::size_t vertices = 0, triangles = 0, droppedTriangles = 0;
  Bounds bounds;
  TopologyReport topology;
  SoundnessReport soundness;
  ChordParity parity;
  // The rule the uniform filler fills the mesh by, and why (run/InsideCheck.h).
  sampling::MeshAnalysis inside;
  // Closed with a negative volume: wound inside out.
  bool insideOut() const { return topology.closed() && soundness.signedVolume < 0.0; }
};

struct InfoResult {
  RunStatus status;
  // Once the mesh was read; complete only when `status` is ok.
  std::optional<InfoReport> report;
  std::vector<RunMessage> messages;  // the host's lines, with HostMessages::kKeep
};

// Reads and examines the mesh of `source`.
InfoResult runInfo(const MeshSource& source, HostMessages hostMessages);

// The report's fields by name, in the order info --json gives them: what the JSON object and
// the Python module's dict are made of.
using InfoValue = std::variant<std::string, std::uint64_t, std::int64_t, double, bool,
                               std::array<double, 3>>;
std::vector<std::pair<const char*, InfoValue>> infoFields(const InfoReport& report);

// The report as text, one "name: value" line each.
std::string infoText(const InfoReport& report);
// The report as one line of JSON.
std::string infoJson(const InfoReport& report);

}  // namespace meshfill
