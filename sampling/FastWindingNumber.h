#pragma once
// The generalized winding number of a triangle mesh (Jacobson, Kavan and Sorkine-Hornung 2013),
// evaluated fast by a bounding volume hierarchy with far-field expansions (Barill, Dickson,
// Schmidt, Levin and Jacobson 2018).
//
// The winding number of a point q is the signed solid angle the triangles subtend at q over
// 4 pi: 1 inside a closed, outward-wound shell, 0 outside it, and a smooth value in between for
// open meshes, soups and meshes with holes, which jumps by 1 across each triangle. A triangle's
// solid angle is Van Oosterom and Strackee's (1983), in its atan2 form. A node of the tree far
// from q (farther than beta times its radius from its centre) stands for all its triangles by
// the Taylor expansion of the dipole kernel about its centre to second order: its area-weighted
// normal sum, and the first and second moments of its triangles' normals about the centre.
//
// Triangles count as oriented as given (counter-clockwise seen from the side the normal points
// to, which is the outside). A degenerate triangle (zero area) contributes 0.

#include "sampling/UniformSampler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sampling {

struct WindingOptions {
  // A node whose centre is farther than beta x its radius from the query adds its expansion;
  // larger is more accurate and slower. Precondition: beta >= 1.
  double beta = 2.0;
};

class FastWindingNumber {
public:
  FastWindingNumber() = default;

  // Builds the tree over the triangles of `mesh`, on up to `threads` threads (0: as many as the
  // process allows). Keeps its own copy of the corners, so the mesh need not outlive it.
  // Preconditions: `mesh` as TriangleMeshView says; every vertex finite.
  static FastWindingNumber build(const TriangleMeshView& mesh, const WindingOptions& options = {},
                                 int threads = 0);

  // The winding number at p, at the options' beta, or at `beta`. Thread-safe.
  double operator()(const std::array<double, 3>& p) const { return at(p.data(), beta_); }
  double at(const double p[3], double beta) const;
  double at(const double p[3]) const { return at(p, beta_); }

  // Whether some triangle has a point within `radius` of p (closed ball).
  bool anyTriangleWithin(const double p[3], double radius) const;

  std::size_t triangleCount() const { return order_.size(); }
  std::size_t nodeCount() const { return nodes_.size(); }
  double beta() const { return beta_; }

  // The winding number at p by the sum over every triangle of its solid angle: O(n), for
  // tests and for comparison. Precondition: `mesh` as TriangleMeshView says.
  static double direct(const TriangleMeshView& mesh, const std::array<double, 3>& p);

  static constexpr std::uint32_t kLeafTriangles = 8;

private:
  struct Node {
    double centre[3];
    double radius;
    double lo[3], hi[3];
    // A leaf's triangles are corners_[9 * first ..) for `count` triangles; an inner node has
    // count 0, its left child next to it and its right child at `first`.
    std::uint32_t first, count;
  };
  // The expansion of a node about its centre: the area-weighted normal sum n, the first
  // moments m[3 i + j] = sum over triangles of n_i (centroid - centre)_j times the area, and the
  // second moments q[6 i + s] of n_i (x - centre)_j (x - centre)_k over the triangles' areas,
  // for the six pairs s of (j, k) with j <= k (xx, xy, xz, yy, yz, zz).
  struct Expansion {
    double n[3], m[9], q[18];
  };
  struct Builder;

  double nearSum(const Node& node, const double p[3]) const;
  const double* corners(std::uint32_t slot) const { return corners_.data() + 9 * slot; }

  double beta_ = 2.0;
  std::vector<Node> nodes_;
  std::vector<Expansion> expansions_;
  // The triangles' corners in the order of the leaves, and each slot's index in the mesh.
  std::vector<double> corners_;
  std::vector<std::uint32_t> order_;
};

// The signed solid angle the triangle a, b, c subtends at q: in (-2 pi, 2 pi), positive when q
// is behind the triangle (on the side its normal (b - a) x (c - a) points away from). 0 for a
// degenerate triangle and for q on the triangle's plane outside it or on the triangle.
double solidAngle(const double a[3], const double b[3], const double c[3], const double q[3]);

// The squared distance from p to the nearest point of the triangle a, b, c (for a degenerate
// triangle, of its edges).
double triangleDistance2(const double a[3], const double b[3], const double c[3],
                         const double p[3]);

}  // namespace sampling
