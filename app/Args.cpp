#include "Args.h"

#include "MeshBatch.h"
#include "Writers.h"
#include "io/Npy.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

namespace meshfill {
namespace {

MStatus usageError(const std::string& message, std::string_view topic) {
  const std::string help =
      topic.empty() ? "meshfill --help" : "meshfill " + std::string(topic) + " --help";
  return MStatus(MStatus::kInvalidParameter, message + " (see '" + help + "')");
}

// Plain decimal digits, at most `limit`. No sign, point, exponent or spaces.
bool parseWhole(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value <= limit;
}

// Splits "--name=value" into its parts; other arguments are left whole.
std::pair<std::string_view, std::optional<std::string_view>> splitLong(std::string_view arg) {
  if (arg.starts_with("--")) {
    const std::size_t eq = arg.find('=');
    if (eq != std::string_view::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

}  // namespace

MStatus parseCount(std::string_view text, int& count) {
  // Digits, an optional fraction, then an exponent or a suffix: the value is the digits as a
  // whole number times 10^(exponent - fraction digits), which must come out whole.
  const auto refused = [&] { return countRefused(text); };
  std::size_t at = 0;
  std::string digits;
  int fraction = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') digits += text[at++];
  if (digits.empty()) return refused();
  if (at < text.size() && text[at] == '.') {
    ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fraction)
      digits += text[at];
    if (fraction == 0) return refused();
  }
  int exponent = 0;
  if (at < text.size()) {
    const char c = text[at++];
    if (c == 'e' || c == 'E') {
      std::uint64_t e = 0;
      if (!parseWhole(text.substr(at), 99, e)) return refused();
      exponent = static_cast<int>(e);
      at = text.size();
    } else if (c == 'k' || c == 'K') {
      exponent = 3;
    } else if (c == 'M') {
      exponent = 6;
    } else if (c == 'G') {
      exponent = 9;
    } else {
      return refused();
    }
  }
  if (at != text.size()) return refused();
  // Fraction digits beyond the exponent must be zeros; the rest of the exponent multiplies.
  int scale = exponent - fraction;
  while (scale < 0) {
    if (digits.back() != '0') return refused();
    digits.pop_back();
    ++scale;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return refused();  // zero
  digits = digits.substr(first);
  if (digits.size() + static_cast<std::size_t>(scale) > 10) return refused();
  digits.append(static_cast<std::size_t>(scale), '0');
  std::uint64_t value = 0;
  if (!parseWhole(digits, static_cast<std::uint64_t>(std::numeric_limits<int>::max()), value))
    return refused();
  count = static_cast<int>(value);
  return MStatus::kSuccess;
}

MStatus parseDensity(std::string_view text, double& density) {
  // Plain decimal notation: digits with an optional fraction and exponent, no sign.
  const std::string copy(text);
  char* end = nullptr;
  const double value = copy.empty() || !(std::isdigit(static_cast<unsigned char>(copy[0])) ||
                                         copy[0] == '.')
                           ? 0.0
                           : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || copy.find_first_of("xXpPnN") != std::string::npos)
    return densityRefused(text);
  return checkDensity(value, text, density);
}

MStatus parseSeed(std::string_view text, std::uint32_t& seed) {
  std::uint64_t value = 0;
  if (!parseWhole(text, std::numeric_limits<std::int64_t>::max(), value)) return seedRefused(text);
  return checkSeed(static_cast<std::int64_t>(value), text, seed);
}

namespace {

// A whole number from 1 to `limit` in plain decimal digits; the refusal is `what` followed by
// the range and the text.
MStatus parseOneTo(std::string_view text, int limit, const std::string& what, int& number) {
  std::uint64_t value = 0;
  if (!parseWhole(text, static_cast<std::uint64_t>(limit), value) || value == 0) {
    return MStatus(MStatus::kInvalidParameter, what + " a whole number from 1 to " +
                                                   std::to_string(limit) + ", not '" +
                                                   std::string(text) + "'");
  }
  number = static_cast<int>(value);
  return MStatus::kSuccess;
}

}  // namespace

MStatus parseThreads(std::string_view text, int& threads) {
  std::uint64_t value = 0;
  if (!parseWhole(text, std::numeric_limits<std::int64_t>::max(), value))
    return threadsRefused(text);
  return checkThreads(static_cast<std::int64_t>(value), text, threads);
}

MStatus parseJobs(std::string_view text, int& jobs) {
  return parseOneTo(text, kMaxJobs, "-j takes the number of meshes to run at once,", jobs);
}

FillOptions* fillOptions(Invocation& invocation) {
  switch (invocation.command) {
    case Command::Ray: return &invocation.ray;
    case Command::Voxel: return &invocation.voxel;
    case Command::Uniform: return &invocation.uniform;
    default: return nullptr;
  }
}

const FillOptions* fillOptions(const Invocation& invocation) {
  return fillOptions(const_cast<Invocation&>(invocation));
}

MStatus parseResolution(std::string_view text, std::array<int, 3>& resolution) {
  std::array<int, 3> parts{};
  std::size_t count = 0;
  bool good = true;
  for (std::size_t start = 0; good;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(start, comma - start);
    std::uint64_t value = 0;
    good = count < parts.size() &&
           parseWhole(part, static_cast<std::uint64_t>(kMaxResolution), value) &&
           value >= static_cast<std::uint64_t>(kMinResolution);
    if (good) parts[count++] = static_cast<int>(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!good || (count != 1 && count != 3)) return resolutionRefused(text);
  resolution = count == 1 ? std::array<int, 3>{parts[0], parts[0], parts[0]} : parts;
  return MStatus::kSuccess;
}

MStatus parsePreviewSize(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  std::uint64_t w = 0, h = 0;
  const auto side = [](std::string_view part, std::uint64_t& value) {
    return parseWhole(part, static_cast<std::uint64_t>(kMaxPreviewSide), value) &&
           value >= static_cast<std::uint64_t>(kMinPreviewSide);
  };
  if (x == std::string_view::npos || !side(text.substr(0, x), w) || !side(text.substr(x + 1), h)) {
    return MStatus(MStatus::kInvalidParameter,
                   "the preview size must be WxH, whole numbers from " +
                       std::to_string(kMinPreviewSide) + " to " +
                       std::to_string(kMaxPreviewSide) + ", not '" + std::string(text) + "'");
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return MStatus::kSuccess;
}

MStatus parseView(std::string_view text, std::array<double, 2>& view) {
  const std::size_t comma = text.find(',');
  double parts[2] = {0.0, 0.0};
  bool good = comma != std::string_view::npos;
  for (int i = 0; good && i < 2; ++i) {
    const std::string_view part = i == 0 ? text.substr(0, comma) : text.substr(comma + 1);
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    good = !part.empty() && error == std::errc() && end == part.data() + part.size() &&
           std::isfinite(parts[i]);
  }
  if (!good || std::abs(parts[1]) > 89.0) {
    return MStatus(MStatus::kInvalidParameter,
                   "the view must be AZ,EL in degrees, the elevation from -89 to 89, not '" +
                       std::string(text) + "'");
  }
  view = {parts[0], parts[1]};
  return MStatus::kSuccess;
}

MStatus parseArguments(std::span<const std::string_view> args, Invocation& invocation) {
  invocation = Invocation{};
  if (args.empty()) return usageError("no command given", "");

  const std::string_view first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    invocation.command = Command::Help;
    if (first == "help" && args.size() > 1) {
      if (args[1] != "ray" && args[1] != "voxel" && args[1] != "uniform" && args[1] != "info")
        return usageError("no help for '" + std::string(args[1]) + "'", "");
      invocation.helpTopic = args[1];
      if (args.size() > 2)
        return usageError("unexpected argument '" + std::string(args[2]) + "'", "");
    } else if (args.size() > 1) {
      return usageError("unexpected argument '" + std::string(args[1]) + "'", "");
    }
    return MStatus::kSuccess;
  }
  if (first == "--version") {
    if (args.size() > 1)
      return usageError("unexpected argument '" + std::string(args[1]) + "'", "");
    invocation.command = Command::Version;
    return MStatus::kSuccess;
  }
  if (first != "ray" && first != "voxel" && first != "uniform" && first != "info") {
    if (first.starts_with("-"))
      return usageError("unknown option '" + std::string(first) + "'", "");
    return usageError("unknown command '" + std::string(first) + "'", "");
  }

  const std::string topic(first);
  const bool isRay = first == "ray";
  const bool isVoxel = first == "voxel";
  const bool isUniform = first == "uniform";
  const bool fills = isRay || isVoxel || isUniform;
  invocation.command = isRay       ? Command::Ray
                       : isVoxel   ? Command::Voxel
                       : isUniform ? Command::Uniform
                                   : Command::Info;
  FillOptions& fill = isVoxel     ? static_cast<FillOptions&>(invocation.voxel)
                      : isUniform ? static_cast<FillOptions&>(invocation.uniform)
                                  : invocation.ray;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      invocation.meshes.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      invocation = Invocation{};
      invocation.command = Command::Help;
      invocation.helpTopic = topic;
      return MStatus::kSuccess;
    }

    auto [name, attached] = splitLong(arg);
    // Short options with a value also take it joined: -n100, -oout.ply, -r8, -j4.
    if (!attached &&
        (name.starts_with("-n") || name.starts_with("-o") || name.starts_with("-r") ||
         name.starts_with("-j")) &&
        name.size() > 2 && name[1] != '-') {
      attached = name.substr(2);
      name = name.substr(0, 2);
    }
    const bool takesValue =
        (fills && (name == "-n" || name == "-o" || name == "--seed" || name == "--format" ||
                   name == "--preview" || name == "--size" || name == "--view" ||
                   name == "--density" || name == "--dtype")) ||
        (isVoxel && (name == "-r" || name == "--voxels")) ||
        (isUniform && name == "--threads") || name == "-j" || name == "--jobs";
    const bool isFlag =
        (fills && (name == "--stats" || name == "--strict" || name == "--quiet" || name == "-q")) ||
        name == "--json";
    if (!takesValue && !isFlag)
      return usageError("unknown option '" + std::string(arg) + "'", topic);
    if (isFlag) {
      if (attached)
        return usageError("option '" + std::string(name) + "' takes no value", topic);
      if (name == "--stats") fill.stats = true;
      if (name == "--strict") fill.strict = true;
      if (name == "--quiet" || name == "-q") fill.quiet = true;
      if (name == "--json") (fills ? fill.json : invocation.infoJson) = true;
      continue;
    }

    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usageError("option '" + std::string(name) + "' needs a value", topic);
    }
    if (name == "-n") {
      int count = 0;
      MStatus status = parseCount(value, count);
      if (!status) return usageError(status.errorString().str(), topic);
      fill.count = count;
    } else if (name == "--density") {
      double density = 0.0;
      MStatus status = parseDensity(value, density);
      if (!status) return usageError(status.errorString().str(), topic);
      fill.density = density;
    } else if (name == "--dtype") {
      const auto type = pointTypeFromName(value);
      if (!type) {
        return usageError("the point type must be float64 or float32, not '" +
                              std::string(value) + "'",
                          topic);
      }
      fill.dtype = *type;
    } else if (name == "-o") {
      if (value.empty()) return usageError("the output path is empty", topic);
      fill.output = value;
    } else if (name == "--seed") {
      std::uint32_t seed = 0;
      MStatus status = parseSeed(value, seed);
      if (!status) return usageError(status.errorString().str(), topic);
      fill.seed = seed;
    } else if (name == "-r") {
      std::array<int, 3> resolution{};
      MStatus status = parseResolution(value, resolution);
      if (!status) return usageError(status.errorString().str(), topic);
      invocation.voxel.resolution = resolution;
    } else if (name == "-j" || name == "--jobs") {
      MStatus status = parseJobs(value, invocation.jobs);
      if (!status) return usageError(status.errorString().str(), topic);
    } else if (name == "--threads") {
      int threads = 0;
      MStatus status = parseThreads(value, threads);
      if (!status) return usageError(status.errorString().str(), topic);
      invocation.uniform.threads = threads;
    } else if (name == "--preview") {
      if (value.empty()) return usageError("the preview path is empty", topic);
      fill.preview = std::string(value);
    } else if (name == "--size") {
      fill.previewSize = std::string(value);
    } else if (name == "--view") {
      MStatus status = parseView(value, fill.view);
      if (!status) return usageError(status.errorString().str(), topic);
    } else if (name == "--voxels") {
      if (value.empty()) return usageError("the voxel file path is empty", topic);
      invocation.voxel.voxels = std::string(value);
    } else {
      const auto format = pointFormatFromName(value);
      if (!format) {
        return usageError("the format must be binary, ascii, xyz, csv or npy, not '" +
                              std::string(value) + "'",
                          topic);
      }
      fill.format = format;
    }
  }
  if (invocation.meshes.empty()) return usageError("missing MESH", topic);
  invocation.mesh = invocation.meshes.front();
  if (!fills) return MStatus::kSuccess;
  if (fill.json && fill.stats)
    return usageError("--json holds what --stats prints; give one", topic);
  if (fill.previewSize && !fill.preview)
    return usageError("option '--size' needs --preview", topic);
  if (fill.view != std::array<double, 2>{kDefaultViewAzimuth, kDefaultViewElevation} &&
      !fill.preview)
    return usageError("option '--view' needs --preview", topic);
  if (fill.count && fill.density)
    return usageError("-n and --density both give the count; give one", topic);
  if (fill.previewSize) {
    int width = 0, height = 0;
    MStatus status = parsePreviewSize(*fill.previewSize, width, height);
    if (!status) return usageError(status.errorString().str(), topic);
  }

