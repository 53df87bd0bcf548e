#pragma once
// A double-precision 4 × 4 matrix in the host's row-vector convention: a point transforms as
// p × M, translation in the last row.

#include <iosfwd>

class MMatrix {
public:
  double matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  MMatrix() = default;
  explicit MMatrix(const double m[4][4]);

  double operator()(unsigned row, unsigned col) const { return matrix[row][col]; }
  double* operator[](unsigned row) { return matrix[row]; }
  const double* operator[](unsigned row) const { return matrix[row]; }
  MMatrix operator*(const MMatrix& right) const;
  MMatrix& operator*=(const MMatrix& right) { return *this = *this * right; }
  bool operator==(const MMatrix& o) const;

  MMatrix& setToIdentity() { return *this = MMatrix(); }
  // Precondition: the matrix is invertible; a singular one gives a matrix of NaNs.
  MMatrix inverse() const;
  MMatrix transpose() const;
  bool isEquivalent(const MMatrix& other, double tolerance = 1e-10) const;

  static MMatrix translation(double x, double y, double z);
  static MMatrix scaling(double x, double y, double z);

  static const MMatrix identity;
};

std::ostream& operator<<(std::ostream& os, const MMatrix& m);
