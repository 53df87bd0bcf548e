#pragma once
// The program's commands: what main runs once the arguments are parsed.

#include "Args.h"
#include "MeshImport.h"

#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meshfill {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Parses and runs a command line (the arguments after the program name). Results and --stats
// go to `out`; errors and warnings, one line each, and the line of what a fill wrote, to `err`;
// when `errIsTerminal`, a long fill also shows its progress there (see Progress.h). Returns the
// exit status. One mesh runs in this process; many run each in a child process forked from it
// (ChildRuns.h), whose output comes through pipes to `out` and `err`; this process must then
// run a single thread, as the program's main does.
int runProgram(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               bool errIsTerminal = false);

// `info` on an imported mesh: its report, as text or (json) one JSON object, to `out`.
int reportMeshInfo(const std::string& meshPath, const ImportedMesh& mesh, bool json,
                   std::ostream& out, std::ostream& err);

// One fill without files, for callers that take the points in memory: the same checks, graph,
// seeding and pulls as `ray`, `voxel` or `uniform` on `mesh` (named `meshName` in messages),
// with no output, preview or statistics.
struct InMemoryFill {
  Command command = Command::Uniform;  // Ray, Voxel or Uniform
  std::optional<int> count;            // none: the node's default
  std::optional<double> density;       // as --density: points per unit of volume, for count
  std::optional<std::uint32_t> seed;   // as --seed; none: a fresh seed
  bool strict = false;
  std::optional<std::array<int, 3>> resolution;  // Voxel
  std::optional<int> threads;                    // Uniform: caps the process's pool for the run
  std::string modulePath;                        // empty: modulePath()
};
struct InMemoryResult {
  // The node's output, sharing its storage (no copy of the points); the program writes its
  // first `asked` points (the ray sampler may overshoot by the hits of its last chord).
  MPointArray samples;
  MPointArray voxels;      // Voxel: the voxel list's corner pairs
  int asked = 0;           // the count the node held
  std::uint32_t seed = 0;  // the run's seed: the one asked for, or the fresh one drawn
};
// Loads the module unless it is loaded, runs the fill, and clears the scene (the module stays
// loaded for the next call). Warnings, and why fewer points than asked were made, go to `err`
// as the program prints them. A failure returns the status with the program's one-line message.
// A stop asked through the host's interrupt request (host/Interrupt.h) ends the fill with a
// failure ("interrupted") and no points; the request is the caller's to clear before its next
// call. `mesh` is released into the graph.
MStatus fillInMemory(const std::string& meshName, ImportedMesh& mesh,
                     const InMemoryFill& request, InMemoryResult& result, std::ostream& err);

// The module's path: MESHFILL_MODULE_RELPATH beside the running executable's directory, which
// holds in the build tree and in an installed prefix alike.
std::string modulePath();

}  // namespace meshfill