  // Outputs named once for many meshes, a directory or a {stem} name, are held from here on
  // as templates; the checks below look at the file a mesh named "stem" would get.
  const struct {
    const char* what;
    const char* option;
    std::string* name;
    const char* extension;
  } named[] = {
      {"a points file", "-o", &fill.output,
       fill.format ? pointFormatExtension(*fill.format) : "ply"},
      {"a voxel file", "--voxels", invocation.voxel.voxels ? &*invocation.voxel.voxels : nullptr,
       "ply"},
      {"a preview", "--preview", fill.preview ? &*fill.preview : nullptr, "png"}};
  for (const auto& output : named) {
    if (!output.name) continue;
    if (MStatus status = checkOutputBraces(*output.name, output.option); !status)
      return usageError(status.errorString().str(), topic);
    *output.name = outputTemplate(*output.name, output.extension);
    if (invocation.meshes.size() > 1 && !isStemTemplate(*output.name)) {
      return usageError(std::to_string(invocation.meshes.size()) + " meshes need " +
                            output.what + " each, and " + output.option + " '" + *output.name +
                            "' names one: give a directory (DIR/) or a name with {stem} "
                            "(DIR/{stem}." + output.extension + ")",
                        topic);
    }
  }
  const auto example = [](const std::string& name) { return expandTemplate(name, "stem"); };

