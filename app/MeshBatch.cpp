/*
 * Turns one command over several meshes into one independent run per mesh, with output paths and
 * seeds settled before any work starts. planMeshRuns expands {stem} but does not recognise
 * directories, so a directory name has to pass through outputTemplate first. It then checks the
 * expanded paths against the meshes and against each other. Directories are only collected in each
 * run; makeDirectories creates them as a separate, later step.
 */
#include "MeshBatch.h"

#include "Sha256.h"
#include "io/Npy.h"
#include "io/OutputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace meshfill {
namespace {

// A path ending in '/' gives an empty name, which is how a mesh can end up with an empty stem.
std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a directory counts; a missing path gives false.
bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string meshStem(std::string_view mesh) {
  std::string_view name = baseName(mesh);
  const auto endsWithGz = [](std::string_view n) {
    // A name that is just ".gz" is kept, since stripping it would leave nothing.
    if (n.size() <= 3) return false;
    const std::string_view tail = n.substr(n.size() - 3);
    // Setting bit 0x20 folds ASCII capitals to lower case, so ".GZ" matches too.
    return tail[0] == '.' && (tail[1] | 0x20) == 'g' && (tail[2] | 0x20) == 'z';
  };
  if (endsWithGz(name)) name.remove_suffix(3);
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a.b.obj.gz" becomes "a.b.obj", then "a.b". A dot in first place
  // starts a hidden name, not an extension.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

MStatus checkOutputBraces(std::string_view name, std::string_view option) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (name.substr(at, kStem.size()) == kStem) {
      // Stops on the closing brace, which the loop's own step then passes. In "{stem}}" the index
      // goes 0, 5, 6, and the extra brace is reported as character 7.
      at += kStem.size() - 1;
    } else if (name[at] == '{' || name[at] == '}') {
      return MStatus(MStatus::kInvalidParameter,
                     std::string(option) + " '" + std::string(name) + "' has a '" + name[at] +
                         "' at character " + std::to_string(at + 1) +
                         ": {stem} is the only placeholder in an output name");
    }
  }
  return MStatus::kSuccess;
}

std::string outputTemplate(const std::string& name, std::string_view extension) {
  // The empty name must return here, because back() below needs at least one character.
  if (isStemTemplate(name) || name.empty()) return name;
  const std::string file = std::string(kStem) + "." + std::string(extension);
  if (name.back() == '/') return name + file;
  // "-" is never looked up on disk, so a directory of that name does not change its meaning.
  if (name != "-" && isDirectory(name)) return name + "/" + file;
  return name;
}

std::string expandTemplate(std::string_view templ, std::string_view stem) {
  std::string out;
  for (std::size_t at = 0; at < templ.size();) {
    if (templ.substr(at, kStem.size()) == kStem) {
      // The inserted stem is not scanned again, so a mesh whose own name contains {stem} cannot
      // cause endless expansion.
      out += stem;
      at += kStem.size();
    } else {
      out += templ[at++];
    }
  }
  return out;
}

std::uint32_t meshSeed(std::uint32_t base, std::string_view mesh) {
  const auto digest = sha256(std::to_string(base) + ":" + std::string(baseName(mesh)));
  // Each byte is widened before its shift, as a plain int could overflow at 24 bits. Bytes 01 02
  // 03 04 give 0x04030201.
  return static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
         static_cast<std::uint32_t>(digest[2]) << 16 | static_cast<std::uint32_t>(digest[3]) << 24;
}

