// CGAL's point-to-mesh distances: exact ones over the triangles taken by their boxes' distance,
// and its AABB tree's.

#include "ExactDistance.h"

#include <common/Check.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace testmesh {

using Exact = CGAL::Exact_predicates_exact_constructions_kernel;
using Inexact = CGAL::Exact_predicates_inexact_constructions_kernel;
using Primitive =
    CGAL::AABB_triangle_primitive<Inexact, std::vector<Inexact::Triangle_3>::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Inexact, Primitive>>;

struct ExactDistance::Impl {
  std::vector<Exact::Point_3> corners;  // 3 per triangle of the mesh
  std::vector<std::array<double, 6>> boxes;  // per triangle: low x, y, z, high x, y, z
  std::vector<Inexact::Triangle_3> triangles;  // those with area, for the tree
  Tree tree;

  Exact::FT squaredTo(std::size_t t, const Exact::Point_3& q) const {
    const Exact::Point_3 &a = corners[3 * t], &b = corners[3 * t + 1], &c = corners[3 * t + 2];
    if (CGAL::collinear(a, b, c)) {
      return std::min({CGAL::squared_distance(q, Exact::Segment_3(a, b)),
                       CGAL::squared_distance(q, Exact::Segment_3(b, c)),
                       CGAL::squared_distance(q, Exact::Segment_3(c, a))});
    }
    return CGAL::squared_distance(q, Exact::Triangle_3(a, b, c));
  }
};

namespace {

Exact::Point_3 point(const double* p) { return {p[0], p[1], p[2]}; }

// The double nearest an exact number. CGAL::to_double alone may answer from the lazy number's
// interval, which it trusts to a relative 1e-5: a sliver's distance came out 1e-10 short so.
double toDouble(const Exact::FT& x) { return CGAL::to_double(CGAL::exact(x)); }

}  // namespace

ExactDistance::ExactDistance(std::span<const double> positions, std::span<const int> triangles)
    : impl_(new Impl) {
  MF_CHECK(triangles.size() >= 3);
  for (std::size_t c = 0; c + 2 < triangles.size(); c += 3) {
    std::array<double, 6> box = {std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    Inexact::Point_3 inexact[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const int index = triangles[c + k];
      MF_CHECK(index >= 0 && 3 * static_cast<std::size_t>(index) + 2 < positions.size());
      const double* p = &positions[3 * static_cast<std::size_t>(index)];
      impl_->corners.push_back(point(p));
      inexact[k] = Inexact::Point_3(p[0], p[1], p[2]);
      for (std::size_t i = 0; i < 3; ++i) {
        box[i] = std::min(box[i], p[i]);
        box[i + 3] = std::max(box[i + 3], p[i]);
      }
    }
    impl_->boxes.push_back(box);
    if (!CGAL::collinear(inexact[0], inexact[1], inexact[2]))
      impl_->triangles.emplace_back(inexact[0], inexact[1], inexact[2]);
  }
  if (!impl_->triangles.empty())
    impl_->tree.rebuild(impl_->triangles.begin(), impl_->triangles.end());
  impl_->tree.accelerate_distance_queries();
}

ExactDistance::~ExactDistance() = default;

double ExactDistance::distance(const double p[3]) const {
  // The triangles nearest by their boxes first; once a box is farther than the nearest exact
  // distance found (with room for the rounding of the boxes' distances), none after it can be
  // nearer.
  const std::size_t count = impl_->boxes.size();
  std::vector<std::pair<double, std::size_t>> order(count);
  for (std::size_t t = 0; t < count; ++t) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double d = std::max({impl_->boxes[t][i] - p[i], 0.0, p[i] - impl_->boxes[t][i + 3]});
      sum += d * d;
    }
    order[t] = {sum, t};
  }
  std::sort(order.begin(), order.end());
  const Exact::Point_3 q = point(p);
  Exact::FT best = impl_->squaredTo(order[0].second, q);
  double bestBound = toDouble(best);
  for (std::size_t k = 1; k < count && order[k].first <= bestBound * (1 + 1e-9); ++k) {
    const Exact::FT d = impl_->squaredTo(order[k].second, q);
    if (d < best) {
      best = d;
      bestBound = toDouble(best);
    }
  }
  return std::sqrt(toDouble(best));
}

double ExactDistance::treeDistance(const double p[3]) const {
  MF_CHECK(!impl_->triangles.empty());
  return std::sqrt(impl_->tree.squared_distance(Inexact::Point_3(p[0], p[1], p[2])));
}

double ExactDistance::toTriangle(std::size_t t, const double p[3]) const {
  MF_CHECK_LT(t, impl_->boxes.size());
  return std::sqrt(toDouble(impl_->squaredTo(t, point(p))));
}

}  // namespace testmesh
