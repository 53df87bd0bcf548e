// Point-to-surface distance over a bounding volume hierarchy; point-triangle closest points by
// Voronoi regions (Ericson, "Real-Time Collision Detection", 5.1.5).
//
// The region tests take the corner opposite the longest edge as their corner a: their Gram
// determinant there, |ab x ac|^2 = |ab|^2 |ac|^2 sin^2(A), loses the least to rounding, since
// A is the largest angle. In the face region the nearest point is p's projection on the plane,
// computed from the normal (its distance then errs by rounding over sin(A) times the distances
// involved, against rounding over sin^2(A) for the point rebuilt from the barycentric
// weights). A sliver, whose largest angle is within about 1e-6 of a straight one, or a
// triangle without area, gets its three edges tested beside the regions and keeps the nearest:
// an edge's nearest point is well conditioned whatever the triangle's shape, and the regions'
// face point is then rebuilt from its weights, which keeps it on the triangle.

#include "sampling/SurfaceDistance.h"

#include <common/Check.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "sampling/TaskArena.h"

namespace sampling {
namespace {

inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void sub(const double a[3], const double b[3], double out[3]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Below this sin^2 of the largest angle a triangle is a sliver (see the file's comment).
constexpr double kThinSine2 = 1e-12;
// In a stored triangle's flags: its corners were rotated by flags & 3; a sliver.
constexpr std::uint32_t kThinFlag = 4;

// Where the corner opposite the longest edge of (t0, t1, t2) is: 0, 1 or 2.
int widestCorner(const double* t0, const double* t1, const double* t2) {
  double e[3];
  sub(t2, t1, e);
  const double l0 = dot(e, e);  // opposite t0
  sub(t0, t2, e);
  const double l1 = dot(e, e);
  sub(t1, t0, e);
  const double l2 = dot(e, e);
  if (l0 >= l1 && l0 >= l2) return 0;
  return l1 >= l2 ? 1 : 2;
}

bool isThin(const double a[3], const double b[3], const double c[3]) {
  double ab[3], ac[3], n[3];
  sub(b, a, ab);
  sub(c, a, ac);
  cross(ab, ac, n);
  const double n2 = dot(n, n);
  return !(n2 > kThinSine2 * dot(ab, ab) * dot(ac, ac));
}

// Nearest point of segment (a, b) to p as the weight t of b: a + t (b - a). A segment of no
// length gives a.
inline double segmentWeight(const double p[3], const double a[3], const double b[3]) {
  double ab[3], ap[3];
  sub(b, a, ab);
  sub(p, a, ap);
  const double length2 = dot(ab, ab);
  if (!(length2 > 0.0)) return 0.0;
  return std::clamp(dot(ap, ab) / length2, 0.0, 1.0);
}

// The answer q, with `offset` = p - q computed from differences of nearby points: far from
// the origin those are exact where p - q, rounded to the coordinates' precision, is not, so
// the distance keeps the precision of the mesh's own scale.
inline void setResult(TrianglePoint& r, const double p[3], const double offset[3], double u,
                      double v, double w) {
  for (int i = 0; i < 3; ++i) r.point[i] = p[i] - offset[i];
  r.barycentric[0] = u;
  r.barycentric[1] = v;
  r.barycentric[2] = w;
  r.squaredDistance = dot(offset, offset);
}

inline void atCorner(TrianglePoint& r, const double p[3], const double corner[3], int which) {
  double offset[3];
  sub(p, corner, offset);
  double weights[3] = {0.0, 0.0, 0.0};
  weights[which] = 1.0;
  setResult(r, p, offset, weights[0], weights[1], weights[2]);
  std::copy_n(corner, 3, r.point);
}

inline void onEdge(TrianglePoint& r, const double p[3], const double a[3], const double b[3],
                   double t, int from, int to) {
  double offset[3];
  for (int i = 0; i < 3; ++i) offset[i] = (p[i] - a[i]) - t * (b[i] - a[i]);
  double weights[3] = {0.0, 0.0, 0.0};
  weights[from] = 1.0 - t;
  weights[to] = t;
  setResult(r, p, offset, weights[0], weights[1], weights[2]);
  // The ends exactly, rather than p less an offset rounded twice.
  if (t == 0.0) std::copy_n(a, 3, r.point);
  if (t == 1.0) std::copy_n(b, 3, r.point);
}

// How the face region's point is made: p's projection on the plane (the better for a triangle
// of fair shape), or a + v ab + w ac from the weights, which is on the triangle whatever its
// shape (a sliver's normal may point anywhere, and its projection with it).
enum class FacePoint { kProjection, kWeights };

// The Voronoi-region method on (a, b, c). Precondition: no two corners are equal.
TrianglePoint byRegions(const double p[3], const double a[3], const double b[3],
                        const double c[3], FacePoint face) {
  TrianglePoint r;
  double ab[3], ac[3], ap[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(p, a, ap);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) {
    atCorner(r, p, a, 0);
    return r;
  }
  double bp[3];
  sub(p, b, bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) {
    atCorner(r, p, b, 1);
    return r;
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
    onEdge(r, p, a, b, std::clamp(d1 / (d1 - d3), 0.0, 1.0), 0, 1);
    return r;
  }
  double cp[3];
  sub(p, c, cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) {
    atCorner(r, p, c, 2);
    return r;
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
    onEdge(r, p, a, c, std::clamp(d2 / (d2 - d6), 0.0, 1.0), 0, 2);
    return r;
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    onEdge(r, p, b, c, std::clamp((d4 - d3) / ((d4 - d3) + (d5 - d6)), 0.0, 1.0), 1, 2);
    return r;
  }
  // The face: p's projection on the plane.
  double n[3];
  cross(ab, ac, n);
  const double n2 = dot(n, n);
  const double sum = va + vb + vc;
  const double v = sum > 0.0 ? std::clamp(vb / sum, 0.0, 1.0) : 1.0 / 3.0;
  const double w = sum > 0.0 ? std::clamp(vc / sum, 0.0, 1.0 - v) : 1.0 / 3.0;
  double offset[3];
  if (face == FacePoint::kProjection && n2 > 0.0) {
    const double s = dot(n, ap) / n2;
    for (int i = 0; i < 3; ++i) offset[i] = s * n[i];
  } else {
    for (int i = 0; i < 3; ++i) offset[i] = ap[i] - v * ab[i] - w * ac[i];
  }
  setResult(r, p, offset, 1.0 - v - w, v, w);
  return r;
}

// The nearest point of (a, b, c), a its widest corner; `thin` as isThin says.
TrianglePoint closestOrdered(const double p[3], const double a[3], const double b[3],
                             const double c[3], bool thin) {
  if (!thin) return byRegions(p, a, b, c, FacePoint::kProjection);
  TrianglePoint best;
  best.squaredDistance = std::numeric_limits<double>::infinity();
  const double* corners[3] = {a, b, c};
  bool distinct = true;
  for (int e = 0; e < 3; ++e) {
    const double* from = corners[e];
    const double* to = corners[(e + 1) % 3];
    distinct = distinct && !(from[0] == to[0] && from[1] == to[1] && from[2] == to[2]);
    TrianglePoint candidate;
    onEdge(candidate, p, from, to, segmentWeight(p, from, to), e, (e + 1) % 3);
    if (candidate.squaredDistance < best.squaredDistance) best = candidate;
  }
  if (distinct) {
    const TrianglePoint face = byRegions(p, a, b, c, FacePoint::kWeights);
    if (face.squaredDistance < best.squaredDistance) best = face;
  }
  return best;
}

// Corner `rotation` of the triangle is moved to the front: ordered corner k is original
// corner (k + rotation) % 3. Barycentric weights go back by the same map.
inline void unrotate(const double ordered[3], int rotation, double original[3]) {
  for (int k = 0; k < 3; ++k) original[(k + rotation) % 3] = ordered[k];
}

}  // namespace

TrianglePoint closestPointOnTriangle(const double p[3], const double a[3], const double b[3],
                                     const double c[3]) {
  const double* corners[3] = {a, b, c};
  const int rotation = widestCorner(a, b, c);
  const double* o0 = corners[rotation];
  const double* o1 = corners[(rotation + 1) % 3];
  const double* o2 = corners[(rotation + 2) % 3];
  TrianglePoint r = closestOrdered(p, o0, o1, o2, isThin(o0, o1, o2));
  const double ordered[3] = {r.barycentric[0], r.barycentric[1], r.barycentric[2]};
  unrotate(ordered, rotation, r.barycentric);
  return r;
}

// Builds the tree over a range of triangles: the range's node, then its children's subtrees,
// the first child's right after it. A range of n triangles takes nodes(n) nodes whatever its
// triangles, so two subtrees are built side by side into places known beforehand.
struct DistanceTree::Builder {
  std::vector<Node>& nodes;
  const std::vector<Triangle>& triangles;
  const std::vector<double>& centroids;  // 3 per triangle
  // The triangles in the order of the leaves: each range is split in place.
  std::vector<std::uint32_t> order;

  // (leaves of n triangles, leaves of n + 1): the halves of n + 1 are those of n with one of
  // them one larger, so both counts follow from those of n / 2 and n / 2 + 1.
  static std::pair<std::size_t, std::size_t> leavesFor(std::size_t n) {
    if (n < kLeafTriangles) return {1, 1};
    if (n == kLeafTriangles) return {1, 2};
    const auto [half, halfPlusOne] = leavesFor(n / 2);
    if (n % 2 == 0) return {2 * half, half + halfPlusOne};
    return {half + halfPlusOne, 2 * halfPlusOne};
  }
  static std::size_t nodesFor(std::size_t n) { return 2 * leavesFor(n).first - 1; }

  double centroid(std::uint32_t t, int axis) const {
    return centroids[3 * static_cast<std::size_t>(t) + static_cast<std::size_t>(axis)];
  }

  // A leaf's box from its triangles' corners; an inner node's is its children's, joined once
  // they are built.
  void leafBox(Node& node, std::size_t begin, std::size_t end) const {
    for (int i = 0; i < 3; ++i) {
      node.lo[i] = std::numeric_limits<double>::infinity();
      node.hi[i] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t k = begin; k < end; ++k) {
      for (const auto& corner : triangles[order[k]].corner) {
        for (int i = 0; i < 3; ++i) {
          node.lo[i] = std::min(node.lo[i], corner[i]);
          node.hi[i] = std::max(node.hi[i], corner[i]);
        }
      }
    }
  }

  void build(std::size_t at, std::size_t begin, std::size_t end) {
    Node& node = nodes[at];
    const std::size_t n = end - begin;
    if (n <= kLeafTriangles) {
      leafBox(node, begin, end);
      node.nextOrFirst = static_cast<std::uint32_t>(begin);
      node.count = static_cast<std::uint32_t>(n);
      return;
    }
    // Split at the median of the centroids along the longest side of their box (ties by
    // triangle number, so the tree is the same whatever the threads).
    double lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::numeric_limits<double>::infinity();
      hi[i] = -lo[i];
    }
    for (std::size_t k = begin; k < end; ++k) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], centroid(order[k], i));
        hi[i] = std::max(hi[i], centroid(order[k], i));
      }
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (hi[i] - lo[i] > hi[axis] - lo[axis]) axis = i;
    const std::size_t middle = begin + n / 2;
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(begin);
    std::nth_element(first, order.begin() + static_cast<std::ptrdiff_t>(middle),
                     order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::uint32_t x, std::uint32_t y) {
                       const double kx = centroid(x, axis), ky = centroid(y, axis);
                       return kx < ky || (kx == ky && x < y);
                     });
    const std::size_t left = at + 1;
    const std::size_t right = left + nodesFor(n / 2);
    node.nextOrFirst = static_cast<std::uint32_t>(right);
    node.count = 0;
    if (n >= 8192) {
      tbb::parallel_invoke([&] { build(left, begin, middle); },
                           [&] { build(right, middle, end); });
    } else {
      build(left, begin, middle);
      build(right, middle, end);
    }
    for (int i = 0; i < 3; ++i) {
      node.lo[i] = std::min(nodes[left].lo[i], nodes[right].lo[i]);
      node.hi[i] = std::max(nodes[left].hi[i], nodes[right].hi[i]);
    }
  }
};

