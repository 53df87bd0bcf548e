// Points, matrices and boxes: the row-vector convention (translation in row 3), inverses, and
// boxes grown point by point as the samplers grow them.

#include <gtest/gtest.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatPoint.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MVector.h>

#include <cmath>
#include <sstream>

namespace {

// Compares w as well as position, so two homogeneous points at the same place but with different w
// do not match. The default tolerance only leaves room for rounding at the small magnitudes used
// here.
void expectNear(const MPoint& actual, const MPoint& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
  EXPECT_NEAR(actual.w, expected.w, tolerance);
}

TEST(BoundingBox, EmptyUntilExpanded) {
  MBoundingBox box;
  EXPECT_TRUE(box.isEmpty());
  // An empty box reports zero size and the origin as its center, just as a box around the origin
  // alone would. Only isEmpty and contains tell the two apart.
  EXPECT_EQ(box.width(), 0.0);
  EXPECT_EQ(box.center(), MPoint(0.0, 0.0, 0.0));
  EXPECT_FALSE(box.contains(MPoint(0.0, 0.0, 0.0)));

  // The first point makes the box of that point alone, not of it and the origin.
  box.expand(MPoint(3.0, -2.0, 5.0));
  EXPECT_FALSE(box.isEmpty());
  EXPECT_EQ(box.min(), MPoint(3.0, -2.0, 5.0));
  EXPECT_EQ(box.max(), MPoint(3.0, -2.0, 5.0));
  EXPECT_EQ(box.depth(), 0.0);
  EXPECT_TRUE(box.contains(MPoint(3.0, -2.0, 5.0)));

  // Each axis grows on its own: x drops to -1, y rises to 4 and z to 6, while the minimum y of -2,
  // the minimum z of 5 and the maximum x of 3 stay from the first point.
  box.expand(MPoint(-1.0, 4.0, 6.0));
  box.expand(MPoint(0.0, 0.0, 5.5));  // inside: changes nothing
  EXPECT_EQ(box.min(), MPoint(-1.0, -2.0, 5.0));
  EXPECT_EQ(box.max(), MPoint(3.0, 4.0, 6.0));
  EXPECT_EQ(box.width(), 4.0);
  EXPECT_EQ(box.height(), 6.0);
  EXPECT_EQ(box.depth(), 1.0);
  EXPECT_EQ(box.center(), MPoint(1.0, 1.0, 5.5));
  EXPECT_TRUE(box.contains(MPoint(3.0, 4.0, 6.0)));  // the boundary belongs to the box
  // The test for containment has no tolerance: a step of 1e-12 past the face is already outside.
  EXPECT_FALSE(box.contains(MPoint(3.0, 4.0, 6.0 + 1e-12)));

  box.clear();
  EXPECT_TRUE(box.isEmpty());
  // If clear left the old extents in place, the minimum would still be (-1, -2, 5) after this
  // point.
  box.expand(MPoint(7.0, 7.0, 7.0));
  EXPECT_EQ(box.min(), MPoint(7.0, 7.0, 7.0));
}

TEST(BoundingBox, CornersAndOtherBoxes) {
  // Corners in any order give the same box.
  const MBoundingBox box(MPoint(2.0, -1.0, 0.0), MPoint(-2.0, 1.0, 3.0));
  // Only the x pair arrives in descending order (2, then -2), so the constructor has to sort each
  // axis separately instead of swapping whole corners.
  EXPECT_FALSE(box.isEmpty());
  EXPECT_EQ(box.min(), MPoint(-2.0, -1.0, 0.0));
  EXPECT_EQ(box.max(), MPoint(2.0, 1.0, 3.0));

  MBoundingBox grown;
  grown.expand(MBoundingBox());  // an empty box adds nothing
  EXPECT_TRUE(grown.isEmpty());
  grown.expand(box);
  // Only x reaches past the first box, from 2 to 5. The smaller y and z ranges must not shrink
  // what is there.
  grown.expand(MBoundingBox(MPoint(0.0, 0.0, 0.0), MPoint(5.0, 0.5, 0.5)));
  EXPECT_EQ(grown.min(), MPoint(-2.0, -1.0, 0.0));
  EXPECT_EQ(grown.max(), MPoint(5.0, 1.0, 3.0));

  // A homogeneous point counts at its position.
  MBoundingBox homogeneous;
  // Dividing by w = 2 turns (2, 4, 6) into (1, 2, 3) before the box grows.
  homogeneous.expand(MPoint(2.0, 4.0, 6.0, 2.0));
  EXPECT_EQ(homogeneous.min(), MPoint(1.0, 2.0, 3.0));
}

TEST(BoundingBox, TransformUsingBoundsTheMovedCorners) {
  MBoundingBox box(MPoint(0.0, 0.0, 0.0), MPoint(1.0, 2.0, 3.0));
  // The negative scale reverses x: 0 and 1 become 0 and -1, then 10 and 9 after the translation.
  // Moving only the old minimum and maximum without sorting again would leave an inside-out box.
  box.transformUsing(MMatrix::scaling(-1.0, 2.0, 1.0) * MMatrix::translation(10.0, 0.0, 0.0));
  EXPECT_EQ(box.min(), MPoint(9.0, 0.0, 0.0));
  EXPECT_EQ(box.max(), MPoint(10.0, 4.0, 3.0));
}

TEST(Matrix, RowVectorConventionTranslatesInRowThree) {
  const MMatrix t = MMatrix::translation(10.0, 20.0, 30.0);
  EXPECT_EQ(t[3][0], 10.0);
  // With column vectors the 10 would sit here, so this entry tells the two conventions apart.
  EXPECT_EQ(t[0][3], 0.0);
  MPoint p(1.0, 2.0, 3.0);
  p *= t;
  EXPECT_EQ(p, MPoint(11.0, 22.0, 33.0, 1.0));
  // Directions ignore the translation.
  EXPECT_EQ(MVector(1.0, 2.0, 3.0) * t, MVector(1.0, 2.0, 3.0));

  // p × (S × T) scales first, then translates.
  const MMatrix st = MMatrix::scaling(2.0, 3.0, 4.0) * t;
  EXPECT_EQ(MPoint(1.0, 1.0, 1.0) * st, MPoint(12.0, 23.0, 34.0));
  // The opposite order scales the offset too: (1 + 10) * 2 = 22, (1 + 20) * 3 = 63 and (1 + 30) *
  // 4 = 124.
  const MMatrix ts = t * MMatrix::scaling(2.0, 3.0, 4.0);
  EXPECT_EQ(MPoint(1.0, 1.0, 1.0) * ts, MPoint(22.0, 63.0, 124.0));

  // A projective last column gives a homogeneous point.
  MMatrix projective;
  // The rest stays the identity that a new matrix starts as, so x, y and z pass through and w
  // becomes 3 + 1 = 4. The product does not divide by w.
  projective[2][3] = 1.0;  // w' = z + w
  expectNear(MPoint(1.0, 2.0, 3.0) * projective, MPoint(1.0, 2.0, 3.0, 4.0));
}

TEST(Matrix, ProductMatchesTheDefinition) {
  double a[4][4], b[4][4];
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) {
      a[r][c] = static_cast<double>(r * 4 + c + 1);
      // The entries are whole numbers from -3 to 3, for example 3 * 3 % 7 - 3 = -1 at row 1,
      // column 2. Sums of such products are exact in double, which is why the check below can
      // demand equality.
      b[r][c] = static_cast<double>((r + 2) * (c + 1) % 7) - 3.0;
    }
  }
  const MMatrix ab = MMatrix(a) * MMatrix(b);
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (unsigned k = 0; k < 4; ++k) sum += a[r][k] * b[k][c];
      EXPECT_EQ(ab(r, c), sum) << "entry " << r << ", " << c;
    }
  }
  EXPECT_EQ(MMatrix(a) * MMatrix::identity, MMatrix(a));
  EXPECT_EQ(MMatrix(a).transpose()(1, 3), a[3][1]);
}

