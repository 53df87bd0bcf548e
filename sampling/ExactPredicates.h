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

#include <cmath>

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

// Whether the moved segment q -> p crosses the triangle a, b, c. Each sign it needs comes from
// a floating-point filter (FilteredTriple) and, only when that cannot tell, from the exact
// predicates above.
bool segmentCrosses(const double q[3], const double p[3], const double a[3], const double b[3],
                    const double c[3]);

// The same, signed: 0 when the moved segment q -> p misses the triangle, else the side of q
// (planeSide(a, b, c, q)): +1 when the segment passes from the triangle's front (the side its
// normal (b - a) x (c - a) points to) to its back, which for a surface wound outwards raises the
// winding number at p by one against q's.
int segmentCrossing(const double q[3], const double p[3], const double a[3], const double b[3],
                    const double c[3]);

// Whether the moved vertical line through (s.x, s.y) crosses the triangle a, b, c: 0 when it
// does not, else the common sign of its three edges, which is the sign of the triangle's normal
// along z. A query point x on that line lies below the crossing when planeSide(a, b, c, x) is
// minus that sign.
int verticalCrossing(const double s[2], const double a[3], const double b[3], const double c[3]);

// The sign of det(p1 - p0, p2 - p0, p3 - p0), exact (no perturbation).
int orient3d(const double p0[3], const double p1[3], const double p2[3], const double p3[3]);

// w · (x × y) for many w and one x, y, by Shewchuk's static filter: sign(w) is the sign when the
// double value clears its rounding bound (o3derrboundA times the permanent, both for x, y and
// w computed as differences of the given points), else 0 for "ask the exact predicate".
class FilteredTriple {
public:
  FilteredTriple(const double x[3], const double y[3])
      : cross_{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]},
        permanent_{std::fabs(x[1] * y[2]) + std::fabs(x[2] * y[1]),
                   std::fabs(x[2] * y[0]) + std::fabs(x[0] * y[2]),
                   std::fabs(x[0] * y[1]) + std::fabs(x[1] * y[0])} {}

  int sign(const double w[3]) const {
    const double value = w[0] * cross_[0] + w[1] * cross_[1] + w[2] * cross_[2];
    // o3derrboundA is (7 + 56 u) u for the unit roundoff u = 2^-53; 8 u covers it.
    const double bound = 0x1.0p-50 * (std::fabs(w[0]) * permanent_[0] +
                                      std::fabs(w[1]) * permanent_[1] +
                                      std::fabs(w[2]) * permanent_[2]);
    return value > bound ? 1 : value < -bound ? -1 : 0;
  }

private:
  double cross_[3], permanent_[3];
};

// planeSide(a, b, c, x) for many x: one dot product per point away from the plane, the exact
// predicate near it.
class Plane {
public:
  Plane(const double a[3], const double b[3], const double c[3])
      : a_(a), b_(b), c_(c), triple_(Difference(b, a).v, Difference(c, a).v) {}

  int side(const double x[3]) const {
    const int sign = triple_.sign(Difference(x, a_).v);
    return sign != 0 ? sign : planeSide(a_, b_, c_, x);
  }

private:
  struct Difference {
    double v[3];
    Difference(const double p[3], const double q[3]) : v{p[0] - q[0], p[1] - q[1], p[2] - q[2]} {}
  };
  const double *a_, *b_, *c_;
  FilteredTriple triple_;
};

}  // namespace sampling::exact
