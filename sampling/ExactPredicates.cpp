// Exact orientation signs on doubles: Shewchuk's filtered predicates (a double evaluation with
// a bound on its rounding error, and an exact expansion sum when the value lies within the
// bound), and simulation of simplicity (Edelsbrunner and Mücke) for the ties.
//
// All query points move by the same w = (eps, eps^2, eps^3), eps -> 0+. A sign that is 0 for
// the points as given is then the sign of the first nonzero coefficient of eps, eps^2, eps^3:
//   planeSide:  det(b - a, c - a, x + w - a) = det(b - a, c - a, x - a) + w · n,
//               n = (b - a) × (c - a), nonzero for a triangle of nonzero area;
//   edgeSide:   det(D, a - q - w, b - q - w) = det(D, a - q, b - q) + w · (D × (b - a)),
//               D = p - q, antisymmetric in a and b, so two triangles sharing an edge see a
//               segment on opposite sides of it and a segment through the edge crosses one
//               of them; the coefficients vanish only for an edge parallel to D, and a triangle
//               with such an edge is parallel to the segment, which the move lifts off its plane.
// The vertical line is the case D = (0, 0, 1): det(D, A, B) is the 2D determinant of A and B,
// and D × (b - a) = (-(b - a).y, (b - a).x, 0).
//
// Exact values are sums of products of the coordinates as given: a product of two doubles is
// exactly two doubles (fma), of three exactly four.

#include "sampling/ExactPredicates.h"

#include <common/ExactSum.h>

#include <cmath>
#include <cstddef>