DistanceTree DistanceTree::build(const TriangleMeshView& mesh, int threads,
                                 SampleFailure& failure) {
  failure = {};
  DistanceTree tree;
  const std::size_t count = mesh.triangles.size() / 3;
  if (count == 0) {
    failure = {"the mesh has no triangles, so there is no surface to measure the distance to"};
    return tree;
  }
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    failure = {"the mesh has " + std::to_string(count) +
               " triangles; the distance tree takes at most 2147483647"};
    return tree;
  }
  const std::size_t vertexCount = mesh.positions.size() / 3;
  // The box of the vertices the triangles use. The tree keeps the mesh scaled by the power of
  // two that brings the box's longest side to [1, 2): exact, and it keeps the products of the
  // closest-point tests (up to fourth powers of lengths) clear of overflow and underflow at
  // any size.
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::numeric_limits<double>::infinity();
    hi[i] = -lo[i];
  }
  for (std::size_t t = 0; t < count; ++t) {
    for (int c = 0; c < 3; ++c) {
      const int index = mesh.triangles[3 * t + static_cast<std::size_t>(c)];
      MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertexCount);
      const double* v = mesh.positions.data() + 3 * static_cast<std::size_t>(index);
      for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i])) {
          failure = {"triangle " + std::to_string(t) +
                     " has a vertex with a non-finite coordinate; no distance can be measured"};
          return tree;
        }
        lo[i] = std::min(lo[i], v[i]);
        hi[i] = std::max(hi[i], v[i]);
      }
    }
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  const double scale =
      extent > 0.0 && std::isfinite(extent) ? std::ldexp(1.0, -std::ilogb(extent)) : 1.0;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(lo[i] * scale) || !std::isfinite(hi[i] * scale) ||
        !std::isfinite(hi[i] - lo[i])) {
      failure = {"the mesh's box spans more than doubles hold, or lies too far from the origin "
                 "for its size; no distance can be measured"};
      return tree;
    }
    tree.centre_[i] = 0.5 * (lo[i] * scale) + 0.5 * (hi[i] * scale);
  }
  tree.scale_ = scale;
  std::vector<Triangle> triangles(count);
  std::vector<double> centroids(3 * count);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t) {
        double corners[3][3];
        for (int c = 0; c < 3; ++c) {
          const int index = mesh.triangles[3 * t + static_cast<std::size_t>(c)];
          const double* v = mesh.positions.data() + 3 * static_cast<std::size_t>(index);
          for (int i = 0; i < 3; ++i) corners[c][i] = v[i] * scale;
        }
        Triangle& out = triangles[t];
        const int rotation = widestCorner(corners[0], corners[1], corners[2]);
        for (int k = 0; k < 3; ++k) std::copy_n(corners[(k + rotation) % 3], 3, out.corner[k]);
        out.index = static_cast<std::uint32_t>(t);
        const bool thin = isThin(out.corner[0], out.corner[1], out.corner[2]);
        out.flags = static_cast<std::uint32_t>(rotation) | (thin ? kThinFlag : 0u);
        double ab[3], ac[3];
        sub(out.corner[1], out.corner[0], ab);
        sub(out.corner[2], out.corner[0], ac);
        cross(ab, ac, out.normal);
        const double length = std::sqrt(dot(out.normal, out.normal));
        for (double& x : out.normal) x = thin || !(length > 0.0) ? 0.0 : x / length;
        for (int i = 0; i < 3; ++i)
          centroids[3 * t + static_cast<std::size_t>(i)] =
              (corners[0][i] + corners[1][i] + corners[2][i]) / 3.0;
      }
    });
  });
  std::vector<Node> nodes(Builder::nodesFor(count));
  Builder builder{nodes, triangles, centroids, std::vector<std::uint32_t>(count)};
  for (std::size_t t = 0; t < count; ++t) builder.order[t] = static_cast<std::uint32_t>(t);
  arena.execute([&] { builder.build(0, 0, count); });
  tree.triangles_.resize(count);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k)
        tree.triangles_[k] = triangles[builder.order[k]];
    });
  });
  tree.wide_.reserve(nodes.size() / 2 + 1);
  tree.collapse(nodes, 0);
  return tree;
}

