// parseArguments: the command, then its options and meshes by the option table (Options.h),
// then the checks that look at several options together and at the outputs' names, so that a
// usage error stops the program before any work.

#include "Args.h"
#include "MeshBatch.h"
#include "Writers.h"
#include "cli/Options.h"
#include "io/Npy.h"

#include <optional>
#include <string>
#include <utility>

namespace meshfill {
namespace {

MStatus usageError(const std::string& message, std::string_view topic) {
  const std::string help =
      topic.empty() ? "meshfill --help" : "meshfill " + std::string(topic) + " --help";
  return MStatus(MStatus::kInvalidParameter, message + " (see '" + help + "')");
}

MStatus unexpected(std::string_view arg) {
  return usageError("unexpected argument '" + std::string(arg) + "'", "");
}

bool isCommand(std::string_view name) {
  return name == "ray" || name == "voxel" || name == "uniform" || name == "info" ||
         name == "inside" || name == "distance" || name == "surface" || name == "occupancy";
}

Command commandNamed(std::string_view name) {
  if (name == "ray") return Command::Ray;
  if (name == "voxel") return Command::Voxel;
  if (name == "uniform") return Command::Uniform;
  if (name == "inside") return Command::Inside;
  if (name == "distance") return Command::Distance;
  if (name == "surface") return Command::Surface;
  if (name == "occupancy") return Command::Occupancy;
  return Command::Info;
}

// --help, help [COMMAND], --version, or a command: none means a command to parse further.
std::optional<MStatus> parseProgramArguments(std::span<const std::string_view> args,
                                             Invocation& invocation) {
  const std::string_view first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    invocation.command = Command::Help;
    if (first == "help" && args.size() > 1) {
      if (!isCommand(args[1])) return usageError("no help for '" + std::string(args[1]) + "'", "");
      invocation.helpTopic = args[1];
      if (args.size() > 2) return unexpected(args[2]);
    } else if (args.size() > 1) {
      return unexpected(args[1]);
    }
    return MStatus(MStatus::kSuccess);
  }
  if (first == "--version") {
    if (args.size() > 1) return unexpected(args[1]);
    invocation.command = Command::Version;
    return MStatus(MStatus::kSuccess);
  }
  if (isCommand(first)) return std::nullopt;
  if (first.starts_with("-")) return usageError("unknown option '" + std::string(first) + "'", "");
  return usageError("unknown command '" + std::string(first) + "'", "");
}

// Splits "--name=value" into its parts, and a short option that takes its value joined
// ("-n100") into "-n" and "100"; other arguments are left whole.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view arg) {
  if (arg.starts_with("--")) {
    const std::size_t eq = arg.find('=');
    if (eq != std::string_view::npos) return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {arg, std::nullopt};
  }
  if (arg.size() > 2) {
    for (const Option& option : optionTable()) {
      if (option.arity == Arity::kJoinableValue && arg.substr(0, 2) == option.name)
        return {arg.substr(0, 2), arg.substr(2)};
    }
  }
  return {arg, std::nullopt};
}

const Option* findOption(std::string_view name, Command command) {
  for (const Option& option : optionTable()) {
    const bool named = name == option.name || (option.alias && name == option.alias);
    if (named && (option.commands & commandBit(command))) return &option;
  }
  return nullptr;
}

// The command's options and meshes, in order. "--" ends the options; "-" is a mesh (standard
// input's name); --help anywhere asks for the command's help instead.
MStatus parseCommandArguments(std::span<const std::string_view> args, const std::string& topic,
                              Invocation& invocation) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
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
    auto [name, attached] = splitOption(arg);
    const Option* option = findOption(name, invocation.command);
    if (!option) return usageError("unknown option '" + std::string(arg) + "'", topic);
    if (option->arity == Arity::kFlag && attached)
      return usageError("option '" + std::string(name) + "' takes no value", topic);
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (option->arity != Arity::kFlag) {
      if (i + 1 == args.size())
        return usageError("option '" + std::string(name) + "' needs a value", topic);
      value = args[++i];
    }
    if (MStatus status = option->set(value, invocation); !status)
      return usageError(status.errorString().str(), topic);
  }
  return MStatus::kSuccess;
}

// The options of a fill command that go together, or not.
MStatus checkFillOptions(const FillOptions& fill, const std::string& topic) {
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
  return MStatus::kSuccess;
}

