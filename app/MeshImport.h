#pragma once
// Reading polygon meshes from files (OBJ, PLY, STL, OFF, glTF and the other formats Assimp
// reads) into one welded triangle mesh.
//
// Every mesh of the file's scene is triangulated and placed in world space (node transforms
// applied); points and lines are dropped. Vertices at exactly the same position are then joined
// across all of the scene's meshes, ignoring normals, texture coordinates and colours, so that
// a surface stored with per-face vertices (STL) or split into parts stays closed. Triangles that
// joining collapses (two corners at one position) are dropped and counted.

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace meshfill {

struct ImportedMesh {
  std::vector<MPoint> vertices;               // no two at the same position; w = 1
  std::vector<std::array<int, 3>> triangles;  // indices into vertices, as wound in the file
  std::size_t droppedTriangles = 0;           // collapsed by joining
};

// Reads the mesh file at `path` into `mesh` (replacing its contents). On failure returns a
// status with a one-line message naming the file and the reason, and leaves `mesh` empty:
// a missing or unreadable file, a file Assimp cannot read (its reason), a file with no
// triangles, or a vertex with a non-finite coordinate.
MStatus importMesh(const std::string& path, ImportedMesh& mesh);

}  // namespace meshfill