// Node `at` of the binary tree and the nodes under it, as wide nodes: its children, each
// replaced by its own two when it is a node, become the wide node's children. Returns the wide
// node's index; the first made is the root.
std::uint32_t DistanceTree::collapse(const std::vector<Node>& nodes, std::uint32_t at) {
  std::uint32_t kids[4];
  int n = 0;
  const auto add = [&](std::uint32_t k) {
    if (nodes[k].count == 0) {
      kids[n++] = k + 1;
      kids[n++] = nodes[k].nextOrFirst;
    } else {
      kids[n++] = k;
    }
  };
  if (nodes[at].count != 0) {
    kids[n++] = at;  // a tree of one leaf
  } else {
    add(at + 1);
    add(nodes[at].nextOrFirst);
  }
  const auto index = static_cast<std::uint32_t>(wide_.size());
  wide_.emplace_back();
  for (int k = 0; k < 4; ++k) {
    WideNode& w = wide_[index];
    for (int i = 0; i < 3; ++i) {
      w.lo[i][k] = k < n ? nodes[kids[k]].lo[i] : std::numeric_limits<double>::infinity();
      w.hi[i][k] = k < n ? nodes[kids[k]].hi[i] : -std::numeric_limits<double>::infinity();
    }
    w.child[k] = 0;
    w.count[k] = 0;
    if (k >= n) continue;
    const Node& kid = nodes[kids[k]];
    if (kid.count != 0) {
      w.child[k] = kid.nextOrFirst;
      w.count[k] = kid.count;
    } else {
      const std::uint32_t child = collapse(nodes, kids[k]);  // may move wide_
      wide_[index].child[k] = child;
    }
  }
  return index;
}

