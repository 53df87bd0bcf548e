/*
 * Holds one table that says for every option its names, the commands that take it, whether a value
 * follows, the function that stores it and its help texts, so that parsing and help are fed from
 * the same rows. A setter gets the value as text and the Invocation being filled, and returns an
 * MStatus that carries the message when the value is refused. Setters do not check whether the
 * command takes the option; they rely on the row's command mask for that. Options shared between
 * commands are stored in different parts of the Invocation, chosen by its command, so the command
 * must be set before a setter runs. For the help, commandBit turns a command into its mask bit and
 * optionsHelp prints the rows that have a text for it.
 */
#include "cli/Options.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {
namespace {

// The pointer from fillOptions is used without a test, so the command must be one that has fill
// options. Setters that also serve the queries ask isQuery first.
FillOptions& fill(Invocation& invocation) { return *fillOptions(invocation); }

// The two queries keep their settings together in invocation.query. Setters of options they share
// with the fill commands, such as -o, --stats and --json, branch on this.
bool isQuery(const Invocation& invocation) {
  return invocation.command == Command::Inside || invocation.command == Command::Distance;
}

// Parses into a local and stores it on success, so a refused value leaves the Invocation as it
// was. The parser's status goes back unchanged, with its message.
MStatus setCount(std::string_view value, Invocation& invocation) {
  int count = 0;
  MStatus status = parseCount(value, count);
  if (status) fill(invocation).count = count;
  return status;
}

// Leaves the count alone: whether -n and --density may stand together is not decided here.
MStatus setDensity(std::string_view value, Invocation& invocation) {
  double density = 0.0;
  MStatus status = parseDensity(value, density);
  if (status) fill(invocation).density = density;
  return status;
}

// Keeps the path as text. A directory, a {stem} name and "-" all pass, since their meaning depends
// on how many meshes are given, which a single option cannot tell.
MStatus setOutput(std::string_view value, Invocation& invocation) {
  // Refused at once, because an empty value would otherwise be stored as if a file had been named.
  if (value.empty()) return MStatus(MStatus::kInvalidParameter, "the output path is empty");
  if (isQuery(invocation))
    invocation.query.output = std::string(value);
  else
    fill(invocation).output = value;
  return MStatus::kSuccess;
}

// Writes to the voxel command's own options, not through fill(), as no other command takes
// --voxels. The extension is not looked at here.
MStatus setVoxels(std::string_view value, Invocation& invocation) {
  if (value.empty()) return MStatus(MStatus::kInvalidParameter, "the voxel file path is empty");
  invocation.voxel.voxels = std::string(value);
  return MStatus::kSuccess;
}

MStatus setFormat(std::string_view value, Invocation& invocation) {
  // Gives nothing for a name it does not know; the message then repeats the name as typed.
  const auto format = pointFormatFromName(value);
  if (!format) {
    return MStatus(MStatus::kInvalidParameter,
                   "the format must be binary, ascii, xyz, csv or npy, not '" + std::string(value) +
                       "'");
  }
  // Stored as looked up, without unwrapping it, so a format that was never given stays distinct
  // from any chosen one. The help relies on that: without --format, the format follows OUT's
  // extension.
  fill(invocation).format = format;
  return MStatus::kSuccess;
}

MStatus setType(std::string_view value, Invocation& invocation) {
  const auto type = pointTypeFromName(value);
  if (!type) {
    return MStatus(MStatus::kInvalidParameter,
                   "the point type must be float64 or float32, not '" + std::string(value) + "'");
  }
  // Unwrapped, unlike the format above: the type does not depend on the file name and has a fixed
  // default.
  fill(invocation).dtype = *type;
  return MStatus::kSuccess;
}

// The help gives the range as 0 to 4294967295, the whole of 32 bits. Zero is therefore a seed like
// the others, and the 0 below is just a start value, not a mark for "no seed".
MStatus setSeed(std::string_view value, Invocation& invocation) {
  std::uint32_t seed = 0;
  MStatus status = parseSeed(value, seed);
  if (status) fill(invocation).seed = seed;
  return status;
}

// The three counts are stored together after the whole text has parsed, so an error in Z cannot
// leave a new X and Y beside an old Z.
MStatus setResolution(std::string_view value, Invocation& invocation) {
  std::array<int, 3> resolution{};
  MStatus status = parseResolution(value, resolution);
  if (status) invocation.voxel.resolution = resolution;
  return status;
}

// Each command that takes --threads keeps the number in its own options, so the command decides
// where it goes. The two queries share one place.
MStatus setThreads(std::string_view value, Invocation& invocation) {
  int threads = 0;
  MStatus status = parseThreads(value, threads);
  // Returning before the switch keeps a refused number out of all the options.
  if (!status) return status;
  switch (invocation.command) {
    case Command::Surface: invocation.surface.threads = threads; break;
    case Command::Occupancy: invocation.occupancy.threads = threads; break;
    case Command::Inside:
    case Command::Distance: invocation.query.threads = threads; break;
    // Stands for uniform, the one command left in the option's row. A further command given
    // --threads needs a case of its own, or its number would end up here without any error.
    default: invocation.uniform.threads = threads; break;
  }
  return status;
}

// A number in plain decimal notation: digits with an optional fraction and exponent, no sign
// (NaN, infinities and hexadecimal are refused as anything else is); none for any other text.
std::optional<double> plainNumber(std::string_view text) {
  // strtod needs a terminating zero, which a view into a longer list such as "0.01,0.05" does not
  // have at the end of its part.
  const std::string copy(text);
  // The first character must be a digit or a point because strtod would also accept leading spaces
  // and a sign. Hexadecimal starts with a digit, as in "0x10", so it is caught by its letters
  // instead. The cast is needed since isdigit is undefined for negative char values.
  if (copy.empty() || !(std::isdigit(static_cast<unsigned char>(copy[0])) || copy[0] == '.') ||
      copy.find_first_of("xXpPnN") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "0.5mm" stops at the first m, "1e" stops before the e, and "."
  // converts nothing, so all three are refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// A flag has no value to read; the unnamed parameter is there because all setters in the table
// share one signature.
MStatus setNormals(std::string_view, Invocation& invocation) {
  invocation.surface.set.normals = true;
  return MStatus::kSuccess;
}

// Splits the list at its commas and has all the numbers checked together. For "0.01,0.05" the
// first comma is at 4, so the part is "0.01" and the next start is 5; no further comma is found,
// the rest "0.05" is taken, and the values are 0.01 and 0.05.
MStatus setNearSurface(std::string_view value, Invocation& invocation) {
  std::vector<double> values;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    // Without a further comma the length computed here is far too large, and substr cuts it to the
    // end of the text. With a trailing comma, as in "0.01,", start equals the size, which substr
    // allows; the part is empty and counts as no number.
    const std::optional<double> sigma = plainNumber(value.substr(start, comma - start));
    // Refused with its message: a part that is no number is a sigma of none.
    values.push_back(sigma.value_or(-1.0));
    // Tested after the part is stored, so that the last part, or the only one, is kept.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Gets the numbers and also the text as typed, along with the place for the result.
  return checkSigmas(values, value, invocation.occupancy.set.sigmas);
}

// Zero is a valid padding, so text that is no number is passed on as -1, below the range of 0 to
// 10, and is refused by the same check as a number out of range.
MStatus setPadding(std::string_view value, Invocation& invocation) {
  return checkPadding(plainNumber(value).value_or(-1.0), value, invocation.occupancy.set.padding);
}

// Goes through a local so that the option is touched just when a valid share was given. The
// default depends on another option (0.5 with --near-surface, otherwise all points), so "not
// given" must remain visible until the whole command line is known.
MStatus setUniformShare(std::string_view value, Invocation& invocation) {
  double share = 0.0;
  MStatus status = checkUniformShare(plainNumber(value).value_or(-1.0), value, share);
  if (status) invocation.occupancy.set.uniformShare = share;
  return status;
}

MStatus setSdf(std::string_view, Invocation& invocation) {
  invocation.occupancy.set.sdf = true;
  return MStatus::kSuccess;
}

MStatus setCompress(std::string_view, Invocation& invocation) {
  invocation.occupancy.set.compress = true;
  return MStatus::kSuccess;
}

// The conditional yields the field itself, not a copy, and checkInside receives it as the place
// for the rule. Any command that is not a query lands in uniform's options.
MStatus setInside(std::string_view value, Invocation& invocation) {
  return checkInside(value, isQuery(invocation) ? invocation.query.inside : invocation.uniform.inside);
}

// Stored in the Invocation itself rather than in the fill options, because info takes -j too and
// has no use for the rest of those.
MStatus setJobs(std::string_view value, Invocation& invocation) {
  return parseJobs(value, invocation.jobs);
}

// Records the path alone. Whether the picture can be drawn turns out in the run, after the other
// files are written.
MStatus setPreview(std::string_view value, Invocation& invocation) {
  if (value.empty()) return MStatus(MStatus::kInvalidParameter, "the preview path is empty");
  fill(invocation).preview = std::string(value);
  return MStatus::kSuccess;
}

// Checked once the command line is read, when it is known to go with --preview.
MStatus setPreviewSize(std::string_view value, Invocation& invocation) {
  fill(invocation).previewSize = std::string(value);
  return MStatus::kSuccess;
}

// The parser gets the stored view as its target directly, with no local between them.
MStatus setView(std::string_view value, Invocation& invocation) {
  return parseView(value, fill(invocation).view);
}

// The parentheses around the conditional are needed: without them the assignment would belong to
// the last branch alone, and a query's flag would be read but never set.
MStatus setStats(std::string_view, Invocation& invocation) {
  (isQuery(invocation) ? invocation.query.stats : fill(invocation).stats) = true;
  return MStatus::kSuccess;
}

MStatus setQuiet(std::string_view, Invocation& invocation) {
  (isQuery(invocation) ? invocation.query.quiet : fill(invocation).quiet) = true;
  return MStatus::kSuccess;
}

// Needs no branch as the queries do not take --strict.
MStatus setStrict(std::string_view, Invocation& invocation) {
  fill(invocation).strict = true;
  return MStatus::kSuccess;
}

// Three places, as info keeps its flag outside both the fill and the query options. Just the
// chosen branch is evaluated, so fill() is not called for info or a query. That --stats was given
// as well is not noticed here.
MStatus setJson(std::string_view, Invocation& invocation) {
  (invocation.command == Command::Info ? invocation.infoJson
   : isQuery(invocation)                ? invocation.query.json
                                        : fill(invocation).json) = true;
  return MStatus::kSuccess;
}

// The point queries' own.
MStatus setLabels(std::string_view value, Invocation& invocation) {
  // The names must match exactly; "Bool" or an empty value is refused.
  if (value != "bool" && value != "uint8") {
    return MStatus(MStatus::kInvalidParameter,
                   "--labels must be bool or uint8, not '" + std::string(value) + "'");
  }
  // Assigns both outcomes instead of just setting the flag, so with --labels given twice the last
  // one counts: uint8 followed by bool ends as bool.
  invocation.query.uint8Labels = value == "uint8";
  return MStatus::kSuccess;
}

// Changes what is reported, not which point is nearest; --inside is stored separately and stays as
// it was given.
MStatus setUnsigned(std::string_view, Invocation& invocation) {
  invocation.query.unsignedDistance = true;
  return MStatus::kSuccess;
}

// The commands whose preview shows the mesh and the points. Voxel also draws its voxels and so has
// its own entries under --preview and --view.
constexpr unsigned kPointBits = kRayBit | kUniformBit;
constexpr char kPreviewOfPoints[] =
    "draw the mesh and the points in the host's viewport and save the\n"
    "picture as PNG (needs OpenGL; a preview that cannot be drawn or\n"
    "saved fails the run after its other files are written)";

// One row per option: name, alias or null, label for the help, commands that take it, arity,
// setter, and help texts by command. The order is the order in --help and in the manual. A command
// may be in the row's mask yet in none of its help masks; then --help leaves the option out for
// it. Continuation lines of a text carry no indent, as optionsHelp adds it, and a text must not
// end with a newline, which would print an extra blank line.
const Option kOptions[] = {
    {"-r", nullptr, "-r R, -r X,Y,Z", kVoxelBit, Arity::kJoinableValue, setResolution,
     {{kVoxelBit, "cells along x, y and z, each 1 to 32, z at least 2 (default: the\n"
                  "node's, 16)"}}},
    {"-n", nullptr, "-n COUNT", kFillBits | kPointSetBits, Arity::kJoinableValue, setCount,
     {{kFillBits, "number of points, 1 to 2147483647, also as 1e6, 10k, 2.5M\n"
                  "(default: the node's, 100)"},
      {kPointSetBits, "number of points, exactly, 1 to 2147483647, also as 1e6, 10k,\n"
                      "2.5M (default 100000)"}}},
    {"--density", nullptr, "--density D", kFillBits, Arity::kValue, setDensity,
     {{kFillBits, "COUNT from D points per unit of the mesh's volume instead"}}},
    {"-o", nullptr, "-o OUT", kFillBits | kPointSetBits | kQueryBits, Arity::kJoinableValue,
     setOutput,
     {{kFillBits | kSurfaceBit, "output file (default: points.ply); for many meshes a\n"
                                "directory or a name with {stem}"},
      {kOccupancyBit, "the .npz archive (default: points.npz); for many meshes a\n"
                      "directory or a name with {stem}"},
      {kInsideBit, "the labels, by OUT's extension: .npy (default labels.npy; also a\n"
                   "name without one) one per point, shape (N,), or .ply the points\n"
                   "(double x, y, z) each with a uchar property 'label'; '-' writes\n"
                   ".npy to standard output"},
      {kDistanceBit, "the answers, by OUT's extension: .npy (default distances.npy;\n"
                     "also a name without one) float64 of shape (N, 8), the columns\n"
                     "distance, nearest x, y, z, triangle, barycentric u, v, w (of the\n"
                     "triangle's corners in the mesh's order); or .ply (binary) each\n"
                     "point's double x, y, z with the properties distance, nearest_x,\n"
                     "nearest_y, nearest_z, uint triangle, bary_u, bary_v, bary_w; '-'\n"
                     "writes .npy to standard output. The triangle counts the mesh's\n"
                     "triangles as read (polygons split into fans, triangles without\n"
                     "area left out)"}}},
    {"--voxels", nullptr, "--voxels FILE", kVoxelBit, Arity::kValue, setVoxels,
     {{kVoxelBit, "also write the voxels, by FILE's extension: .ply, .xyz, .csv (or\n"
                  "none: PLY) the list's corners in order (minimum, maximum corner\n"
                  "of each voxel); .obj boxes of triangles; .npy a uint8 grid\n"
                  "X x Y x Z with its placement in FILE.json; .binvox (needs the\n"
                  "same count on every axis); .vdb an OpenVDB fog volume"}}},
    {"--format", nullptr, "--format F", kFillBits | kSurfaceBit, Arity::kValue, setFormat,
     {{kFillBits | kSurfaceBit, "binary (PLY, the default), ascii (PLY), xyz, csv or npy; without\n"
                  "it the format follows OUT's extension (.ply, .xyz, .csv, .npy;\n"
                  "binary PLY without one; any other is refused)"}}},
    {"--dtype", nullptr, "--dtype T", kFillBits | kSurfaceBit, Arity::kValue, setType,
     {{kFillBits | kSurfaceBit, "float64 (default) or float32, for .npy points"}}},
    {"--seed", nullptr, "--seed S", kFillBits | kPointSetBits, Arity::kValue, setSeed,
     {{kRayBit, "seed the random generators with S (0 to 4294967295) for a\n"
                "reproducible run (default: a fresh seed, shown by --stats)"},
      {kVoxelBit, "pin the clock the sampler seeds from to S (0 to 4294967295) for\n"
                  "a reproducible run (default: a fresh seed, shown by --stats)"},
      {kUniformBit, "the node's seed, 0 to 4294967295 (default: a fresh seed, shown by\n"
                    "--stats): the same seed gives the same points on any number of\n"
                    "threads"},
      {kPointSetBits, "the seed, 0 to 4294967295 (default: a fresh seed, shown by\n"
                      "--stats): the same seed gives the same points on any number of\n"
                      "threads"}}},
    {"--threads", nullptr, "--threads T", kUniformBit | kPointSetBits | kQueryBits,
     Arity::kValue, setThreads,
     {{kUniformBit | kPointSetBits, "threads to run on, 1 to 1024 (default: every core;\n"
                                    "with -j, for each mesh)"},
      {kQueryBits, "threads to run on, 1 to 1024 (default: every core)"}}},
    {"--inside", nullptr, "--inside RULE", kUniformBit | kQueryBits, Arity::kValue, setInside,
     {{kUniformBit, "what counts as inside: auto (default: parity on a closed mesh,\n"
                    "the integer winding number on overlapping or misoriented closed\n"
                    "shells, the generalized winding number on an open one), parity\n"
                    "(of the crossings, the mesh as given) or winding (the winding\n"
                    "number of the mesh's shells, oriented)"},
      {kQueryBits, "what counts as inside, as for uniform: auto (default: parity on a\n"
                   "closed mesh, the integer winding number on overlapping or\n"
                   "misoriented closed shells, the generalized winding number on an\n"
                   "open one), parity or winding; every point uniform makes under a\n"
                   "rule is inside by it"}}},
    {"--normals", nullptr, "--normals", kSurfaceBit, Arity::kFlag, setNormals,
     {{kSurfaceBit, "each point's triangle's unit normal too: PLY properties nx, ny,\n"
                    "nz; .xyz and .csv columns; .npy of shape (N, 6)"}}},
    {"--near-surface", nullptr, "--near-surface SIGMAS", kOccupancyBit, Arity::kValue,
     setNearSurface,
     {{kOccupancyBit, "also points near the surface: surface samples displaced by\n"
                      "Gaussian noise of each SIGMA (units of the box's diagonal, above\n"
                      "0 and at most 1; up to 16), the near-surface points split\n"
                      "evenly over them"}}},
    {"--uniform-share", nullptr, "--uniform-share F", kOccupancyBit, Arity::kValue,
     setUniformShare,
     {{kOccupancyBit, "the share of COUNT drawn uniformly in the cube, 0 to 1 (default\n"
                      "0.5 with --near-surface; all of them without it)"}}},
    {"--padding", nullptr, "--padding P", kOccupancyBit, Arity::kValue, setPadding,
     {{kOccupancyBit, "the cube the uniform points fill has side 1 + P in units of the\n"
                      "box's longest side, about its centre (0 to 10, default 0.1)"}}},
    {"--sdf", nullptr, "--sdf", kOccupancyBit, Arity::kFlag, setSdf,
     {{kOccupancyBit, "also each point's signed distance to the surface (key 'sdf',\n"
                      "negative inside, in the points' normalised units)"}}},
    {"--compress", nullptr, "--compress", kOccupancyBit, Arity::kFlag, setCompress,
     {{kOccupancyBit, "deflate the archive's members, as np.savez_compressed does\n"
                      "(default: stored, as np.savez)"}}},
    {"--stats", nullptr, "--stats", kFillBits | kPointSetBits | kQueryBits, Arity::kFlag,
     setStats,
     {{kRayBit, "print the time of each phase and the counts (instead of the line\n"
                "that says what was written)"},
      {kVoxelBit, "print the time of each phase, the counts and the voxelizer\n"
                  "(instead of the line that says what was written)"},
      {kUniformBit | kPointSetBits, "print the time of each phase, the threads and the counts\n"
                                    "(instead of the line that says what was written)"},
      {kQueryBits, "print the time of each phase, the counts and the inside rule\n"
                   "(instead of the line that says what was written)"}}},
    {"--quiet", "-q", "-q, --quiet", kFillBits | kPointSetBits | kQueryBits, Arity::kFlag,
     setQuiet,
     {{kFillBits | kPointSetBits | kQueryBits, "print no warnings, no progress and no line of\n"
                                               "what was written; errors still print"}}},
    {"--strict", nullptr, "--strict", kFillBits | kPointSetBits, Arity::kFlag, setStrict,
     {{kFillBits | kPointSetBits, "refuse a mesh that is not closed, not manifold or cuts through\n"
                  "itself (else such a mesh gets a warning and is filled)"}}},
    {"--preview", nullptr, "--preview PNG", kFillBits, Arity::kValue, setPreview,
     {{kPointBits, kPreviewOfPoints},
      {kVoxelBit, "draw the mesh, the voxels and the points in the host's viewport\n"
                  "and save the picture as PNG (needs OpenGL; a preview that cannot\n"
                  "be drawn or saved fails the run after its other files are written)"}}},
    {"--size", nullptr, "--size WxH", kFillBits, Arity::kValue, setPreviewSize,
     {{kFillBits, "the picture's size, 16 to 8192 a side (default 800x600)"}}},
    {"--view", nullptr, "--view AZ,EL", kFillBits, Arity::kValue, setView,
     {{kPointBits, "the picture's view from azimuth AZ about the y axis and elevation\n"
                   "EL, in degrees (default 30,25)"},
      {kVoxelBit, "the picture's view from azimuth AZ about the y axis and\n"
                  "elevation EL, in degrees (default 30,25)"}}},
    {"--json", nullptr, "--json", kAllBits | kQueryBits, Arity::kFlag, setJson,
     {{kFillBits | kPointSetBits, "print the run's report as one JSON object (on stderr when OUT\n"
                  "is '-'): mesh, command, ok (and error), seed, phases_ms (the\n"
                  "times --stats prints), triangles, asked, made and written, the\n"
                  "command's own figures, outputs (the files written) and warnings;\n"
                  "not with --stats"},
      {kQueryBits, "print the run's report as one JSON object (on stderr when OUT is\n"
                   "'-'): mesh, command, ok (and error), phases_ms, triangles,\n"
                   "points, inside (the count labelled inside), inside_rule,\n"
                   "outputs and warnings; not with --stats"}}},
    {"-j", "--jobs", "-j N", kAllBits, Arity::kJoinableValue, setJobs,
     {{kFillBits | kPointSetBits, "run N meshes at once, 1 to 1024 (default 1)"}}},
    // inside and distance.
    {"--labels", nullptr, "--labels T", kInsideBit, Arity::kValue, setLabels,
     {{kInsideBit, "bool (default) or uint8: the .npy labels' type"}}},
    {"--unsigned", nullptr, "--unsigned", kDistanceBit, Arity::kFlag, setUnsigned,
     {{kDistanceBit, "distances without sign (default: negative inside, by the rule\n"
                     "of --inside)"}}},
};

}  // namespace

// A view of the static table, valid for the whole run. The manual walks it for its OPTIONS
// section, where each option appears once with the names of its commands.
std::span<const Option> optionTable() { return kOptions; }

// Maps a command to its single bit in the masks of the table. A command without a case gives 0,
// which matches no mask, so its options help comes out empty.
unsigned commandBit(Command command) {
  switch (command) {
    case Command::Ray: return kRayBit;
    case Command::Voxel: return kVoxelBit;
    case Command::Uniform: return kUniformBit;
    case Command::Info: return kInfoBit;
    case Command::Inside: return kInsideBit;
    case Command::Distance: return kDistanceBit;
    case Command::Surface: return kSurfaceBit;
    case Command::Occupancy: return kOccupancyBit;
    default: return 0;
  }
}

// Lays the options out in two columns. With column 16, "  -n COUNT" takes 10 characters and gets 6
// spaces, so its text starts at 16; every further line of that text is indented by 16 spaces. The
// result ends with a newline unless no option matched, in which case it is empty.
std::string optionsHelp(Command command, std::size_t column) {
  const unsigned bit = commandBit(command);
  const std::string indent(column, ' ');
  std::string text;
  for (const Option& option : kOptions) {
    // The first entry whose mask holds the command's bit is taken and later ones are passed over,
    // so if two masks in a row overlap, their order decides.
    const char* help = nullptr;
    for (const OptionHelp& entry : option.help)
      if (!help && (entry.commands & bit)) help = entry.text;
    // Skips options of other commands, and those the command takes but has no text for.
    if (!help) continue;
    const std::string label = std::string("  ") + option.label;
    // A label that reaches the column or passes it still gets one space, and its text then starts
    // further right. The comparison comes first because the sizes are unsigned: the plain
    // difference would wrap round to a huge count of spaces.
    text += label + std::string(column > label.size() ? column - label.size() : 1, ' ');
    for (std::string_view rest = help;;) {
      const std::size_t end = rest.find('\n');
      text += std::string(rest.substr(0, end)) + '\n';
      // On the last line `end` is npos; leaving here avoids removing a newline that does not exist
      // and adding an indent with no text after it.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      // Added just when another line follows; the first line needs none because the padded label
      // already stands before it.
      text += indent;
    }
  }
  return text;
}

}  // namespace meshfill
