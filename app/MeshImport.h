#pragma once
// Reading polygon meshes from files (OBJ, PLY, STL, OFF, glTF and the other formats Assimp
// reads), plain or gzipped (name.obj.gz: see io/Gzip.h), into one welded triangle mesh.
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
#include <cstdint>
#include <span>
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
// a missing or unreadable file, a path that is not a regular file (judged on the descriptor
// the file is read from, opened once without blocking), a .gz file that is not gzip, is
// corrupt or cut short or unpacks past the cap, a file Assimp cannot read (its reason), a file
// our checks or readers refuse (a count beyond the file, an index outside the vertices, a part
// Assimp would read out of bounds, structures nested deeper than Assimp's recursion can
// carry), a file with no triangles, or a vertex with a coordinate that is not finite or lies
// beyond kMaxCoordinate. The file is read on a thread of its own, with a large stack.
MStatus importMesh(const std::string& path, ImportedMesh& mesh);

// The largest coordinate magnitude a mesh may have: 2^39, about 5.5e11. Ray queries run in
// single precision on chords across the mesh's box grown by one unit, so every length the
// triangle test meets is at most that box's diagonal d (below 2^40 * sqrt(3) here), and the
// test multiplies three such lengths (and doubles the sum): 8 d^3 stays below the largest
// float (3.4e38) only for d up to about 3.5e12. Past it the products overflow and the test
// misses (cubes 4e12 across lose crossings, 1e13 and more lose all of them), and the ray
// library refuses origins beyond 1.8e18 outright. The voxel pass works on the same float
// positions relative to the box, so the ray bound covers it too.
inline constexpr double kMaxCoordinate = 549755813888.0;  // 2^39

// The mesh of `positions` and `triangles` (indices into positions), joined and checked as a
// file's mesh is (a file holding exactly these as one mesh gives the same result); `name`
// stands for the file in messages. An index outside the positions is refused with its face.
MStatus importArrays(const std::string& name, std::span<const std::array<double, 3>> positions,
                     std::span<const std::array<std::int64_t, 3>> triangles, ImportedMesh& mesh);

}  // namespace meshfill