TEST(Matrix, InverseUndoesTheMatrix) {
  const double rotation = 0.7;
  MMatrix rotate;
  rotate[0][0] = std::cos(rotation);
  rotate[0][1] = std::sin(rotation);
  rotate[1][0] = -std::sin(rotation);
  rotate[1][1] = std::cos(rotation);
  // Zero on the diagonal: inverting needs row exchanges.
  const double swapRows[4][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 2}, {0, 0, 3, 0}};
  const double general[4][4] = {{2, -1, 0, 0.5}, {1, 3, -2, 0}, {0, 1, 4, 1}, {5, -2, 1, 1}};
  const MMatrix cases[] = {
      MMatrix::translation(1.0, -2.0, 3.0),
      MMatrix::scaling(2.0, 0.5, -4.0),
      rotate * MMatrix::translation(5.0, 6.0, 7.0),
      MMatrix(swapRows),
      MMatrix(general),
  };
  for (const MMatrix& m : cases) {
    const MMatrix inverse = m.inverse();
    // Both orders are checked, since an error in the inverse may show on one side only. The point
    // below then makes the same round trip through the vector product.
    EXPECT_TRUE((m * inverse).isEquivalent(MMatrix::identity, 1e-12)) << m << "\n" << inverse;
    EXPECT_TRUE((inverse * m).isEquivalent(MMatrix::identity, 1e-12)) << m;
    const MPoint p(0.3, -1.7, 2.9);
    expectNear(p * m * inverse, p);
  }
}

TEST(Matrix, SingularHasNoInverse) {
  // A zero scale on y flattens space, so the determinant is zero. The inverse signals this through
  // NaN entries, as it has no status to return.
  const MMatrix flat = MMatrix::scaling(1.0, 0.0, 1.0);
  const MMatrix inverse = flat.inverse();
  EXPECT_TRUE(std::isnan(inverse(0, 0)));
  // Comparisons with NaN are false, so even a huge tolerance must not let the result pass as
  // equivalent.
  EXPECT_FALSE(inverse.isEquivalent(MMatrix::identity, 1e9));
}

TEST(Points, PrecisionAndPrinting) {
  const MPoint p(0.1, 0.2, 0.3);
  const MFloatPoint f(p);
  EXPECT_EQ(f.x, 0.1f);
  // Widening back to double keeps the float's rounding: the result is the double value of 0.1f,
  // not 0.1.
  EXPECT_EQ(MPoint(f).x, static_cast<double>(0.1f));
  EXPECT_FLOAT_EQ(f.distanceTo(MFloatPoint(0.1f, 0.2f, 1.3f)), 1.0f);

  std::ostringstream os;
  os << MPoint(1.0, 2.5, -3.0) << ' ' << MVector(1.0, 0.0, 0.0) << ' '
     << MBoundingBox(MPoint(0, 0, 0), MPoint(1, 1, 1)) << ' ' << MBoundingBox();
  // Points print w as a fourth number, vectors print three, and an empty box has its own text
  // instead of corners.
  EXPECT_EQ(os.str(), "(1, 2.5, -3, 1) (1, 0, 0) [(0, 0, 0, 1) .. (1, 1, 1, 1)] (empty box)");
}

}  // namespace