bool DistanceTree::withinReach(const double p[3]) const {
  for (int i = 0; i < 3; ++i) {
    const double x = p[i] * scale_;
    if (!(std::fabs(x - centre_[i]) <= kReach)) return false;
  }
  return true;
}

SurfacePoint DistanceTree::nearest(const double query[3]) const {
  MF_CHECK(!wide_.empty());
  const double p[3] = {query[0] * scale_, query[1] * scale_, query[2] * scale_};
  double best2 = std::numeric_limits<double>::infinity();
  TrianglePoint best{};
  const Triangle* bestTriangle = nullptr;
  const auto testLeaf = [&](std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t t = first; t != first + count; ++t) {
      const Triangle& tri = triangles_[t];
      double ap[3];
      sub(p, tri.corner[0], ap);
      const double plane = dot(tri.normal, ap);
      if (plane * plane >= best2) continue;
      const bool thin = (tri.flags & kThinFlag) != 0;
      const TrianglePoint candidate =
          closestOrdered(p, tri.corner[0], tri.corner[1], tri.corner[2], thin);
      if (candidate.squaredDistance < best2) {
        best2 = candidate.squaredDistance;
        best = candidate;
        bestTriangle = &tri;
      }
    }
  };
  struct Pending {
    std::uint32_t node;
    double distance2;
  };
  // Each level pushes at most four, and the wide tree has at most 16 levels (half the binary
  // tree's 32 halvings of at most 2^31 triangles).
  Pending stack[128];
  int depth = 0;
  std::uint32_t at = 0;
  for (;;) {
    const WideNode& node = wide_[at];
    double d[4];
    for (int k = 0; k < 4; ++k) {
      const double x = std::max(node.lo[0][k] - p[0], 0.0) + std::max(p[0] - node.hi[0][k], 0.0);
      const double y = std::max(node.lo[1][k] - p[1], 0.0) + std::max(p[1] - node.hi[1][k], 0.0);
      const double z = std::max(node.lo[2][k] - p[2], 0.0) + std::max(p[2] - node.hi[2][k], 0.0);
      d[k] = x * x + y * y + z * z;
    }
    // The children nearest first (a sorting network of four).
    int order[4] = {0, 1, 2, 3};
    const auto swapIf = [&](int i, int j) {
      if (d[order[j]] < d[order[i]]) std::swap(order[i], order[j]);
    };
    swapIf(0, 1);
    swapIf(2, 3);
    swapIf(0, 2);
    swapIf(1, 3);
    swapIf(1, 2);
    // Leaves at once, nearest first, each narrowing the search; nodes onto the stack, the
    // nearest on top.
    std::uint32_t inner[4];
    double innerDistance[4];
    int innerCount = 0;
    for (const int k : order) {
      if (!(d[k] < best2)) break;
      if (node.count[k] != 0) {
        testLeaf(node.child[k], node.count[k]);
      } else {
        inner[innerCount] = node.child[k];
        innerDistance[innerCount++] = d[k];
      }
    }
    for (int k = innerCount - 1; k >= 0; --k) {
      if (!(innerDistance[k] < best2)) continue;
      MF_CHECK_LT(depth, 128);
      stack[depth++] = {inner[k], innerDistance[k]};
    }
    // The nearest pending node that may still hold a nearer point.
    bool found = false;
    while (depth > 0) {
      const Pending next = stack[--depth];
      if (next.distance2 < best2) {
        at = next.node;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  MF_CHECK(bestTriangle != nullptr);
  SurfacePoint out;
  out.distance = std::sqrt(best2) / scale_;
  for (int i = 0; i < 3; ++i) out.point[i] = best.point[i] / scale_;
  unrotate(best.barycentric, static_cast<int>(bestTriangle->flags & 3u), out.barycentric);
  out.triangle = bestTriangle->index;
  return out;
}

SampleFailure DistanceTree::nearest(std::span<const double> points, std::span<SurfacePoint> out,
                                    int threads) const {
  MF_CHECK_EQ(points.size() % 3, std::size_t{0});
  MF_CHECK_EQ(out.size(), points.size() / 3);
  if (wide_.empty()) return {"the distance tree is empty: its mesh had no surface"};
  const std::size_t count = out.size();
  for (std::size_t i = 0; i < count; ++i) {
    const double* p = &points[3 * i];
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) {
      return {"query point " + std::to_string(i) + " (" + std::to_string(p[0]) + ", " +
              std::to_string(p[1]) + ", " + std::to_string(p[2]) +
              ") has a non-finite coordinate; no distance was measured"};
    }
    if (!withinReach(p)) {
      return {"query point " + std::to_string(i) + " (" + std::to_string(p[0]) + ", " +
              std::to_string(p[1]) + ", " + std::to_string(p[2]) +
              ") lies more than 10^75 times the mesh's size from it; no distance was measured"};
    }
  }
  // The points are visited in Morton order over their box, so that consecutive queries walk
  // much the same nodes and triangles and find them in cache; each answer is that of its point
  // alone, so the order changes nothing else.
  double lo[3], scale[3];
  for (int i = 0; i < 3; ++i) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t k = 0; k < count; ++k) {
      low = std::min(low, points[3 * k + static_cast<std::size_t>(i)]);
      high = std::max(high, points[3 * k + static_cast<std::size_t>(i)]);
    }
    lo[i] = low;
    // Differences beyond doubles (a box across the whole range) are scaled in halves.
    const double extent = 0.5 * high - 0.5 * low;
    scale[i] = extent > 0.0 ? 1023.0 / extent : 0.0;
  }
  const auto spread = [](std::uint64_t x) {  // 10 bits to every third of 30
    x = (x | (x << 16)) & 0x030000FFull;
    x = (x | (x << 8)) & 0x0300F00Full;
    x = (x | (x << 4)) & 0x030C30C3ull;
    return (x | (x << 2)) & 0x09249249ull;
  };
  std::vector<std::uint64_t> keys(count);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k) {
        std::uint64_t code = 0;
        for (int i = 0; i < 3; ++i) {
          const double cell =
              std::clamp((0.5 * points[3 * k + static_cast<std::size_t>(i)] - 0.5 * lo[i]) *
                             scale[i],
                         0.0, 1023.0);
          code |= spread(static_cast<std::uint64_t>(cell)) << i;
        }
        keys[k] = code << 32 | k;  // the index breaks ties and comes back out
      }
    });
    tbb::parallel_sort(keys.begin(), keys.end());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kBatchPoints),
                      [&](const auto& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          const std::size_t i = keys[k] & 0xFFFFFFFFull;
                          out[i] = nearest(&points[3 * i]);
                        }
                      });
  });
  return {};
}

}  // namespace sampling
