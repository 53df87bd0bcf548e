#pragma once
// Distance from points to a triangle mesh's surface: for each query point the nearest point of
// the surface, its distance, the triangle it lies on and its barycentric coordinates there.
//
// A bounding volume hierarchy over the triangles (boxes in double precision, split at the
// median of the centroids along the longest side, built in parallel, then collapsed to four
// children a node) is walked nearest box first and pruned by the best squared distance found
// so far, a leaf's triangles also by the distance to their planes; the point-triangle closest
// points are those of the Voronoi-region method (Ericson, "Real-Time Collision Detection",
// 5.1.5), in double precision, on the mesh scaled by a power of two (exact) so that any size
// works, with distances taken from differences of nearby coordinates so that a mesh far from
// the origin keeps the precision of its own size. Batches of query points run on every core
// through oneTBB, in Morton order for the caches; each answer depends on its point alone,
// never on the threads or the batch.
//
// The distance is unsigned. The sign is the caller's: which side of the surface a point lies on
// is the business of the inside rule, and a caller that wants a signed distance negates the
// distances of the points that rule calls inside.

#include "sampling/UniformSampler.h"  // TriangleMeshView, SampleFailure

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sampling {

// The nearest point of a triangle to a query point.
struct TrianglePoint {
  double point[3];
  // Weights of the corners a, b, c (each in [0, 1], summing to 1): point = u a + v b + w c up to
  // rounding.
  double barycentric[3];
  double squaredDistance;
};

// The point of triangle (a, b, c) nearest to p, by the Voronoi regions of its corners, edges and
// face. A triangle of (next to) no area, its corners on a line or some of them equal, is the
// union of its edges, and is treated so: the answer stays finite and exact to rounding.
// Preconditions: every coordinate is finite; the distances involved are within about 10^75
// and the triangle's sides above about 10^-75 (the tests take fourth powers of lengths; the
// tree scales its mesh to keep them so).
TrianglePoint closestPointOnTriangle(const double p[3], const double a[3], const double b[3],
                                     const double c[3]);

// The answer for one query point.
struct SurfacePoint {
  double distance;
  double point[3];
  // Weights of the triangle's corners, in the order the mesh lists them.
  double barycentric[3];
  // The triangle's index in the mesh. When several are equally near, one of them.
  std::uint32_t triangle;
  friend bool operator==(const SurfacePoint&, const SurfacePoint&) = default;
};

// The tree over a mesh's triangles. It copies the corners it needs: the mesh may go once it is
// built.
class DistanceTree {
public:
  // Builds the tree on up to `threads` threads (0: as many as the process allows). Fails, and
  // gives an empty tree, on a mesh without triangles, with more than 2^31 - 1 of them, or with
  // a non-finite coordinate in a vertex a triangle uses, or with a box whose size or place
  // doubles cannot hold.
  // Preconditions: `mesh` as TriangleMeshView says.
  static DistanceTree build(const TriangleMeshView& mesh, int threads, SampleFailure& failure);

  // The nearest surface point to p. Preconditions: the tree was built without failure;
  // withinReach(p).
  SurfacePoint nearest(const double p[3]) const;

  // Whether p is finite and within about 10^75 times the mesh's size of its box: beyond that
  // the squares the tests take of its distances would overflow.
  bool withinReach(const double p[3]) const;

  // The nearest surface point to each of the points (x, y, z of each in turn), into `out`, on up
  // to `threads` threads. Fails before any query, leaving `out` as it was, when a point has a
  // non-finite coordinate or is out of reach (the message names the first such point) or the
  // tree is empty.
  // Preconditions: points.size() is a multiple of 3; out.size() == points.size() / 3.
  SampleFailure nearest(std::span<const double> points, std::span<SurfacePoint> out,
                        int threads) const;

  bool empty() const { return wide_.empty(); }
  std::size_t triangleCount() const { return triangles_.size(); }
  std::size_t nodeCount() const { return wide_.size(); }

  static constexpr std::uint32_t kLeafTriangles = 4;
  // Query points per task of a batch.
  static constexpr std::size_t kBatchPoints = 256;

private:
  struct Node {
    double lo[3], hi[3];
    // An inner node's children are the next node and node `next`; a leaf holds triangles
    // [first, first + count) of triangles_.
    std::uint32_t nextOrFirst;
    std::uint32_t count;  // 0 for an inner node
  };
  struct Triangle {
    double corner[3][3];
    // The unit normal (zero for a sliver): the distance to the plane, a lower bound of that to
    // the triangle, passes over most of a leaf's triangles cheaply.
    double normal[3];
    // Corner k is the mesh's corner (k + rotation) % 3, the corner opposite the longest edge
    // first.
    std::uint32_t index;
    // The rotation (low two bits), and whether it is a sliver or has no area, so that its edges
    // are tested beside its regions.
    std::uint32_t flags;
  };
  // The binary tree collapsed to four children a node, their boxes side by side so that one
  // pass measures all four. A child is a node (count 0) or a leaf's triangles; an unused one
  // has an empty box (lo +inf, hi -inf), infinitely far from any point.
  struct WideNode {
    double lo[3][4], hi[3][4];
    std::uint32_t child[4];  // the node, or the leaf's first triangle
    std::uint32_t count[4];  // 0 for a node
  };
  struct Builder;
  std::uint32_t collapse(const std::vector<Node>& nodes, std::uint32_t at);

  std::vector<WideNode> wide_;
  // The mesh is kept scaled by scale_, a power of two; centre_ is its box's centre, scaled.
  double scale_ = 1.0;
  double centre_[3] = {0.0, 0.0, 0.0};
  static constexpr double kReach = 0x1p250;
  std::vector<Triangle> triangles_;
};

}  // namespace sampling
