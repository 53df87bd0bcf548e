// Points, vectors, 4 × 4 matrices and boxes of the host API. Matrices follow the row-vector
// convention (p' = p × M, translation in row 3); the inverse is Gauss-Jordan elimination with
// partial pivoting.

#include <maya/MBoundingBox.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatVector.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MVector.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

// Does the arithmetic on homogeneous points, vectors, matrices and axis-aligned boxes. Points
// multiply from the left, so in p * A * B the matrix A acts first. Multiplying a point keeps its w
// as it comes out; the boxes divide by w before they compare anything. A box carries an empty flag
// that the first expand clears, and transformUsing builds on this by clearing the box and growing
// it again over the moved corners.
const MPoint MPoint::origin{0.0, 0.0, 0.0, 1.0};
const MMatrix MMatrix::identity{};

// --- points and vectors --------------------------------------------------------------------

MPoint MPoint::operator*(const MMatrix& m) const {
  // All four components take part and no division follows, so a projective matrix can return a
  // point with w other than 1. With w = 1 and a translation of 10 along x, an x of 1 becomes 1 + 1
  // * 10 = 11; with w = 0 the translation drops out.
  const double in[4] = {x, y, z, w};
  double out[4];
  for (unsigned c = 0; c < 4; ++c) {
    out[c] = in[0] * m.matrix[0][c] + in[1] * m.matrix[1][c] + in[2] * m.matrix[2][c] +
             in[3] * m.matrix[3][c];
  }
  return {out[0], out[1], out[2], out[3]};
}

// The fourth column is ignored as well, so only the upper 3 × 3 part acts. The length is not kept:
// (1, 0, 0) under scaling(2, 1, 1) becomes (2, 0, 0).
MVector MVector::operator*(const MMatrix& m) const {
  // A direction has no position, so the translation row does not apply.
  return {x * m.matrix[0][0] + y * m.matrix[1][0] + z * m.matrix[2][0],
          x * m.matrix[0][1] + y * m.matrix[1][1] + z * m.matrix[2][1],
          x * m.matrix[0][2] + y * m.matrix[1][2] + z * m.matrix[2][2]};
}

std::ostream& operator<<(std::ostream& os, const MPoint& p) {
  return os << '(' << p.x << ", " << p.y << ", " << p.z << ", " << p.w << ')';
}

std::ostream& operator<<(std::ostream& os, const MFloatPoint& p) {
  return os << '(' << p.x << ", " << p.y << ", " << p.z << ", " << p.w << ')';
}

std::ostream& operator<<(std::ostream& os, const MVector& v) {
  return os << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}

std::ostream& operator<<(std::ostream& os, const MFloatVector& v) {
  return os << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}

// --- matrices ------------------------------------------------------------------------------

MMatrix::MMatrix(const double m[4][4]) {
  // The parameter is really a pointer to rows of four doubles, so the caller has to provide four
  // rows.
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c) matrix[r][c] = m[r][c];
}

// The left matrix acts first: translation(1, 0, 0) * scaling(2, 2, 2) has 2 at the start of its
// translation row, and the reverse order has 1. Sums go to a separate result, so m = m * m reads
// unchanged operands.
MMatrix MMatrix::operator*(const MMatrix& right) const {
  MMatrix out;
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (unsigned k = 0; k < 4; ++k) sum += matrix[r][k] * right.matrix[k][c];
      out.matrix[r][c] = sum;
    }
  }
  return out;
}

// Compares exactly. A matrix holding NaN is unequal even to itself; use isEquivalent for computed
// matrices.
bool MMatrix::operator==(const MMatrix& o) const {
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c)
      if (matrix[r][c] != o.matrix[r][c]) return false;
  return true;
}