  // Two outputs that lead to one file (through links or other spellings of its directory)
  // would leave only the last one written.
  struct Output {
    const char* what;
    const std::optional<std::string>* path;
  };
  const std::optional<std::string> points = fill.output;
  // A grid in .npy brings its placement file.
  std::optional<std::string> placement;
  if (const auto& voxels = invocation.voxel.voxels; voxels && lowerExtension(*voxels) == "npy")
    placement = io::npyGridSidePath(*voxels);
  const Output outputs[] = {{"the points", &points},
                            {"the voxel list", &invocation.voxel.voxels},
                            {"the preview", &fill.preview},
                            {"the voxel grid's placement", &placement}};
  for (std::size_t a = 0; a < std::size(outputs); ++a) {
    for (std::size_t b = a + 1; b < std::size(outputs); ++b) {
      const auto& one = *outputs[a].path;
      const auto& other = *outputs[b].path;
      if (one && other && sameOutputFile(example(*one), example(*other))) {
        return usageError(std::string(outputs[a].what) + " and " + outputs[b].what +
                              " cannot both go to '" + *other + "'",
                          topic);
      }
    }
  }
  // Each output in a format this program writes: by its extension, or by --format for the
  // points.
  const std::optional<PointFormat> pointFormat =
      fill.format ? fill.format : pointFormatForPath(example(fill.output));
  if (!pointFormat) {
    return usageError("the points cannot be written as '." + lowerExtension(example(fill.output)) +
                          "' ('" + fill.output + "'): name a file ending in " +
                          kPointExtensions + ", or give --format",
                      topic);
  }
  if (fill.dtype != PointType::kFloat64 && *pointFormat != PointFormat::Npy) {
    return usageError("--dtype is for .npy points; '" + fill.output + "' is written as " +
                          pointFormatName(*pointFormat),
                      topic);
  }
  if (fill.preview && !isPreviewPath(example(*fill.preview))) {
    return usageError("the preview is a PNG picture; '" + *fill.preview +
                          "' ends in '." + lowerExtension(example(*fill.preview)) + "', not '.png'",
                      topic);
  }
  if (isVoxel && invocation.voxel.voxels) {
    const std::string& voxels = *invocation.voxel.voxels;
    const std::optional<VoxelFileKind> kind = voxelFormatForPath(example(voxels));
    if (!kind) {
      return usageError("the voxel list cannot be written as '." + lowerExtension(example(voxels)) +
                            "' ('" + voxels + "'): name a file ending in " + kVoxelExtensions,
                        topic);
    }
    const auto& r = invocation.voxel.resolution;
    if (kind->format == VoxelFormat::kBinvox && r && ((*r)[0] != (*r)[1] || (*r)[1] != (*r)[2])) {
      return usageError("binvox holds a cube of voxels, the same count on every axis; -r " +
                            std::to_string((*r)[0]) + "," + std::to_string((*r)[1]) + "," +
                            std::to_string((*r)[2]) + " differs ('" + voxels + "')",
                        topic);
    }
  }
  // One slice along z tests only the box's floor, which no closed mesh has inside it: the
  // list would be empty, and with it the points.
  if (isVoxel && invocation.voxel.resolution && (*invocation.voxel.resolution)[2] == 1) {
    return usageError("-r with 1 cell along z gives no voxel (the pass tests the levels above "
                      "the box's floor, nz - 1 of them): give z 2 or more",
                      topic);
  }