MStatus planMeshRuns(const Invocation& invocation, std::vector<MeshRun>& runs) {
  runs.clear();
  // Taken from the full list, since each run's own list holds a single mesh.
  const bool many = invocation.meshes.size() > 1;
  // Each file an output leads to, with the mesh (its index) and the output that claimed it.
  struct Claim {
    std::size_t mesh;
    const char* what;
  };
  std::map<std::string, Claim> claims;
  // Keyed like the claims so that inputs and outputs compare directly. A mesh listed twice keeps
  // its first index.
  std::map<std::string, std::size_t> inputs;
  for (std::size_t i = 0; i < invocation.meshes.size(); ++i)
    inputs.emplace(outputFileKey(invocation.meshes[i]), i);

  for (std::size_t i = 0; i < invocation.meshes.size(); ++i) {
    const std::string& mesh = invocation.meshes[i];
    // Each run gets its own copy of the invocation, so expanding one mesh's paths leaves the
    // templates intact for the next.
    MeshRun run{mesh, invocation, {}};
    run.invocation.mesh = mesh;
    run.invocation.meshes = {mesh};
    FillOptions* fill = fillOptions(run.invocation);
    // A command without fill options has no outputs to plan and no seed to change, so its run goes
    // through as it is.
    if (!fill) {
      runs.push_back(std::move(run));
      continue;
    }
    const std::string stem = meshStem(mesh);
    std::optional<std::string> placement;
    const auto& voxels = run.invocation.voxel.voxels;
    // Derived from the voxel name before expansion, so it passes through the same loop as the
    // others. It takes part in the collision checks but is not stored in the run.
    if (run.invocation.command == Command::Voxel && voxels && lowerExtension(*voxels) == "npy")
      placement = io::npyGridSidePath(*voxels);
    struct Output {
      const char* what;
      std::string* path;
    };
    // The pointers lead into `run` and `placement`, so expansion edits the run in place; `run`
    // must not be moved until the loop is done. A null path marks an output that was not asked
    // for.
    const Output outputs[] = {
        {"points", &fill->output},
        {"voxel list", run.invocation.command == Command::Voxel && voxels
                           ? &*run.invocation.voxel.voxels
                           : nullptr},
        {"preview", fill->preview ? &*fill->preview : nullptr},
        {"voxel grid's placement", placement ? &*placement : nullptr}};
    for (const Output& output : outputs) {
      if (!output.path) continue;
      // Must be read before the expansion below, which removes the placeholder.
      const bool templated = isStemTemplate(*output.path);
      if (templated && stem.empty()) {
        return MStatus(MStatus::kInvalidParameter,
                       "'" + mesh + "' has no file name to name its " + output.what + " by");
      }
      *output.path = expandTemplate(*output.path, stem);
      const std::string& path = *output.path;
      if (templated) {
        const std::size_t slash = path.find_last_of('/');
        // A slash in first place means the root directory, which needs no making.
        if (slash != std::string::npos && slash > 0) {
          const std::string directory = path.substr(0, slash);
          if (std::find(run.directories.begin(), run.directories.end(), directory) ==
              run.directories.end())
            run.directories.push_back(directory);
        }
      }
      const std::string key = outputFileKey(path);
      if (const auto input = inputs.find(key); templated && input != inputs.end()) {
        return MStatus(MStatus::kInvalidParameter,
                       std::string("the ") + output.what + " of '" + mesh +
                           "' would replace the mesh '" + invocation.meshes[input->second] +
                           "' ('" + path + "')");
      }
      // emplace keeps an existing entry, so on a clash `claim` is the earlier output. For example,
      // x/a.obj and y/a.obj share the stem "a" and meet at "out/a.ply".
      const auto [claim, fresh] = claims.emplace(key, Claim{i, output.what});
      if (fresh) continue;
      const std::string& other = invocation.meshes[claim->second.mesh];
      if (claim->second.mesh == i) {
        return MStatus(MStatus::kInvalidParameter,
                       std::string("the ") + claim->second.what + " and the " + output.what +
                           " of '" + mesh + "' would both go to '" + path + "'");
      }
      return MStatus(MStatus::kInvalidParameter,
                     std::string("the ") + claim->second.what + " of '" + other + "' and the " +
                         output.what + " of '" + mesh + "' would both go to '" + path +
                         "'; give each mesh a name of its own");
    }
    // A single mesh keeps the seed exactly as given.
    if (many && fill->seed) fill->seed = meshSeed(*fill->seed, mesh);
    runs.push_back(std::move(run));
  }
  return MStatus::kSuccess;
}

MStatus makeDirectories(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    // Trying mkdir first and accepting an existing directory also covers one that another process
    // makes at the same moment. The first failure ends the loop, and directories made before it
    // stay.
    if (::mkdir(directory.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(directory)))
      continue;
    const int error = errno;
    return MStatus(MStatus::kFailure,
                   "cannot make the directory '" + directory + "': " +
                       (error == EEXIST ? std::string("a file of that name is in the way")
                                        : std::string(std::strerror(error))) +
                       "; nothing written");
  }
  return MStatus::kSuccess;
}

}  // namespace meshfill
