#pragma once
// Error-free transformations and the exact sign of a sum of doubles (Shewchuk's adaptive
// expansion arithmetic), shared by the host's exact crossing tests and the module's exact
// inside decision. Header only.

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace common::exact {

inline constexpr double kUnit = DBL_EPSILON / 2.0;  // relative rounding error of one operation

// a + b = x + y exactly, |y| <= ulp(x) / 2 (Knuth's two-sum).
inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// a × b = x + y exactly (barring underflow).
inline void twoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

// The sign of the exact sum of terms[0 .. n): the terms are added one by one to a
// nonoverlapping expansion (Shewchuk's Grow-Expansion, with zero elimination) built in place
// over the terms already read, whose largest component has the sign of the whole. The terms
// are overwritten.
inline int signOfSum(double* terms, std::size_t n) {
  std::size_t m = 0;  // terms[0 .. m) is the expansion so far
  for (std::size_t i = 0; i < n; ++i) {
    double q = terms[i];
    std::size_t k = 0;
    for (std::size_t j = 0; j < m; ++j) {
      double h;
      twoSum(q, terms[j], q, h);
      if (h != 0.0) terms[k++] = h;
    }
    if (q != 0.0) terms[k++] = q;
    m = k;
  }
  return m == 0 ? 0 : terms[m - 1] > 0.0 ? 1 : -1;
}

inline int signOf(double x) { return x > 0.0 ? 1 : x < 0.0 ? -1 : 0; }

}  // namespace common::exact