  return MStatus::kSuccess;
}

namespace {

// What the fill commands say of --json and -j, and of many meshes.
// The options' text starts at `column` (the command's other options line up so).
std::string fillReportOptions(std::size_t column) {
  const std::string pad(column - 2, ' ');
  const auto option = [&](std::string name, std::vector<const char*> lines) {
    std::string text = "  " + name + std::string(column - 2 - name.size(), ' ') + lines[0] + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) text += "  " + pad + lines[i] + "\n";
    return text;
  };
  return option("--json", {"print the run's report as one JSON object (on stderr when OUT",
                           "is '-'): mesh, command, ok (and error), seed, phases_ms (the",
                           "times --stats prints), triangles, asked, made and written, the",
                           "command's own figures, outputs (the files written) and warnings;",
                           "not with --stats"}) +
         option("-j N", {"run N meshes at once, 1 to 1024 (default 1)"});
}
constexpr const char* kFillManyHelp =
    "Many meshes: give MESH more than once, and name each output once for all of them,\n"
    "as a directory or with {stem}, the mesh's file name without its extension (and a\n"
    ".gz before it), the only placeholder:\n"
    "  -o out/            out/STEM.ply (by --format: .xyz, .csv, .npy); out/ is made if it\n"
    "                     does not exist (its parent must), as is the directory of a name\n"
    "                     with {stem}; a directory that exists may be named without '/'\n"
    "  -o 'out/{stem}.xyz'  the name with the stem of each mesh\n"
    "--voxels and --preview take the same forms (a directory gives STEM.ply and STEM.png).\n"
    "Two outputs that would go to one file (meshes of one stem), an output that would\n"
    "replace a mesh, and -o - are refused before any work. Each mesh runs in a process of\n"
    "its own; its output is printed whole, in the order of the meshes, its --stats lines\n"
    "after a line 'mesh: MESH', its messages as 'meshfill: MESH: ...'. A mesh that fails\n"
    "does not stop the others. Without --seed each mesh gets a fresh seed; with --seed S\n"
    "and many meshes, a mesh's seed is the first 4 bytes (little-endian) of SHA-256 of\n"
    "'S:NAME', NAME its file name without the directory: the same files on a rerun, on any\n"
    "-j and whichever other meshes are listed (the Python package's seed_for). --stats\n"
    "and --json show each mesh's seed. --json prints one JSON object per mesh, a line each.\n"
    "The exit status is 0 when every mesh succeeded, 1 when any failed.\n"
    "\n"
    "examples:\n"
    "  meshfill ray a.obj b.stl c.ply -n 10k -o out/ --seed 7 -j 3\n"
    "  meshfill voxel *.obj -r 24 -o 'pts/{stem}.npy' --voxels 'vox/{stem}.binvox' --json\n";

// The count and output options of the point commands (ray, uniform), as their help lists them.
constexpr char kPointOptionsHelp[] =
    "  -n COUNT      number of points, 1 to 2147483647, also as 1e6, 10k, 2.5M\n"
    "                (default: the node's, 100)\n"
    "  --density D   COUNT from D points per unit of the mesh's volume instead\n"
    "  -o OUT        output file (default: points.ply); for many meshes a directory\n"
    "                or a name with {stem}\n"
    "  --format F    binary (PLY, the default), ascii (PLY), xyz, csv or npy; without\n"
    "                it the format follows OUT's extension (.ply, .xyz, .csv, .npy;\n"
    "                binary PLY without one; any other is refused)\n"
    "  --dtype T     float64 (default) or float32, for .npy points\n";

}  // namespace