// Row operations turn the copy a into the identity, and the same operations turn inv from the
// identity into the inverse. For translation(5, 0, 0), clearing the 5 in row 3 subtracts 5 times
// row 0 and leaves -5 in inv, the opposite move.
MMatrix MMatrix::inverse() const {
  double a[4][4];
  double inv[4][4];
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) {
      a[r][c] = matrix[r][c];
      inv[r][c] = r == c ? 1.0 : 0.0;
    }
  }
  for (unsigned col = 0; col < 4; ++col) {
    // The largest pivot in the column keeps the elimination stable.
    unsigned pivot = col;
    for (unsigned r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Only an exact zero counts as singular; a nearly singular matrix goes on and gives very large
    // entries. scaling(1, 0, 1) stops at column 1, and the result is all NaN, which callers have
    // to test for.
    if (a[pivot][col] == 0.0) {
      MMatrix singular;
      for (auto& row : singular.matrix)
        for (double& v : row) v = std::numeric_limits<double>::quiet_NaN();
      return singular;
    }
    if (pivot != col) {
      // Both arrays have to swap the same rows, or inv would no longer record the operations done
      // on a.
      std::swap(a[pivot], a[col]);
      std::swap(inv[pivot], inv[col]);
    }
    // Taken before the loop, because the loop overwrites a[col][col] with 1.
    const double scale = 1.0 / a[col][col];
    for (unsigned c = 0; c < 4; ++c) {
      a[col][c] *= scale;
      inv[col][c] *= scale;
    }
    // Clears the column above the pivot as well as below it, so no back substitution is needed
    // afterwards.
    for (unsigned r = 0; r < 4; ++r) {
      if (r == col) continue;
      // Saved first, since the inner loop sets a[r][col] to zero while later columns still need
      // the factor.
      const double f = a[r][col];
      if (f == 0.0) continue;
      for (unsigned c = 0; c < 4; ++c) {
        a[r][c] -= f * a[col][c];
        inv[r][c] -= f * inv[col][c];
      }
    }
  }
  return MMatrix(inv);
}

MMatrix MMatrix::transpose() const {
  MMatrix out;
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c) out.matrix[r][c] = matrix[c][r];
  return out;
}

bool MMatrix::isEquivalent(const MMatrix& other, double tolerance) const {
  for (unsigned r = 0; r < 4; ++r)
    for (unsigned c = 0; c < 4; ++c)
      if (!(std::fabs(matrix[r][c] - other.matrix[r][c]) <= tolerance)) return false;
  return true;
}

MMatrix MMatrix::translation(double x, double y, double z) {
  // Starts from the default matrix, which has to be the identity for the remaining entries to be
  // right; scaling depends on this too.
  MMatrix m;
  m.matrix[3][0] = x;
  m.matrix[3][1] = y;
  m.matrix[3][2] = z;
  return m;
}

MMatrix MMatrix::scaling(double x, double y, double z) {
  MMatrix m;
  m.matrix[0][0] = x;
  m.matrix[1][1] = y;
  m.matrix[2][2] = z;
  return m;
}

std::ostream& operator<<(std::ostream& os, const MMatrix& m) {
  os << '[';
  for (unsigned r = 0; r < 4; ++r) {
    os << (r ? ", [" : "[");
    for (unsigned c = 0; c < 4; ++c) os << (c ? ", " : "") << m.matrix[r][c];
    os << ']';
  }
  return os << ']';
}

// --- boxes ---------------------------------------------------------------------------------

namespace {

// The position a homogeneous point stands for.
MPoint position(const MPoint& p) { return p.w == 1.0 ? p : p.cartesianize(); }

}  // namespace

// The corners may come in any order, as each axis is sorted separately. Two equal corners give a
// box of zero size, which is not empty.
MBoundingBox::MBoundingBox(const MPoint& corner1, const MPoint& corner2) {
  const MPoint a = position(corner1), b = position(corner2);
  min_ = MPoint(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
  max_ = MPoint(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
  empty_ = false;
}

void MBoundingBox::expand(const MPoint& point) {
  const MPoint p = position(point);
  // The first point replaces both corners; merging it with them would stretch the box to whatever
  // they held before.
  if (empty_) {
    min_ = max_ = MPoint(p.x, p.y, p.z);
    empty_ = false;
    return;
  }
  min_ = MPoint(std::min(min_.x, p.x), std::min(min_.y, p.y), std::min(min_.z, p.z));
  max_ = MPoint(std::max(max_.x, p.x), std::max(max_.y, p.y), std::max(max_.z, p.z));
}

void MBoundingBox::expand(const MBoundingBox& box) {
  // An empty box has no meaningful corners, so adding them would grow this box wrongly.
  if (box.empty_) return;
  expand(box.min_);
  expand(box.max_);
}

void MBoundingBox::transformUsing(const MMatrix& matrix) {
  if (empty_) return;
  // The box of the eight transformed corners: exact for any affine or projective map of the box.
  const MPoint lo = min_, hi = max_;
  clear();
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the high side in x, y and z: i = 5 gives (hi.x, lo.y, hi.z).
    const MPoint corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    expand(corner * matrix);
  }
}

// Points on the faces count as inside, and an empty box contains nothing.
bool MBoundingBox::contains(const MPoint& point) const {
  if (empty_) return false;
  const MPoint p = position(point);
  return p.x >= min_.x && p.x <= max_.x && p.y >= min_.y && p.y <= max_.y && p.z >= min_.z &&
         p.z <= max_.z;
}

std::ostream& operator<<(std::ostream& os, const MBoundingBox& box) {
  if (box.isEmpty()) return os << "(empty box)";
  return os << '[' << box.min() << " .. " << box.max() << ']';
}
