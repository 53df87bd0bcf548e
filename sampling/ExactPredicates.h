#pragma once
// Exact orientation signs on double-precision points, with ties broken by one symbolic
// perturbation shared by every query point (see ExactPredicates.cpp). The uniform sampler
// decides with them on which side of the surface a point lies.
//
// Every query point x (a point whose side is asked, or an end of a segment) stands for
// x + w, w = (eps, eps^2, eps^3) for an infinitely small eps > 0; mesh vertices are not moved.
// Moved so, no query point lies on the plane of a triangle and no segment between two of them
// meets an edge, so a segment crosses a closed mesh an even number of times when both its ends
// are outside, and the side of a point is the parity of the crossings of any segment from it to
// a point of known side. Degenerate triangles (zero area) are never crossed.

namespace sampling::exact {

// The side of the moved query point x of the plane through a, b, c: the sign of
// det(b - a, c - a, x + w - a), +1 or -1; 0 only for a degenerate triangle.
int planeSide(const double a[3], const double b[3], const double c[3], const double x[3]);

// The side of the directed edge a -> b on which the moved line from q to p passes: the sign of
// det(p - q, a - q - w, b - q - w); edgeSide(q, p, a, b) = -edgeSide(q, p, b, a). 0 only when
// the edge is parallel to p - q (or has zero length).
int edgeSide(const double q[3], const double p[3], const double a[3], const double b[3]);

// The same for the vertical line (direction +z) through the moved point (s.x, s.y).
int verticalEdgeSide(const double s[2], const double a[3], const double b[3]);

// Whether the moved segment q -> p crosses the triangle a, b, c, given qSide = planeSide(a, b,
// c, q) (kept by callers that test many segments from one q).
bool segmentCrosses(const double q[3], int qSide, const double p[3], const double a[3],
                    const double b[3], const double c[3]);

// Whether the moved vertical line through (s.x, s.y) crosses the triangle a, b, c: 0 when it
// does not, else the common sign of its three edges, which is the sign of the triangle's normal
// along z. A query point x on that line lies below the crossing when planeSide(a, b, c, x) is
// minus that sign.
int verticalCrossing(const double s[2], const double a[3], const double b[3], const double c[3]);

// The sign of det(p1 - p0, p2 - p0, p3 - p0), exact (no perturbation).
int orient3d(const double p0[3], const double p1[3], const double p2[3], const double p3[3]);

}  // namespace sampling::exact