std::string helpText(std::string_view topic) {
  const std::string options = fillReportOptions(topic == "voxel" ? 18 : 16);
  const std::string many = std::string("\n") + kFillManyHelp;
  if (topic == "ray") {
    return "usage: meshfill ray MESH... [-n COUNT | --density D] [-o OUT] [--seed S]\n"
           "                    [--stats | --json] [--quiet] [--format F] [--dtype T]\n"
           "                    [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]\n"
           "\n"
           "Fills the inside of the closed mesh MESH with random points cast along random\n"
           "chords by the RayFiller node, and writes the first COUNT of them to OUT.\n"
           "\n" +
           std::string(kPointOptionsHelp) +
           "  --seed S      seed the random generators with S (0 to 4294967295) for a\n"
           "                reproducible run (default: a fresh seed, shown by --stats)\n"
           "  --stats       print the time of each phase and the counts (instead of the line\n"
           "                that says what was written)\n"
           "  -q, --quiet   print no warnings, no progress and no line of what was written;\n"
           "                errors still print\n"
           "  --strict      refuse a mesh that is not closed, not manifold or cuts through\n"
           "                itself (else such a mesh gets a warning and is filled)\n"
           "  --preview PNG draw the mesh and the points in the host's viewport and save the\n"
           "                picture as PNG (needs OpenGL; a preview that cannot be drawn or\n"
           "                saved fails the run after its other files are written)\n"
           "  --size WxH    the picture's size, 16 to 8192 a side (default 800x600)\n"
           "  --view AZ,EL  the picture's view from azimuth AZ about the y axis and elevation\n"
           "                EL, in degrees (default 30,25)\n"
           + options + many +
           "\n"
           "MESH is read with Assimp (OBJ, PLY, STL, OFF, glTF, ...), gzipped when its name\n"
           "ends in .gz (knot.obj.gz). A mesh that is not closed gets a warning. On a\n"
           "terminal a run longer than a second shows its progress (points made of asked,\n"
           "rate, time left) on standard error; a finished run says there what it wrote.\n"
           "Exit status: 0 done, 1 failure (also when fewer than COUNT points were found;\n"
           "those are written), 2 usage error (before any work).\n";
  }
  if (topic == "voxel") {
    return "usage: meshfill voxel MESH... [-r R | -r X,Y,Z] [-n COUNT | --density D] [-o OUT]\n"
           "                      [--voxels FILE] [--seed S] [--stats | --json] [--quiet]\n"
           "                      [--format F] [--dtype T]\n"
           "                      [--preview PNG [--size WxH] [--view AZ,EL]] [-j N]\n"
           "\n"
           "Voxelizes the closed mesh MESH on a grid over its bounding box with the VoxelFiller\n"
           "node (on the GPU; on the CPU without OpenGL), scatters COUNT random points over the\n"
           "solid voxels and writes them to OUT.\n"
           "\n"
           "  -r R, -r X,Y,Z  cells along x, y and z, each 1 to 32, z at least 2 (default: the\n"
           "                  node's, 16)\n"
           "  -n COUNT        number of points, 1 to 2147483647, also as 1e6, 10k, 2.5M\n"
           "                  (default: the node's, 100)\n"
           "  --density D     COUNT from D points per unit of the mesh's volume instead\n"
           "  -o OUT          output file (default: points.ply); for many meshes a directory\n"
           "                  or a name with {stem}\n"
           "  --voxels FILE   also write the voxels, by FILE's extension: .ply, .xyz, .csv (or\n"
           "                  none: PLY) the list's corners in order (minimum, maximum corner\n"
           "                  of each voxel); .obj boxes of triangles; .npy a uint8 grid\n"
           "                  X x Y x Z with its placement in FILE.json; .binvox (needs the\n"
           "                  same count on every axis); .vdb an OpenVDB fog volume\n"
           "  --format F      binary (PLY, the default), ascii (PLY), xyz, csv or npy; without\n"
           "                  it the format follows OUT's extension (.ply, .xyz, .csv, .npy;\n"
           "                  binary PLY without one; any other is refused)\n"
           "  --dtype T       float64 (default) or float32, for .npy points\n"
           "  --seed S        pin the clock the sampler seeds from to S (0 to 4294967295) for\n"
           "                  a reproducible run (default: a fresh seed, shown by --stats)\n"
           "  --stats         print the time of each phase, the counts and the voxelizer\n"
           "                  (instead of the line that says what was written)\n"
           "  -q, --quiet     print no warnings, no progress and no line of what was written;\n"
           "                  errors still print\n"
           "  --strict        refuse a mesh that is not closed, not manifold or cuts through\n"
           "                  itself (else such a mesh gets a warning and is filled)\n"
           "  --preview PNG   draw the mesh, the voxels and the points in the host's viewport\n"
           "                  and save the picture as PNG (needs OpenGL; a preview that cannot\n"
           "                  be drawn or saved fails the run after its other files are written)\n"
           "  --size WxH      the picture's size, 16 to 8192 a side (default 800x600)\n"
           "  --view AZ,EL    the picture's view from azimuth AZ about the y axis and\n"
           "                  elevation EL, in degrees (default 30,25)\n"
           + options + many +
           "\n"
           "MESH is read with Assimp (OBJ, PLY, STL, OFF, glTF, ...), gzipped when its name\n"
           "ends in .gz (knot.obj.gz). A mesh that is not closed gets a warning. On a\n"
           "terminal a run longer than a second shows its progress (points made of asked,\n"
           "rate, time left) on standard error; a finished run says there what it wrote.\n"
           "Exit status: 0 done, 1 failure (also when no voxel is solid, so no point could\n"
           "be made; the empty files are written), 2 usage error.\n";
  }
  if (topic == "uniform") {
    return "usage: meshfill uniform MESH... [-n COUNT | --density D] [-o OUT] [--seed S]\n"
           "                        [--threads T] [--stats | --json] [--quiet] [--format F]\n"
           "                        [--dtype T] [--preview PNG [--size WxH] [--view AZ,EL]]\n"
           "                        [-j N]\n"
           "\n"
           "Fills the inside of the mesh MESH with exactly COUNT random points, independent and\n"
           "uniform over its volume, with the UniformFiller node, and writes them to OUT.\n"
           "\n" +
           std::string(kPointOptionsHelp) +
           "  --seed S      the node's seed, 0 to 4294967295 (default: a fresh seed, shown by\n"
           "                --stats): the same seed gives the same points on any number of\n"
           "                threads\n"
           "  --threads T   threads to run on, 1 to 1024 (default: every core; with -j, for\n"
           "                each mesh)\n"
           "  --stats       print the time of each phase, the threads and the counts (instead\n"
           "                of the line that says what was written)\n"
           "  -q, --quiet   print no warnings, no progress and no line of what was written;\n"
           "                errors still print\n"
           "  --strict      refuse a mesh that is not closed, not manifold or cuts through\n"
           "                itself (else such a mesh gets a warning and is filled)\n"
           "  --preview PNG draw the mesh and the points in the host's viewport and save the\n"
           "                picture as PNG (needs OpenGL; a preview that cannot be drawn or\n"
           "                saved fails the run after its other files are written)\n"
           "  --size WxH    the picture's size, 16 to 8192 a side (default 800x600)\n"
           "  --view AZ,EL  the picture's view from azimuth AZ about the y axis and elevation\n"
           "                EL, in degrees (default 30,25)\n"
           + options + many +
           "\n"
           "MESH is read with Assimp (OBJ, PLY, STL, OFF, glTF, ...), gzipped when its name\n"
           "ends in .gz (knot.obj.gz). A mesh that is not closed gets a warning and is\n"
           "filled by the parity of crossings of vertical lines. On a terminal a run longer\n"
           "than a second shows its progress (points made of asked, rate, time left) on\n"
           "standard error; a finished run says there what it wrote. Exit status: 0 done, 1\n"
           "failure (also when the mesh encloses no volume, so no point could be made; the\n"
           "empty file is written), 2 usage error.\n";
  }
  if (topic == "info") {
    return "usage: meshfill info MESH... [--json] [-j N]\n"
           "\n"
           "Prints the mesh's vertex and triangle counts, its bounds, its open and non-manifold\n"
           "edges, whether it is closed, its shells, its signed volume (negative: wound inside\n"
           "out), the pairs of triangles that cut through each other (and how many of them\n"
           "join different shells: overlapping shells, whose overlap the fillers leave empty),\n"
           "and the share of random chords across it that cross its surface an odd number of\n"
           "times (0 for a closed mesh). --json prints the same as one JSON object.\n"
           "\n"
           "With many meshes, each report is printed whole in the order of the meshes (with\n"
           "--json one object per line), -j N reads N at once (1 to 1024, default 1), a mesh\n"
           "that cannot be read is reported ('meshfill: MESH: ...'; with --json as\n"
           "{\"mesh\", \"ok\": false, \"error\"}) and the others go on; exit status 1 when any\n"
           "failed.\n";
  }
  return "usage: meshfill COMMAND ...\n"
         "\n"
         "Fills the inside of a closed polygon mesh with random points.\n"
         "\n"
         "commands:\n"
         "  meshfill ray  MESH... [-n COUNT] [-o OUT] [--seed S] [--stats] [--format F]\n"
         "                     fill MESH with points by ray casting\n"
         "  meshfill voxel MESH... [-r R | -r X,Y,Z] [-n COUNT] [-o OUT] [--voxels FILE] ...\n"
         "                     fill MESH with points over its solid voxels\n"
         "  meshfill uniform MESH... [-n COUNT] [-o OUT] [--seed S] [--threads T] ...\n"
         "                     fill MESH with exactly COUNT uniform points, on every core\n"
         "  meshfill info MESH...  report the mesh's size, bounds and whether it is closed\n"
         "  Many meshes go in one call, -j N at once, their outputs named by a directory\n"
         "  (-o out/) or with {stem} (-o 'out/{stem}.ply'); --json reports as JSON Lines.\n"
         "  meshfill help [COMMAND], meshfill COMMAND --help\n"
         "                     this text, or a command's\n"
         "  meshfill --version  the program's version\n";
}

}  // namespace meshfill
