// The fast winding number: Barill et al.'s (2018) tree of far-field expansions over Van
// Oosterom and Strackee's (1983) triangle solid angles; see FastWindingNumber.h.
//
// The tree splits the triangles at the median of their centroids along the longest side of the
// centroids' box, down to leaves of at most kLeafTriangles; each node keeps its box (for the
// distance queries), its centre (the area-weighted centroid of its triangles), its radius (a
// bound on the distance from the centre to any of its corners) and its expansion. A node's
// moments are summed from its children's about one reference point, the mesh's box centre, and
// moved to the node's own centre once.
//
// The expansion: with g(r) = r / |r|^3 the dipole kernel, a triangle's solid angle at q is the
// integral over it of g(x - q) . n dA. About a centre c, x - q = r + d with r = c - q, and
//   g(r + d) = g(r) + J(r) d + 1/2 T(r)[d, d] + O(|d|^3 / |r|^5),
//   J_ij = delta_ij / |r|^3 - 3 r_i r_j / |r|^5,
//   T_ijk = -3 (delta_ij r_k + delta_ik r_j + delta_jk r_i) / |r|^5 + 15 r_i r_j r_k / |r|^7,
// so the node adds n . g(r) + sum_ij J_ij m_ij + 1/2 sum_ijk T_ijk q_ijk with its moments.

#include "sampling/FastWindingNumber.h"

#include <common/Check.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sampling {
namespace {

// The start of a running minimum or maximum (INFINITY is a float).
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Pairs (j, k), j <= k, in the order of Expansion::q's six entries per i.
constexpr int kPairJ[6] = {0, 0, 0, 1, 1, 2};
constexpr int kPairK[6] = {0, 1, 2, 1, 2, 2};

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The squared distance from p to the box lo .. hi.
double boxDistance2(const double lo[3], const double hi[3], const double p[3]) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double below = lo[a] - p[a], above = p[a] - hi[a];
    const double d = std::max({below, above, 0.0});
    sum += d * d;
  }
  return sum;
}

// A node's moments about the reference point, which add up from children to parent.
struct RawMoments {
  double area = 0.0;
  double weightedCentroid[3] = {0.0, 0.0, 0.0};  // sum of area x centroid
  double n[3] = {0.0, 0.0, 0.0};
  double s1[9] = {};   // sum of n_i centroid_j
  double s2[18] = {};  // sum of n_i / 12 (sum of v_j v_k over corners + s_j s_k), s = v0 + v1 + v2

  void add(const RawMoments& o) {
    area += o.area;
    for (int i = 0; i < 3; ++i) weightedCentroid[i] += o.weightedCentroid[i], n[i] += o.n[i];
    for (int i = 0; i < 9; ++i) s1[i] += o.s1[i];
    for (int i = 0; i < 18; ++i) s2[i] += o.s2[i];
  }

