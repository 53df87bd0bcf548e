#pragma once
// How evenly points fill a mesh: each cell's inside volume over a grid of cells on the mesh's
// box, and a chi-square test of the points' counts per cell against those volumes. Tests and
// benchmarks hold the uniform sampler to it; rejection sampling passes it.

#include "TestMeshes.h"

#include <maya/MPoint.h>

#include <array>
#include <vector>

namespace testmesh {

// The box of the mesh's vertices.
struct Box {
  MPoint lo, hi;
};
Box bounds(const TriMesh& mesh);

// The inside volume of each of cells^3 cells over `box` (index (i * cells + j) * cells + k for
// cell i along x, j along y, k along z), by the midpoint rule over 24 x 24 vertical lines per
// column of cells, each line's inside stretches from the parity of its crossings; triangles are
// binned to the lines under them, so the cost is that of the lines and the triangles, not their
// product. Precondition: `mesh` is closed.
std::vector<double> cellVolumes(const TriMesh& mesh, const Box& box, int cells);

// The p-value of the counts of `points` over the cells^3 cells of `box` against `volumes`
// (cells expecting fewer than 5 points are pooled, those without inside by `volumes` too;
// Wilson-Hilferty's approximation, good to p ~ 1e-6).
double uniformityPValue(const std::vector<std::array<double, 3>>& points,
                        const std::vector<double>& volumes, const Box& box, int cells);

}  // namespace testmesh
