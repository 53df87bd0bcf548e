#pragma once
// What a draw request carries to draw: a borrowed pointer to the shape's geometry, stored by
// MPxSurfaceShapeUI::getDrawData.

class MPxSurfaceShapeUI;

class MDrawData {
public:
  MDrawData() = default;
  // The pointer given to getDrawData, unchanged; null for empty draw data.
  void* geometry() const { return const_cast<void*>(geometry_); }

private:
  friend class MPxSurfaceShapeUI;
  const void* geometry_ = nullptr;
};