  // Adds the triangle of `corners` (9 doubles), taken relative to `origin`.
  void addTriangle(const double* corners, const double origin[3]) {
    double v[3][3], sum[3];
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 3; ++a) v[c][a] = corners[3 * c + a] - origin[a];
    for (int a = 0; a < 3; ++a) sum[a] = v[0][a] + v[1][a] + v[2][a];
    const double e0[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const double e1[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    double normal[3];
    cross(e0, e1, normal);
    for (double& x : normal) x *= 0.5;  // the area-weighted normal
    const double a = std::sqrt(dot(normal, normal));
    area += a;
    for (int i = 0; i < 3; ++i) {
      weightedCentroid[i] += a * sum[i] / 3.0;
      n[i] += normal[i];
      for (int j = 0; j < 3; ++j) s1[3 * i + j] += normal[i] * sum[j] / 3.0;
      for (int s = 0; s < 6; ++s) {
        const int j = kPairJ[s], k = kPairK[s];
        const double second =
            v[0][j] * v[0][k] + v[1][j] * v[1][k] + v[2][j] * v[2][k] + sum[j] * sum[k];
        s2[6 * i + s] += normal[i] * second / 12.0;
      }
    }
  }
};

// A bound on the distance from `centre` to any point of the box lo .. hi.
double farthestCorner(const double lo[3], const double hi[3], const double centre[3]) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = std::max(centre[a] - lo[a], hi[a] - centre[a]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::size_t leavesFor(std::size_t triangles) {
  if (triangles <= FastWindingNumber::kLeafTriangles) return 1;
  return leavesFor(triangles / 2) + leavesFor(triangles - triangles / 2);
}

}  // namespace

// Ericson, "Real-Time Collision Detection", 5.1.5: the closest point by the Voronoi region
// of p.
double triangleDistance2(const double a[3], const double b[3], const double c[3],
                         const double p[3]) {
  double ab[3], ac[3], ap[3], closest[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = b[i] - a[i];
    ac[i] = c[i] - a[i];
    ap[i] = p[i] - a[i];
  }
  const auto distanceTo = [&](const double x[3]) {
    const double d[3] = {p[0] - x[0], p[1] - x[1], p[2] - x[2]};
    return dot(d, d);
  };
  const auto along = [&](const double from[3], const double e[3], double t) {
    for (int i = 0; i < 3; ++i) closest[i] = from[i] + t * e[i];
    return distanceTo(closest);
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return distanceTo(a);
  double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return distanceTo(b);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return along(a, ab, d1 / (d1 - d3));
  double cp[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return distanceTo(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return along(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double bc[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    return along(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const double sum = va + vb + vc;
  if (!(sum > 0.0)) {  // a degenerate triangle: the nearest of its three edges
    double best = std::numeric_limits<double>::infinity();
    const double* corner[3] = {a, b, c};
    for (int e = 0; e < 3; ++e) {
      const double* from = corner[e];
      const double* to = corner[(e + 1) % 3];
      const double edge[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
      const double fp[3] = {p[0] - from[0], p[1] - from[1], p[2] - from[2]};
      const double length2 = dot(edge, edge);
      const double t = length2 > 0.0 ? std::clamp(dot(fp, edge) / length2, 0.0, 1.0) : 0.0;
      best = std::min(best, along(from, edge, t));
    }
    return best;
  }
  const double v = vb / sum, w = vc / sum;
  for (int i = 0; i < 3; ++i) closest[i] = a[i] + v * ab[i] + w * ac[i];
  return distanceTo(closest);
}

double solidAngle(const double a[3], const double b[3], const double c[3], const double q[3]) {
  const double A[3] = {a[0] - q[0], a[1] - q[1], a[2] - q[2]};
  const double B[3] = {b[0] - q[0], b[1] - q[1], b[2] - q[2]};
  const double C[3] = {c[0] - q[0], c[1] - q[1], c[2] - q[2]};
  double bc[3];
  cross(B, C, bc);
  const double numerator = dot(A, bc);
  const double la = std::sqrt(dot(A, A)), lb = std::sqrt(dot(B, B)), lc = std::sqrt(dot(C, C));
  const double denominator = la * lb * lc + dot(A, B) * lc + dot(B, C) * la + dot(C, A) * lb;
  // Both zero: q on a corner, or a degenerate triangle seen along its line; a zero numerator
  // over a negative denominator: q on the triangle itself, where the solid angle jumps from
  // -2 pi to 2 pi and its mean, 0, is the one both sides agree on.
  if (numerator == 0.0) return 0.0;
  return 2.0 * std::atan2(numerator, denominator);
}

struct FastWindingNumber::Builder {
  FastWindingNumber& tree;
  const TriangleMeshView& mesh;
  double origin[3];
  std::vector<double> centroids;          // per triangle of the mesh
  std::vector<std::uint32_t> items;       // triangle indices, permuted into leaf order

  const double* vertex(std::uint32_t triangle, int c) const {
    return mesh.positions.data() +
           3 * static_cast<std::size_t>(mesh.triangles[3 * static_cast<std::size_t>(triangle) +
                                                       static_cast<std::size_t>(c)]);
  }

  // Builds node `index` over items[begin, end) and returns its moments.
  RawMoments node(std::size_t index, std::size_t begin, std::size_t end) {
    Node& node = tree.nodes_[index];
    RawMoments raw;
    const std::size_t size = end - begin;
    if (size <= kLeafTriangles) {
      for (int a = 0; a < 3; ++a) node.lo[a] = kInfinity, node.hi[a] = -kInfinity;
      for (std::size_t slot = begin; slot != end; ++slot) {
        double* out = tree.corners_.data() + 9 * slot;
        for (int c = 0; c < 3; ++c) {
          const double* v = vertex(items[slot], c);
          for (int a = 0; a < 3; ++a) {
            out[3 * c + a] = v[a];
            node.lo[a] = std::min(node.lo[a], v[a]);
            node.hi[a] = std::max(node.hi[a], v[a]);
          }
        }
        raw.addTriangle(out, origin);
        tree.order_[slot] = items[slot];
      }
      node.first = static_cast<std::uint32_t>(begin);
      node.count = static_cast<std::uint32_t>(size);
    } else {
      // The split: the median centroid along the longest side of the centroids' box.
      double lo[3] = {kInfinity, kInfinity, kInfinity}, hi[3] = {-kInfinity, -kInfinity, -kInfinity};
      for (std::size_t i = begin; i != end; ++i)
        for (std::size_t a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], centroids[3 * items[i] + a]);
          hi[a] = std::max(hi[a], centroids[3 * items[i] + a]);
        }
      std::size_t axis = 0;
      for (std::size_t a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
      const std::size_t middle = begin + size / 2;
      std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(begin),
                       items.begin() + static_cast<std::ptrdiff_t>(middle),
                       items.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::uint32_t x, std::uint32_t y) {
                         const double cx = centroids[3 * x + axis], cy = centroids[3 * y + axis];
                         return cx < cy || (cx == cy && x < y);
                       });
      const std::size_t left = index + 1;
      const std::size_t right = left + 2 * leavesFor(size / 2) - 1;
      RawMoments leftRaw, rightRaw;
      if (size > 8192) {
        tbb::parallel_invoke([&] { leftRaw = this->node(left, begin, middle); },
                             [&] { rightRaw = this->node(right, middle, end); });
      } else {
        leftRaw = this->node(left, begin, middle);
        rightRaw = this->node(right, middle, end);
      }
      raw = leftRaw;
      raw.add(rightRaw);
      const Node& l = tree.nodes_[left];
      const Node& r = tree.nodes_[right];
      for (int a = 0; a < 3; ++a) {
        node.lo[a] = std::min(l.lo[a], r.lo[a]);
        node.hi[a] = std::max(l.hi[a], r.hi[a]);
      }
      node.first = static_cast<std::uint32_t>(right);
      node.count = 0;
    }
    finish(index, raw);
    return raw;
  }

  // Sets the node's centre, radius and expansion from its moments. A leaf's radius is the
  // distance to its farthest corner; an inner node's the least of two bounds, through its box
  // and through its children's spheres.
  void finish(std::size_t index, const RawMoments& raw) {
    Node& node = tree.nodes_[index];
    double c[3];  // the centre, relative to the origin
    for (int a = 0; a < 3; ++a) {
      c[a] = raw.area > 0.0 ? raw.weightedCentroid[a] / raw.area
                            : 0.5 * (node.lo[a] + node.hi[a]) - origin[a];
      node.centre[a] = c[a] + origin[a];
    }
    double radius = farthestCorner(node.lo, node.hi, node.centre);
    if (node.count == 0) {
      double radiusBound = 0.0;
      for (const std::size_t child : {index + 1, static_cast<std::size_t>(node.first)}) {
        const Node& k = tree.nodes_[child];
        const double d[3] = {k.centre[0] - node.centre[0], k.centre[1] - node.centre[1],
                             k.centre[2] - node.centre[2]};
        radiusBound = std::max(radiusBound, std::sqrt(dot(d, d)) + k.radius);
      }
      radius = std::min(radius, radiusBound);
    } else {
      double farthest = 0.0;
      for (std::uint32_t slot = node.first; slot != node.first + node.count; ++slot) {
        const double* v = tree.corners(slot);
        for (int k = 0; k < 3; ++k) {
          const double d[3] = {v[3 * k] - node.centre[0], v[3 * k + 1] - node.centre[1],
                               v[3 * k + 2] - node.centre[2]};
          farthest = std::max(farthest, dot(d, d));
        }
      }
      radius = std::sqrt(farthest);
    }
    node.radius = radius;
    Expansion& e = tree.expansions_[index];
    for (int i = 0; i < 3; ++i) {
      e.n[i] = raw.n[i];
      for (int j = 0; j < 3; ++j) e.m[3 * i + j] = raw.s1[3 * i + j] - raw.n[i] * c[j];
      for (int s = 0; s < 6; ++s) {
        const int j = kPairJ[s], k = kPairK[s];
        e.q[6 * i + s] = raw.s2[6 * i + s] - c[j] * raw.s1[3 * i + k] -
                         c[k] * raw.s1[3 * i + j] + raw.n[i] * c[j] * c[k];
      }
    }
  }
};

FastWindingNumber FastWindingNumber::build(const TriangleMeshView& mesh,
                                           const WindingOptions& options, int threads) {
  MF_CHECK_EQ(mesh.positions.size() % 3, 0u);
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  MF_CHECK_GE(options.beta, 1.0);
  FastWindingNumber tree;
  tree.beta_ = options.beta;
  const std::size_t count = mesh.triangles.size() / 3;
  MF_CHECK_LT(count, std::size_t{1} << 31);
  if (count == 0) return tree;
  const std::size_t vertexCount = mesh.positions.size() / 3;
  Builder builder{tree, mesh, {}, std::vector<double>(3 * count), {}};
  double lo[3] = {kInfinity, kInfinity, kInfinity}, hi[3] = {-kInfinity, -kInfinity, -kInfinity};
  for (const int index : mesh.triangles) {
    MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertexCount);
    for (std::size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], mesh.positions[3 * static_cast<std::size_t>(index) + a]);
      hi[a] = std::max(hi[a], mesh.positions[3 * static_cast<std::size_t>(index) + a]);
    }
  }
  for (int a = 0; a < 3; ++a) builder.origin[a] = 0.5 * (lo[a] + hi[a]);
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t)
        for (std::size_t a = 0; a < 3; ++a)
          builder.centroids[3 * t + a] =
              (builder.vertex(static_cast<std::uint32_t>(t), 0)[a] +
               builder.vertex(static_cast<std::uint32_t>(t), 1)[a] +
               builder.vertex(static_cast<std::uint32_t>(t), 2)[a]) / 3.0;
    });
    builder.items.resize(count);
    for (std::size_t t = 0; t < count; ++t) builder.items[t] = static_cast<std::uint32_t>(t);
    const std::size_t nodes = 2 * leavesFor(count) - 1;
    tree.nodes_.resize(nodes);
    tree.expansions_.resize(nodes);
    tree.corners_.resize(9 * count);
    tree.order_.resize(count);
    builder.node(0, 0, count);
  });
  return tree;
}

