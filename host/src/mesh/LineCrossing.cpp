// Exact line-triangle crossings: Plücker-style edge tests evaluated with Shewchuk's adaptive
// exact arithmetic, and simulation of simplicity (Edelsbrunner and Mücke) for the ties.
//
// Seen along the line's direction d, the line is a point and a triangle a, b, c a 2D triangle;
// the line crosses the triangle when the point lies on the same side of its three edges. The
// side of edge a -> b is the sign of
//     E(a, b) = det(d, a - s, b - s)          (s: the line's origin)
// which is antisymmetric in a and b, so two triangles sharing an edge see the line on
// opposite sides of it: inside exactly one of them. A line through the edge itself (E = 0), or
// through a vertex, is decided as if it had been moved by w = eps x + eps^2 y + eps^3 z for an
// infinitely small eps > 0: E then grows the terms
//     eps (d × (b - a))_x + eps^2 (d × (b - a))_y + eps^3 (d × (b - a))_z
// and the first one that is not zero gives the side. All of them vanish only for an edge
// parallel to d; a triangle with such an edge is parallel to the line and is never crossed. As
// the moved line is a real line in general position, every closed mesh (every edge used by two
// triangles) is crossed an even number of times by it, whatever the winding of its triangles.
//
// The signs are exact for the single-precision inputs: each is first evaluated in double with
// a bound on its rounding error, and only when the value lies within that bound is it summed
// again exactly, as a nonoverlapping expansion of doubles (every product of two floats is exact
// in double, and of three is exact as two doubles).

#include "mesh/LineCrossing.h"

#include <common/ExactSum.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace host {
namespace {

using common::exact::kUnit;
using common::exact::signOf;
using common::exact::signOfSum;
using common::exact::twoProduct;

constexpr std::size_t kMaxTerms = 36;

// Appends the six products of det(x, y, z) for float vectors, each exactly as two doubles.
double* appendDeterminant(const float x[3], const float y[3], const float z[3], double* out) {
  const auto product = [&](int i, int j, int k, double sign) {
    // A product of two floats is exact in double; its product with the third is exact as two.
    const double xy = sign * static_cast<double>(x[i]) * static_cast<double>(y[j]);
    twoProduct(xy, static_cast<double>(z[k]), out[0], out[1]);
    out += 2;
  };
  product(0, 1, 2, 1.0);
  product(0, 2, 1, -1.0);
  product(1, 2, 0, 1.0);
  product(1, 0, 2, -1.0);
  product(2, 0, 1, 1.0);
  product(2, 1, 0, -1.0);
  return out;
}

// The sign of det(d, a - s, b - s).
int sideAtOrigin(const Line& line, const float a[3], const float b[3]) {
  const float* s = line.origin;
  const float* d = line.direction;
  double A[3], B[3];
  for (int i = 0; i < 3; ++i) {
    A[i] = static_cast<double>(a[i]) - static_cast<double>(s[i]);
    B[i] = static_cast<double>(b[i]) - static_cast<double>(s[i]);
  }
  const double d0 = static_cast<double>(d[0]), d1 = static_cast<double>(d[1]),
               d2 = static_cast<double>(d[2]);
  const double m0 = A[1] * B[2] - A[2] * B[1];
  const double m1 = A[2] * B[0] - A[0] * B[2];
  const double m2 = A[0] * B[1] - A[1] * B[0];
  const double value = d0 * m0 + d1 * m1 + d2 * m2;
  const double permanent = std::fabs(d0) * (std::fabs(A[1] * B[2]) + std::fabs(A[2] * B[1])) +
                           std::fabs(d1) * (std::fabs(A[2] * B[0]) + std::fabs(A[0] * B[2])) +
                           std::fabs(d2) * (std::fabs(A[0] * B[1]) + std::fabs(A[1] * B[0]));
  // The differences, products and sums round at most 7 times along any term's path; 12 units
  // leave room for the rounding of the permanent itself.
  if (std::fabs(value) > 12.0 * kUnit * permanent) return signOf(value);
  // det(d, a - s, b - s) = det(d, a, b) + det(d, s, a) + det(d, b, s), of floats only.
  double terms[kMaxTerms];
  double* end = appendDeterminant(d, a, b, terms);
  end = appendDeterminant(d, s, a, end);
  end = appendDeterminant(d, b, s, end);
  return signOfSum(terms, static_cast<std::size_t>(end - terms));
}

// The sign of component `axis` of d × (b - a).
int sideOfPerturbation(const float d[3], const float a[3], const float b[3], int axis) {
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  const double ei = static_cast<double>(b[i]) - static_cast<double>(a[i]);
  const double ej = static_cast<double>(b[j]) - static_cast<double>(a[j]);
  const double p = static_cast<double>(d[i]) * ej;
  const double q = static_cast<double>(d[j]) * ei;
  const double value = p - q;
  if (std::fabs(value) > 6.0 * kUnit * (std::fabs(p) + std::fabs(q))) return signOf(value);
  const double di = static_cast<double>(d[i]), dj = static_cast<double>(d[j]);
  double terms[4] = {di * static_cast<double>(b[j]), -(di * static_cast<double>(a[j])),
                           -(dj * static_cast<double>(b[i])), dj * static_cast<double>(a[i])};
  return signOfSum(terms, 4);
}

}  // namespace

int edgeSide(const Line& line, const float a[3], const float b[3]) {
  const int side = sideAtOrigin(line, a, b);
  if (side != 0) return side;
  for (int axis = 0; axis < 3; ++axis) {
    const int tie = sideOfPerturbation(line.direction, a, b, axis);
    if (tie != 0) return tie;
  }
  return 0;
}

bool crossesExactly(const Line& line, const float a[3], const float b[3], const float c[3]) {
  const int first = edgeSide(line, a, b);
  if (first == 0) return false;
  return edgeSide(line, b, c) == first && edgeSide(line, c, a) == first;
}

CrossingPoint crossingPoint(const Line& line, const float a[3], const float b[3],
                            const float c[3]) {
  double A[3], B[3], C[3], d[3];
  for (int i = 0; i < 3; ++i) {
    A[i] = static_cast<double>(a[i]) - static_cast<double>(line.origin[i]);
    B[i] = static_cast<double>(b[i]) - static_cast<double>(line.origin[i]);
    C[i] = static_cast<double>(c[i]) - static_cast<double>(line.origin[i]);
    d[i] = static_cast<double>(line.direction[i]);
  }
  const auto det = [&](const double* x, const double* y) {
    return d[0] * (x[1] * y[2] - x[2] * y[1]) + d[1] * (x[2] * y[0] - x[0] * y[2]) +
           d[2] * (x[0] * y[1] - x[1] * y[0]);
  };
  // The edge values are the areas, seen along d, of the triangles the line's point makes with
  // each edge: the weight of a vertex is the area opposite it over the whole.
  const double wa = det(B, C), wb = det(C, A), wc = det(A, B);
  const double whole = wa + wb + wc;
  double u = whole != 0.0 ? wb / whole : 0.0;
  double v = whole != 0.0 ? wc / whole : 0.0;
  u = std::clamp(u, 0.0, 1.0);
  v = std::clamp(v, 0.0, 1.0 - u);
  // t from the plane: (a - s) · n / (d · n).
  double n[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    n[i] = (B[j] - A[j]) * (C[k] - A[k]) - (B[k] - A[k]) * (C[j] - A[j]);
  }
  const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  const double t = dn != 0.0 ? (A[0] * n[0] + A[1] * n[1] + A[2] * n[2]) / dn : 0.0;
  return {t, u, v};
}

}  // namespace host
