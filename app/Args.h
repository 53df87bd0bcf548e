#pragma once
// The program's command line:
//
//   meshfill ray   MESH... [-n COUNT | --density D] [-o OUT] [--seed S] [--stats | --json]
//                          [--quiet] [--format F] [--dtype T]
//                          [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]
//   meshfill voxel MESH... [-r R | -r X,Y,Z] [-n COUNT | --density D] [-o OUT] [--voxels FILE]
//                          [--seed S] [--stats | --json] [--quiet] [--format F] [--dtype T]
//                          [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]
//   meshfill uniform MESH... [-n COUNT | --density D] [-o OUT] [--seed S] [--threads T]
//                            [--inside auto|parity|winding] [--stats | --json] [--quiet] [--format F] [--dtype T]
//                            [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]
//   meshfill surface MESH... [-n COUNT] [-o OUT] [--seed S] [--threads T] [--normals]
//                            [--stats | --json] [--quiet] [--strict] [--format F] [--dtype T] [-j N]
//   meshfill occupancy MESH... [-n COUNT] [-o OUT.npz] [--seed S] [--threads T]
//                              [--near-surface SIGMA[,SIGMA...]] [--uniform-share F]
//                              [--padding P] [--sdf] [--stats | --json] [--quiet] [--strict] [-j N]
//   meshfill info  MESH... [--json] [-j N]
//   meshfill inside   MESH POINTS [-o LABELS] [--labels bool|uint8] [--inside RULE]
//                     [--threads T] [--stats | --json] [--quiet]
//   meshfill distance MESH POINTS [-o OUT] [--unsigned] [--inside RULE]
//                     [--threads T] [--stats | --json] [--quiet]
//   meshfill --help | --version | help [COMMAND]
//
// With many meshes, OUT, --voxels and --preview each name a directory ("out/") or a name with
// {stem} ("out/{stem}.ply"), and -j runs N meshes at once (MeshBatch.h plans the outputs).
//
// Parsing only; cli/Program.h runs what was parsed. Everything that can be checked without the
// mesh is checked here (values, extensions, options that go together), so a usage error
// stops the program before any work.

#include "Writers.h"
#include "run/FillRequest.h"
#include "run/RequestValues.h"

#include <maya/MStatus.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meshfill {

enum class Command { Help, Version, Ray, Voxel, Uniform, Info, Inside, Distance, Surface, Occupancy };

// What the filling commands take.
struct FillOptions {
  std::optional<int> count;           // none: the node's default (or --density)
  std::optional<double> density;      // points per unit of volume; never with count
  std::string output = "points.ply";
  std::optional<std::uint32_t> seed;  // none: a fresh seed from the system's entropy
  bool stats = false;
  bool json = false;  // the run's report as one JSON object instead of --stats' lines
  // No warnings, no progress line and no line of what was written; errors still print.
  bool quiet = false;
  // Refuse a mesh that is not closed, not manifold or cuts through itself, instead of warning.
  bool strict = false;
  std::optional<PointFormat> format;  // none: by the output's extension
  PointType dtype = PointType::kFloat64;  // for .npy points
  std::optional<std::string> preview;  // where to write the picture
  std::optional<std::string> previewSize;  // --size as given, already checked
  // --view: the picture's framing direction, azimuth and elevation in degrees (M3dView::Look).
  // The default looks a little off the cube diagonal, which would line voxel corners up.
  std::array<double, 2> view = {kDefaultViewAzimuth, kDefaultViewElevation};
};

using RayOptions = FillOptions;

struct VoxelOptions : FillOptions {
  std::optional<std::array<int, 3>> resolution;  // none: the node's default
  std::optional<std::string> voxels;             // where to write the voxel list
};

struct UniformOptions : FillOptions {
  std::optional<int> threads;  // none: every core the process may use
  sampling::InsideOption inside = sampling::InsideOption::kAuto;  // --inside
};

// What inside and distance take: one mesh and one file of points.
struct QueryOptions {
  std::string points;                 // POINTS: a file, or "-" for standard input
  std::optional<std::string> output;  // none: labels.npy (inside), distances.npy (distance)
  bool uint8Labels = false;           // inside: --labels uint8 (.npy)
  bool unsignedDistance = false;      // distance: --unsigned
  sampling::InsideOption inside = sampling::InsideOption::kAuto;
  std::optional<int> threads;  // none: every core the process may use
  bool stats = false, json = false, quiet = false;
};

// surface and occupancy: the point sets' options (their output defaults differ).
struct PointSetCommandOptions : FillOptions {
  explicit PointSetCommandOptions(const char* defaultOutput) { output = defaultOutput; }
  std::optional<int> threads;  // none: every core the process may use
  PointSetOptions set;
};

// The meshes run at once: 1 to kMaxJobs.
inline constexpr int kMaxJobs = 1024;

struct Invocation {
  Command command = Command::Help;
  std::string helpTopic;  // for Help: "" or a command's name
  std::string mesh;       // for Ray, Voxel, Uniform and Info: the first of `meshes`
  std::vector<std::string> meshes;  // in the order given
  int jobs = 1;                     // -j
  RayOptions ray;
  VoxelOptions voxel;
  UniformOptions uniform;
  PointSetCommandOptions surface{"points.ply"};
  PointSetCommandOptions occupancy{"points.npz"};
  bool infoJson = false;  // info as one JSON object
  QueryOptions query;     // inside, distance
};

// The options of the invocation's fill command; nullptr for Help, Version and Info.
FillOptions* fillOptions(Invocation& invocation);
const FillOptions* fillOptions(const Invocation& invocation);

// Parses the arguments after the program name. A usage error returns kInvalidParameter with a
// one-line message that names the offending argument and points to --help.
MStatus parseArguments(std::span<const std::string_view> args, Invocation& invocation);

// A whole number from 1 to 2147483647: decimal digits, optionally with a fraction and then an
// exponent (1e6, 2.5e3) or a suffix k, M or G (10k, 2.5M), as long as the value is a whole
// number ("1.5" and "2.5k5" are refused).
MStatus parseCount(std::string_view text, int& count);
// A positive, finite decimal number (points per unit of volume).
MStatus parseDensity(std::string_view text, double& density);
// A whole number from 0 to 4294967295 in plain decimal digits.
MStatus parseSeed(std::string_view text, std::uint32_t& seed);
// A whole number from 1 to kMaxThreads in plain decimal digits.
MStatus parseThreads(std::string_view text, int& threads);
// A whole number from 1 to kMaxJobs in plain decimal digits.
MStatus parseJobs(std::string_view text, int& jobs);
// "R" (all three components R) or "X,Y,Z", each a whole number from kMinResolution to
// kMaxResolution in plain decimal digits.
MStatus parseResolution(std::string_view text, std::array<int, 3>& resolution);

// The preview's size: "WxH", each a whole number from kMinPreviewSide to kMaxPreviewSide.
inline constexpr int kMinPreviewSide = 16;
inline constexpr int kMaxPreviewSide = 8192;
MStatus parsePreviewSize(std::string_view text, int& width, int& height);
// "AZ,EL": two decimal numbers of degrees, the elevation from -89 to 89.
MStatus parseView(std::string_view text, std::array<double, 2>& view);

// The help text for "" (the program), "ray", "voxel", "uniform" or "info".
std::string helpText(std::string_view topic);

}  // namespace meshfill
