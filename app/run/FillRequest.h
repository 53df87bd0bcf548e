#pragma once
// A fill as data: the mesh, the method and its options, the count, the seed, and where the
// results go. The command line and the Python module both build one and hand it to runFill
// (run/FillRun.h); neither passes argument text.

#include "Writers.h"

#include "sampling/InsideRule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

// The fills, and the point sets made beside them (commands/PointSetCommand.h): surface
// samples and occupancy training sets.
enum class Method { kRay, kVoxel, kUniform, kSurface, kOccupancy };

// "ray", "voxel", "uniform", "surface" or "occupancy": the command's name, and the method's in
// messages.
const char* methodName(Method method);

// The mesh of a run: a file, or arrays joined and checked as a file's mesh is (importArrays).
struct MeshSource {
  std::string path;  // empty: the arrays
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::int64_t, 3>> triangles;

  // What messages call the mesh: its path, or "(vertices, faces)".
  const std::string& name() const;
};

// The points' file. `format` is decided already (by --format or by the path's extension).
struct PointsOutput {
  std::string path;
  PointFormat format = PointFormat::BinaryPly;
  PointType type = PointType::kFloat64;
};

// The default framing of a preview: a little off the cube diagonal, which would line voxel
// corners up.
inline constexpr double kDefaultViewAzimuth = 30.0;
inline constexpr double kDefaultViewElevation = 25.0;

inline constexpr int kDefaultPreviewWidth = 800;
inline constexpr int kDefaultPreviewHeight = 600;

// The picture of a run: where it goes, its size in pixels and its view.
struct PreviewOutput {
  std::string path;
  int width = kDefaultPreviewWidth, height = kDefaultPreviewHeight;
  std::array<double, 2> view = {kDefaultViewAzimuth, kDefaultViewElevation};  // degrees
};

// What the run writes; nothing (the default) keeps the results in memory only.
struct FillOutputs {
  std::optional<PointsOutput> points;
  std::optional<std::string> voxels;  // kVoxel: the voxel file
  std::optional<PreviewOutput> preview;
  std::optional<std::string> npz;  // kOccupancy: the archive of the set's arrays
};

// What kSurface and kOccupancy make beyond the count and the seed.
struct PointSetOptions {
  bool normals = false;        // kSurface: each point's triangle's unit normal too
  std::vector<double> sigmas;  // kOccupancy: near-surface noise, in units of the box's diagonal
  double padding = 0.1;        // kOccupancy: the cube's side is 1 + padding, in units of scale
  // kOccupancy: the uniform points' share of the count; none: 0.5 with sigmas, else all.
  std::optional<double> uniformShare;
  bool sdf = false;  // kOccupancy: the signed distances too
  bool compress = false;  // kOccupancy: the archive's members deflated
};

// Whether the run's own announcements (no OpenGL context) are printed.
enum class Verbosity { kNormal, kQuiet };

// What the module and the host print on standard error during the run: left to go there, or
// kept in the result's messages (for callers with no terminal of their own).
enum class HostMessages { kPassThrough, kKeep };

// What stops a fill half-way: SIGINT and SIGTERM (the program), or only the host's interrupt
// request (host/Interrupt.h; a caller that handles signals itself).
enum class StopBy { kSignal, kHostRequest };

// Whether the module is unloaded once the run is done (the program, one run per process) or
// stays for the next run (the Python module). The results' points are kept in memory only
// when it stays: the module made their storage.
enum class ModuleAfterRun { kUnload, kKeepLoaded };

struct FillRequest {
  MeshSource mesh;
  Method method = Method::kUniform;
  std::optional<int> count;           // none: the node's default (or `density`)
  std::optional<double> density;      // points per unit of the mesh's signed volume
  std::optional<std::uint32_t> seed;  // none: a fresh seed from the system's entropy
  // Refuse a mesh that is not closed, not manifold or cuts through itself, instead of warning.
  bool strict = false;
  std::optional<std::array<int, 3>> resolution;  // kVoxel; none: the node's default
  std::optional<int> threads;  // kUniform: caps the process's pool; point sets: their threads
  PointSetOptions pointSet;    // kSurface, kOccupancy
  // kUniform: the rule of the mesh's inside (UniformFiller.insideRule).
  sampling::InsideOption inside = sampling::InsideOption::kAuto;
  FillOutputs outputs;
  Verbosity verbosity = Verbosity::kNormal;
  HostMessages hostMessages = HostMessages::kPassThrough;
  StopBy stopBy = StopBy::kSignal;
  ModuleAfterRun moduleAfterRun = ModuleAfterRun::kUnload;
  std::string modulePath;  // empty: modulePath()
};

}  // namespace meshfill
