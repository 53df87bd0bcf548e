#pragma once
// Small meshes made in code, with known volumes, for the tests of every library.

#include <maya/MObject.h>
#include <maya/MPoint.h>

#include <array>
#include <functional>
#include <vector>

namespace testmesh {

// A triangle mesh as plain arrays: vertices and three vertex indices per triangle, wound
// counter-clockwise seen from outside (normals point out).
struct TriMesh {
  std::vector<MPoint> vertices;
  std::vector<std::array<int, 3>> triangles;
};

// The axis-aligned box from `lo` to `hi`: 8 vertices, 12 triangles. Volume: the product of the
// extents.
TriMesh box(const MPoint& lo, const MPoint& hi);
// The box without the triangles of its top (z = hi.z) or bottom (z = lo.z) face.
TriMesh openBox(const MPoint& lo, const MPoint& hi, bool withoutTop, bool withoutBottom);
// A UV sphere: a vertex at each pole and rings - 1 circles of `segments` vertices between
// them, 2 × segments × (rings - 1) triangles. Volume slightly below 4/3 pi r^3 (inscribed
// polyhedron). Precondition: rings >= 2, segments >= 3.
TriMesh sphere(const MPoint& centre, double radius, int rings, int segments);
// A torus around the z axis through `centre`, major radius R, minor radius r:
// 2 × majorSegments × minorSegments triangles. Precondition: both counts >= 3, r < R.
TriMesh torus(const MPoint& centre, double majorRadius, double minorRadius, int majorSegments,
              int minorSegments);
// A solid made of cells of the lattice xs × ys × zs (strictly increasing coordinates along each
// axis): cell (i, j, k) spans xs[i]..xs[i + 1], ys[j]..ys[j + 1], zs[k]..zs[k + 1] and is solid
// when `solid(i, j, k)`. The surface is every face between a solid and an empty cell (or the
// outside), two triangles each, over the lattice's own vertices: closed, with flat faces and
// straight steps the way machined parts have them, and no T-junctions. Precondition (checked):
// no two solid cells meet along an edge or at a corner only, which would make the surface
// non-manifold there.
TriMesh blocks(const std::vector<double>& xs, const std::vector<double>& ys,
               const std::vector<double>& zs, const std::function<bool(int, int, int)>& solid);
// Cells of a lattice given as rows of characters, 'X' solid: layers[k][j][i] is cell (i, j, k),
// layer 0 the lowest, row 0 of a layer the lowest y.
TriMesh blocks(const std::vector<double>& xs, const std::vector<double>& ys,
               const std::vector<double>& zs, const std::vector<std::vector<const char*>>& layers);
// `mesh` with every vertex scaled by `scale` per axis, then moved by `offset`.
TriMesh transformed(const TriMesh& mesh, const MPoint& scale, const MPoint& offset);

// A flat square sheet in the plane z = height, x and y from -size/2 to size/2 (open, two
// triangles, normal +z).
TriMesh sheet(double size, double height);

// Exact volume of a closed, consistently wound mesh (divergence theorem).
double volume(const TriMesh& mesh);

// A new mesh data object holding `mesh`, made through the host's MFnMesh::create.
MObject toMeshData(const TriMesh& mesh);

// Whether `p` lies inside the closed mesh, by the parity of crossings of a ray in a fixed,
// generic direction (exact enough for points not within 1e-9 of the surface).
bool insideByParity(const TriMesh& mesh, const MPoint& p);

}  // namespace testmesh