double FastWindingNumber::nearSum(const Node& node, const double p[3]) const {
  double sum = 0.0;
  for (std::uint32_t slot = node.first; slot != node.first + node.count; ++slot) {
    const double* v = corners(slot);
    sum += solidAngle(v, v + 3, v + 6, p);
  }
  return sum;
}

double FastWindingNumber::at(const double p[3], double beta) const {
  if (nodes_.empty()) return 0.0;
  const double beta2 = beta * beta;
  std::uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  double sum = 0.0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    const double r[3] = {node.centre[0] - p[0], node.centre[1] - p[1], node.centre[2] - p[2]};
    const double r2 = dot(r, r);
    if (r2 > beta2 * node.radius * node.radius) {
      const Expansion& e = expansions_[index];
      const double inverse = 1.0 / std::sqrt(r2);
      const double inverse2 = inverse * inverse;
      const double inverse3 = inverse * inverse2, inverse5 = inverse3 * inverse2;
      const double inverse7 = inverse5 * inverse2;
      const double zeroth = dot(e.n, r) * inverse3;
      double mr[3];  // m r
      for (int i = 0; i < 3; ++i) mr[i] = e.m[3 * i] * r[0] + e.m[3 * i + 1] * r[1] + e.m[3 * i + 2] * r[2];
      const double first = (e.m[0] + e.m[4] + e.m[8]) * inverse3 - 3.0 * dot(r, mr) * inverse5;
      double contracted = 0.0, traced = 0.0, cubic = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double* q = e.q + 6 * i;  // xx xy xz yy yz zz
        const double qr[3] = {q[0] * r[0] + q[1] * r[1] + q[2] * r[2],
                              q[1] * r[0] + q[3] * r[1] + q[4] * r[2],
                              q[2] * r[0] + q[4] * r[1] + q[5] * r[2]};
        contracted += qr[i];
        traced += r[i] * (q[0] + q[3] + q[5]);
        cubic += r[i] * dot(r, qr);
      }
      const double second = 0.5 * (-3.0 * inverse5 * (2.0 * contracted + traced) + 15.0 * inverse7 * cubic);
      sum += zeroth + first + second;
    } else if (node.count > 0) {
      sum += nearSum(node, p);
    } else {
      MF_CHECK_LT(top + 2, 96);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
  return sum / (4.0 * std::numbers::pi);
}

bool FastWindingNumber::anyTriangleWithin(const double p[3], double radius) const {
  if (nodes_.empty()) return false;
  const double radius2 = radius * radius;
  std::uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    if (boxDistance2(node.lo, node.hi, p) > radius2) continue;
    if (node.count > 0) {
      for (std::uint32_t slot = node.first; slot != node.first + node.count; ++slot) {
        const double* v = corners(slot);
        if (triangleDistance2(v, v + 3, v + 6, p) <= radius2) return true;
      }
    } else {
      MF_CHECK_LT(top + 2, 96);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
  return false;
}

double FastWindingNumber::direct(const TriangleMeshView& mesh, const std::array<double, 3>& p) {
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  double sum = 0.0;
  for (std::size_t t = 0; t < mesh.triangles.size(); t += 3) {
    const auto corner = [&](std::size_t c) {
      return mesh.positions.data() + 3 * static_cast<std::size_t>(mesh.triangles[t + c]);
    };
    sum += solidAngle(corner(0), corner(1), corner(2), p.data());
  }
  return sum / (4.0 * std::numbers::pi);
}

}  // namespace sampling
