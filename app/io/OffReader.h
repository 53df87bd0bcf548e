#pragma once
// A reader of OFF polygon files (the text form: an optional [ST][C][N]OFF keyword line, the
// vertex, face and edge counts, then one vertex per line and one polygon per line), the
// polygons split into triangle fans. Per-vertex normals, colours and texture coordinates and
// per-face colours are read past.
//
// Our own rather than Assimp's, which allocates what the header declares before reading any of
// it and drops or remaps faces whose indices lie outside the vertex list. Here the declared
// counts are checked against the lines the file has before anything is allocated, and every
// index against the vertex count; errors name the line.

#include "io/PlyReader.h"

#include <maya/MStatus.h>

#include <string_view>

namespace meshfill {

// Whether `bytes` starts like an OFF file: its first word (after blanks) is OFF, with any of
// the ST, C and N prefixes, or 4OFF / nOFF, which readOff refuses by name.
bool looksLikeOff(std::string_view bytes);

// Parses the whole file's bytes into `mesh` (positions and triangles, as the PLY reader gives
// them). On failure returns a status whose message says what is wrong and on which line
// (without the file's name) and leaves `mesh` empty.
MStatus readOff(std::string_view bytes, PlyMesh& mesh);

}  // namespace meshfill