// Outputs named once for many meshes, a directory or a {stem} name, are held from here on as
// templates; the checks after this look at the file a mesh named "stem" would get.
MStatus makeTemplates(Invocation& invocation, const std::string& topic) {
  FillOptions& fill = *fillOptions(invocation);
  const struct {
    const char* what;
    const char* option;
    std::string* name;
    const char* extension;
  } named[] = {
      {"a points file", "-o", &fill.output,
       invocation.command == Command::Occupancy ? "npz"
       : fill.format                            ? pointFormatExtension(*fill.format)
                                                : "ply"},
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
  return MStatus::kSuccess;
}

std::string example(const std::string& name) { return expandTemplate(name, "stem"); }

// Two outputs that lead to one file (through links or other spellings of its directory) would
// leave only the last one written.
MStatus checkDistinctOutputs(const Invocation& invocation, const std::string& topic) {
  const FillOptions& fill = *fillOptions(invocation);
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
    // A name without {stem} is one mesh's own output (many meshes need the template, whose
    // names the planning checks): the rename at the end would put the points over the mesh.
    const auto& path = *outputs[a].path;
    if (path && !isStemTemplate(*path) && sameOutputFile(*path, invocation.mesh)) {
      return usageError(std::string(outputs[a].what) + " would replace the mesh '" +
                            invocation.mesh + "' ('" + *path + "')",
                        topic);
    }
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
  return MStatus::kSuccess;
}

// occupancy's archive is .npz (or a name without an extension, such as '-'), and its share of
// uniform points needs near-surface ones to share the count with.
MStatus checkOccupancyOptions(const Invocation& invocation, const std::string& topic) {
  const PointSetCommandOptions& options = invocation.occupancy;
  const std::string extension = lowerExtension(example(options.output));
  if (!extension.empty() && extension != "npz") {
    return usageError("the occupancy set is an .npz archive; '" + options.output + "' ends in '." +
                          extension + "'",
                      topic);
  }
  if (options.set.uniformShare && options.set.sigmas.empty())
    return usageError("option '--uniform-share' needs --near-surface", topic);
  return MStatus::kSuccess;
}

// Each output in a format this program writes: by its extension, or by --format for the
// points; and what the voxel grid's formats need of the resolution.
MStatus checkOutputFormats(const Invocation& invocation, const std::string& topic) {
  const FillOptions& fill = *fillOptions(invocation);
  if (invocation.command == Command::Occupancy) return checkOccupancyOptions(invocation, topic);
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
  if (invocation.command != Command::Voxel || !invocation.voxel.voxels) return MStatus::kSuccess;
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
  return MStatus::kSuccess;
}

// inside and distance: MESH and POINTS, and an output each can write, apart from both.
MStatus checkQuery(Invocation& invocation, const std::string& topic) {
  QueryOptions& query = invocation.query;
  if (invocation.meshes.size() != 2) {
    return usageError(invocation.meshes.size() < 2
                          ? std::string("missing POINTS (a .npy, .ply, .xyz, .txt or .csv file, "
                                        "or - for standard input)")
                          : "unexpected argument '" + invocation.meshes[2] +
                                "' (one MESH and one POINTS)",
                      topic);
  }
  query.points = invocation.meshes[1];
  invocation.meshes.resize(1);
  if (query.json && query.stats)
    return usageError("--json holds what --stats prints; give one", topic);
  const bool inside = invocation.command == Command::Inside;
  if (!query.output) query.output = inside ? "labels.npy" : "distances.npy";
  const std::string& output = *query.output;
  const std::string extension = output == "-" ? "npy" : lowerExtension(output);
  // A name without an extension (/dev/null, a FIFO) gets .npy.
  if (!extension.empty() && extension != "npy" && extension != "ply") {
    return usageError(std::string("the ") + (inside ? "labels" : "distances") +
                          " are written as .npy or .ply, not '." + extension + "' ('" + output +
                          "')",
                      topic);
  }
  if (query.uint8Labels && extension != "npy")
    return usageError("--labels is for .npy labels; '" + output + "' is PLY", topic);
  for (const auto& [what, path] : {std::pair{"the mesh", invocation.mesh},
                                   std::pair{"the points", query.points}}) {
    if (output != "-" && path != "-" && sameOutputFile(output, path))
      return usageError(std::string("the output would replace ") + what + " '" + path + "'", topic);
  }
  return MStatus::kSuccess;
}

}  // namespace

MStatus parseArguments(std::span<const std::string_view> args, Invocation& invocation) {
  invocation = Invocation{};
  if (args.empty()) return usageError("no command given", "");
  if (std::optional<MStatus> program = parseProgramArguments(args, invocation)) return *program;
  const std::string topic(args[0]);
  invocation.command = commandNamed(args[0]);
  if (MStatus status = parseCommandArguments(args.subspan(1), topic, invocation); !status)
    return status;
  if (invocation.command == Command::Help) return MStatus::kSuccess;
  if (invocation.meshes.empty()) return usageError("missing MESH", topic);
  invocation.mesh = invocation.meshes.front();
  if (invocation.command == Command::Inside || invocation.command == Command::Distance)
    return checkQuery(invocation, topic);
  const FillOptions* fill = fillOptions(invocation);
  if (!fill) return MStatus::kSuccess;
  MStatus status = checkFillOptions(*fill, topic);
  if (status) status = makeTemplates(invocation, topic);
  if (status) status = checkDistinctOutputs(invocation, topic);
  if (status) status = checkOutputFormats(invocation, topic);
  if (!status) return status;
  // One slice along z tests only the box's floor, which no closed mesh has inside it: the
  // list would be empty, and with it the points.
  if (invocation.command == Command::Voxel && invocation.voxel.resolution &&
      (*invocation.voxel.resolution)[2] == 1) {
    return usageError("-r with 1 cell along z gives no voxel (the pass tests the levels above "
                      "the box's floor, nz - 1 of them): give z 2 or more",
                      topic);
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
