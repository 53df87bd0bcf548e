#pragma once
// A reader of PLY polygon files (ASCII, binary little- and big-endian): the x, y, z of the
// "vertex" element and the polygons of the "face" element's "vertex_indices" (or
// "vertex_index") list, split into triangle fans. Other elements and properties are read past.
//
// Our own rather than Assimp's, whose PLY loader loops forever on a file cut short in its
// header and reads out of bounds on one cut short in its body. Every count and list length is
// checked against the bytes that are left before anything is read or allocated, so any file,
// however broken, gives a mesh or an error.

#include <maya/MStatus.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshfill {

struct PlyMesh {
  std::vector<std::array<double, 3>> positions;
  // Vertex indices as in the file, checked to lie within positions. Polygons of fewer than
  // three vertices are not kept.
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

// Whether `bytes` starts like a PLY file ("ply" and a line end).
bool looksLikePly(std::string_view bytes);

// Parses the whole file's bytes. On failure returns a status whose message says what is wrong
// (without the file's name) and leaves `mesh` empty.
MStatus readPly(std::string_view bytes, PlyMesh& mesh);

}  // namespace meshfill
