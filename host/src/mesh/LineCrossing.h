#pragma once
// Exact line-triangle crossing tests on single-precision data, with ties broken by a symbolic
// perturbation of the line (see LineCrossing.cpp). The ray queries use them to re-decide a
// segment whose crossing count came out odd on a closed mesh.

namespace host {

// The line origin + t × direction, as single-precision coordinates.
struct Line {
  float origin[3];
  float direction[3];
};

// Which side of the directed edge a -> b the line passes, seen along the line's direction:
// +1 or -1, decided exactly for the given floats; a line that meets the edge is moved off it by
// the perturbation, the same way for every edge. 0 only when the edge is parallel to the line
// (or has zero length); no triangle through such an edge is crossed. side(a, b) = -side(b, a).
int edgeSide(const Line& line, const float a[3], const float b[3]);

// Whether the (perturbed) line crosses the triangle a, b, c. Every crossing of a segment with a
// closed mesh is then counted exactly once: through a shared edge by one of its two triangles,
// through a vertex by one triangle of its fan (or, where the line only touches the surface, by
// none or by two). Triangles parallel to the line are never crossed.
bool crossesExactly(const Line& line, const float a[3], const float b[3], const float c[3]);

// Where the line crosses the plane of the triangle: its parameter t, and the weights of b and c
// (the weight of a is 1 - u - v), in double precision and clamped to the triangle.
// Precondition: crossesExactly(line, a, b, c).
struct CrossingPoint {
  double t, u, v;
};
CrossingPoint crossingPoint(const Line& line, const float a[3], const float b[3],
                            const float c[3]);

}  // namespace host
