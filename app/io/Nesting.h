#pragma once
// Bounds on how deeply a file nests, checked before Assimp reads it. Assimp's readers descend
// a file's structure by recursion (JSON values, XML elements, `.x` frames, AC3D groups, scene
// nodes), one stack frame or more per level: a small file nested a few hundred thousand
// levels deep (a glTF of 2e5 brackets is 489 bytes gzipped) overflows any stack. Files that
// pass are read on a stack sized for kMaxNesting levels (see MeshImport.cpp).
//
// Each count is a scan of the bytes without recursion, stopping at the first level past the
// bound; it counts what the reader would descend, a little more where telling would need the
// whole parse (an XML element that the reader passes over counts as well).

#include <maya/MStatus.h>

#include <cstddef>
#include <string_view>

namespace meshfill {

// The deepest nesting read: far beyond what modelling tools write (scene hierarchies of a few
// dozen levels; a skeleton chain of a few hundred bones).
inline constexpr std::size_t kMaxNesting = 1000;

// Which structure of a file the bound applies to.
enum class NestingKind {
  kNone,   // a format whose reader does not recurse on the file's structure
  kJson,   // glTF: objects and arrays
  kXml,    // Collada and the other XML formats: elements
  kBraces, // .x text, OpenGEX and ASCII FBX: braces (templates, frames, data objects)
  kAc3d,   // AC3D: objects holding kids
  kFbxBinary,  // binary FBX: records nested in records
};

// The structure Assimp's reader of a file named with `extension` (lower case, no dot) whose
// bytes start with `head` would descend.
NestingKind nestingKindOf(std::string_view extension, std::string_view head);

// Refuses `bytes` when they nest deeper than kMaxNesting, saying how deep and where (a line
// or byte), without the file's name.
MStatus checkNesting(NestingKind kind, std::string_view bytes);

}  // namespace meshfill
