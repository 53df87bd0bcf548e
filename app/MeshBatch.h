#pragma once
// Many meshes in one call: where each mesh's outputs go and which seed it gets.
//
// An output is named once for all meshes, as a directory ("out/", or a directory that exists)
// or as a name with the placeholder {stem} ("out/{stem}.ply"), which becomes each mesh's file
// name without its extension (and without a ".gz" before it). A directory stands for
// "DIR/{stem}.EXT", EXT the output's format. Outputs are planned before any work: two that
// lead to one file, or an output that would replace one of the meshes, are usage errors.

#include "Args.h"

#include <maya/MStatus.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshfill {

inline constexpr std::string_view kStem = "{stem}";

// "a" for "dir/a.obj", "a.obj.gz" and "a"; ".hidden" for "dir/.hidden".
std::string meshStem(std::string_view mesh);

// Whether an output name holds {stem}.
inline bool isStemTemplate(std::string_view name) {
  return name.find(kStem) != std::string_view::npos;
}
// A usage error when `name` holds a brace that is not part of {stem}; `what` names the
// output in the message ("the points").
MStatus checkOutputBraces(std::string_view name, std::string_view what);
// The template an output name stands for: "DIR/{stem}.EXT" for a directory (a name ending
// in '/', or one that is an existing directory), else the name as given. `extension` without
// its dot.
std::string outputTemplate(const std::string& name, std::string_view extension);
// The template with each {stem} replaced by `stem`.
std::string expandTemplate(std::string_view templ, std::string_view stem);

// The seed of a mesh in a run of many from the seed `base`: the first 4 bytes, little-endian,
// of SHA-256 of "BASE:NAME", NAME the mesh's file name without its directory. The same in
// every process and on every machine, and the same as the Python package's seed_for; a mesh
// keeps its seed when others join or leave the list.
std::uint32_t meshSeed(std::uint32_t base, std::string_view mesh);

// One mesh's run: the invocation with that mesh, its own output paths and its seed, and the
// directories its templated outputs go to.
struct MeshRun {
  std::string mesh;
  Invocation invocation;
  std::vector<std::string> directories;
};
// The runs of `invocation`'s meshes, in their order: each template expanded with the mesh's
// stem, and with --seed and more than one mesh, each mesh's seed by meshSeed. A usage error
// names the two meshes whose outputs meet, or the output that would replace a mesh.
MStatus planMeshRuns(const Invocation& invocation, std::vector<MeshRun>& runs);

// Makes each of `directories` that does not exist yet (its parent must). A failure says which
// directory and why.
MStatus makeDirectories(const std::vector<std::string>& directories);

}  // namespace meshfill
