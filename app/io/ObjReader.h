#pragma once
// A reader of Wavefront OBJ polygon files: the positions of the `v` lines, in double precision
// exactly as written, and the polygons of the `f` lines, split into triangles. Everything else
// (texture coordinates, normals, groups, materials, free-form geometry, points and lines) is
// read past.
//
// Our own rather than Assimp's, which reads positions in single precision: a small cube far
// from the origin collapses, or is filled on a grid of float steps. One pass over the bytes,
// numbers by std::from_chars, nothing allocated per line.
//
// What is read:
// - `v x y z` (more numbers after z, such as a colour, are read past); `v x y z w` is a
//   homogeneous position, divided by w (w = 0 is refused).
// - `f` corners `v`, `v/vt`, `v//vn` or `v/vt/vn`; the position index counts from 1, or, when
//   negative, back from the last position so far (-1 is the latest). A positive index may name
//   a position defined further down. Polygons of fewer than three corners give no triangle.
// - Polygons are split into triangles with their winding: a quadrilateral from the corner where
//   it is concave (the first corner if none), as Assimp splits it; a larger polygon, convex or
//   concave, by ear clipping (one of more than 256 corners, or whose outline crosses itself, as
//   a fan from its first corner).
// - `#` starts a comment that runs to the end of its line; a backslash at a line's end joins the
//   next line to it; lines may end in CRLF.

#include "io/PlyReader.h"

#include <maya/MStatus.h>

#include <string_view>

namespace meshfill {

// Parses the whole file's bytes into `mesh` (positions and triangles, as the PLY reader gives
// them; every triangle index lies within positions). On failure returns a status whose message
// says what is wrong and on which line (without the file's name) and leaves `mesh` empty.
MStatus readObj(std::string_view bytes, PlyMesh& mesh);

}  // namespace meshfill
