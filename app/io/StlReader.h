#pragma once
// A reader of STL triangle files, binary and ASCII: every facet's three corners as positions of
// their own (the import joins equal positions afterwards, as for every format), the facet
// normals read past (the corners' order gives the winding).
//
// Our own rather than Assimp's, which reads ASCII coordinates in single precision: ASCII
// coordinates are read exactly as written, in double precision (binary ones are single
// precision in the format itself).
//
// Which kind a file is: binary when its size is exactly 84 + 50 bytes a facet by the count in
// its header; else ASCII when it starts (after blanks) with "solid" and holds no byte above 127;
// else binary. A binary file may run past its last facet (some writers pad it); one too short
// for its count is refused.
//
// ASCII: "solid [name]", then facets "facet normal i j k" / "outer loop" / "vertex x y z"... /
// "endloop" / "endfacet", then "endsolid [name]"; several solids may follow one another.
// Keywords in any case; lines may end in CRLF; numbers as C writes them (a leading '+' too). A
// loop of more than three corners is split into a fan from its first.

#include "io/PlyReader.h"

#include <maya/MStatus.h>

#include <string_view>

namespace meshfill {

// Parses the whole file's bytes into `mesh` (three positions a facet, the triangles over them).
// On failure returns a status whose message says what is wrong and where (the line of an ASCII
// file, the facet of a binary one; without the file's name) and leaves `mesh` empty.
MStatus readStl(std::string_view bytes, PlyMesh& mesh);

}  // namespace meshfill