namespace sampling::exact {
namespace {

using common::exact::kUnit;
using common::exact::signOf;
using common::exact::signOfSum;
using common::exact::twoProduct;

// Appends x × y × z exactly as four doubles.
inline double* appendTriple(double x, double y, double z, double* out) {
  double s, t;
  twoProduct(x, y, s, t);
  twoProduct(s, z, out[0], out[1]);
  twoProduct(t, z, out[2], out[3]);
  return out + 4;
}

// Appends det(x, y, z) exactly as 24 doubles.
double* appendDeterminant(const double x[3], const double y[3], const double z[3], double* out) {
  out = appendTriple(x[0], y[1], z[2], out);
  out = appendTriple(-x[0], y[2], z[1], out);
  out = appendTriple(x[1], y[2], z[0], out);
  out = appendTriple(-x[1], y[0], z[2], out);
  out = appendTriple(x[2], y[0], z[1], out);
  out = appendTriple(-x[2], y[1], z[0], out);
  return out;
}

// One product x × y of a sum whose sign is asked.
struct Product {
  double x, y;
};
// The exact sign of the sum of the products.
template <std::size_t N>
int signOfProducts(const Product (&products)[N]) {
  double terms[2 * N];
  for (std::size_t i = 0; i < N; ++i)
    twoProduct(products[i].x, products[i].y, terms[2 * i], terms[2 * i + 1]);
  return signOfSum(terms, 2 * N);
}

// Component k of (b - a) × (c - a), exactly:
// b_i c_j - b_i a_j - a_i c_j - b_j c_i + b_j a_i + a_j c_i with i, j following k.
int normalComponentSign(const double a[3], const double b[3], const double c[3], int k) {
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  const Product products[6] = {{b[i], c[j]},  {-b[i], a[j]}, {-a[i], c[j]},
                               {-b[j], c[i]}, {b[j], a[i]},  {a[j], c[i]}};
  return signOfProducts(products);
}

// Component k of (p - q) × (b - a), exactly.
int lineTieSign(const double q[3], const double p[3], const double a[3], const double b[3], int k) {
  const int i = (k + 1) % 3, j = (k + 2) % 3;
  const Product products[8] = {{p[i], b[j]},  {-p[i], a[j]}, {-q[i], b[j]}, {q[i], a[j]},
                               {-p[j], b[i]}, {p[j], a[i]},  {q[j], b[i]},  {-q[j], a[i]}};
  return signOfProducts(products);
}

// The sign of (a - s).x (b - s).y - (a - s).y (b - s).x for the xy of the points.
int orient2d(const double s[2], const double a[3], const double b[3]) {
  const double l = (a[0] - s[0]) * (b[1] - s[1]);
  const double r = (a[1] - s[1]) * (b[0] - s[0]);
  const double value = l - r;
  // Shewchuk's ccwerrboundA is (3 + 16 eps) eps.
  if (std::fabs(value) > 4.0 * kUnit * (std::fabs(l) + std::fabs(r))) return signOf(value);
  // a_x b_y - a_x s_y - s_x b_y - a_y b_x + a_y s_x + s_y b_x (the s_x s_y terms cancel).
  const Product products[6] = {{a[0], b[1]},  {-a[0], s[1]}, {-s[0], b[1]},
                               {-a[1], b[0]}, {a[1], s[0]},  {s[1], b[0]}};
  return signOfProducts(products);
}

// The sign of b - a, exactly (a difference of doubles keeps its sign).
inline int differenceSign(double b, double a) { return b > a ? 1 : b < a ? -1 : 0; }

}  // namespace

int orient3d(const double p0[3], const double p1[3], const double p2[3], const double p3[3]) {
  double u[3], v[3], w[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = p1[i] - p0[i];
    v[i] = p2[i] - p0[i];
    w[i] = p3[i] - p0[i];
  }
  const double m0 = v[1] * w[2] - v[2] * w[1];
  const double m1 = v[2] * w[0] - v[0] * w[2];
  const double m2 = v[0] * w[1] - v[1] * w[0];
  const double value = u[0] * m0 + u[1] * m1 + u[2] * m2;
  const double permanent = std::fabs(u[0]) * (std::fabs(v[1] * w[2]) + std::fabs(v[2] * w[1])) +
                           std::fabs(u[1]) * (std::fabs(v[2] * w[0]) + std::fabs(v[0] * w[2])) +
                           std::fabs(u[2]) * (std::fabs(v[0] * w[1]) + std::fabs(v[1] * w[0]));
  // Shewchuk's o3derrboundA is (7 + 56 eps) eps.
  if (std::fabs(value) > 8.0 * kUnit * permanent) return signOf(value);
  // det(p1 - p0, p2 - p0, p3 - p0) = det(p1, p2, p3) - det(p0, p2, p3) - det(p1, p0, p3)
  //                                - det(p1, p2, p0), by linearity in each argument.
  double negated[3];
  for (int i = 0; i < 3; ++i) negated[i] = -p0[i];
  double terms[96];
  double* end = appendDeterminant(p1, p2, p3, terms);
  end = appendDeterminant(negated, p2, p3, end);
  end = appendDeterminant(p1, negated, p3, end);
  end = appendDeterminant(p1, p2, negated, end);
  return signOfSum(terms, static_cast<std::size_t>(end - terms));
}

int planeSide(const double a[3], const double b[3], const double c[3], const double x[3]) {
  const int side = orient3d(a, b, c, x);
  if (side != 0) return side;
  for (int k = 0; k < 3; ++k) {
    const int tie = normalComponentSign(a, b, c, k);
    if (tie != 0) return tie;
  }
  return 0;
}

int edgeSide(const double q[3], const double p[3], const double a[3], const double b[3]) {
  const int side = orient3d(q, p, a, b);
  if (side != 0) return side;
  for (int k = 0; k < 3; ++k) {
    const int tie = lineTieSign(q, p, a, b, k);
    if (tie != 0) return tie;
  }
  return 0;
}

int verticalEdgeSide(const double s[2], const double a[3], const double b[3]) {
  const int side = orient2d(s, a, b);
  if (side != 0) return side;
  // w · (D × (b - a)) = -eps (b - a).y + eps^2 (b - a).x.
  const int tie = -differenceSign(b[1], a[1]);
  if (tie != 0) return tie;
  return differenceSign(b[0], a[0]);
}

namespace {

// 0 when the moved segment q -> p misses the triangle, else q's side of its plane.
inline int crossingFrom(const double q[3], const double p[3], const double a[3],
                        const double b[3], const double c[3]) {
  const Plane plane(a, b, c);
  const int pSide = plane.side(p);
  if (pSide == 0 || pSide == plane.side(q)) return 0;
  // edgeSide(q, p, a, b) is the sign of det(p - q, a - q, b - q).
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  const double fromQ[3][3] = {{a[0] - q[0], a[1] - q[1], a[2] - q[2]},
                              {b[0] - q[0], b[1] - q[1], b[2] - q[2]},
                              {c[0] - q[0], c[1] - q[1], c[2] - q[2]}};
  const double* corners[3] = {a, b, c};
  const auto side = [&](int from, int to) {
    const int sign = FilteredTriple(fromQ[from], fromQ[to]).sign(d);
    return sign != 0 ? sign : edgeSide(q, p, corners[from], corners[to]);
  };
  const int first = side(0, 1);
  if (first == 0) return 0;
  return side(1, 2) == first && side(2, 0) == first ? -pSide : 0;
}

}  // namespace

bool segmentCrosses(const double q[3], const double p[3], const double a[3], const double b[3],
                    const double c[3]) {
  return crossingFrom(q, p, a, b, c) != 0;
}

int segmentCrossing(const double q[3], const double p[3], const double a[3], const double b[3],
                    const double c[3]) {
  return crossingFrom(q, p, a, b, c);
}

int verticalCrossing(const double s[2], const double a[3], const double b[3], const double c[3]) {
  const int first = verticalEdgeSide(s, a, b);
  if (first == 0) return 0;
  if (verticalEdgeSide(s, b, c) != first || verticalEdgeSide(s, c, a) != first) return 0;
  return first;
}

}  // namespace sampling::exact
