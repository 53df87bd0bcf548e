#pragma once
// An axis-aligned box in double precision. A cleared (empty) box holds no point; the first
// expand makes it the box of that point. Points with w != 1 count at their position (x/w,
// y/w, z/w).

#include <maya/MPoint.h>

#include <iosfwd>

class MMatrix;

class MBoundingBox {
public:
  MBoundingBox() = default;  // empty
  // The box with exactly these corners (each coordinate ordered).
  MBoundingBox(const MPoint& corner1, const MPoint& corner2);

  void clear() { empty_ = true; min_ = max_ = MPoint(0.0, 0.0, 0.0); }
  void expand(const MPoint& point);
  void expand(const MBoundingBox& box);
  void transformUsing(const MMatrix& matrix);
  bool contains(const MPoint& point) const;

  // An empty box has width, height and depth 0 and both corners at the origin.
  double width() const { return max_.x - min_.x; }
  double height() const { return max_.y - min_.y; }
  double depth() const { return max_.z - min_.z; }
  MPoint center() const {
    return MPoint((min_.x + max_.x) * 0.5, (min_.y + max_.y) * 0.5, (min_.z + max_.z) * 0.5);
  }
  MPoint min() const { return min_; }
  MPoint max() const { return max_; }
  bool isEmpty() const { return empty_; }

private:
  MPoint min_{0.0, 0.0, 0.0};
  MPoint max_{0.0, 0.0, 0.0};
  bool empty_ = true;
};

std::ostream& operator<<(std::ostream& os, const MBoundingBox& box);
