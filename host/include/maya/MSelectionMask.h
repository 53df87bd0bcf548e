#pragma once
// What a pick may select: a set of selection types.

#include <maya/MStatus.h>

#include <bitset>

class MSelectionMask {
public:
  // Selection types, numbered as the host numbers them.
  enum SelectionType {
    kSelectHandles = 0,
    kSelectLocalAxis = 1,
    kSelectIkHandles = 2,
    kSelectIkEnds = 3,
    kSelectSkeleton = 4,
    kSelectJoints = 5,
    kSelectLights = 6,
    kSelectCameras = 7,
    kSelectLattices = 8,
    kSelectClusters = 9,
    kSelectSculpts = 10,
    kSelectNurbsCurves = 11,
    kSelectNurbsSurfaces = 12,
    kSelectMeshes = 13,
    kSelectSubdiv = 14,
    kSelectSketchPlanes = 15,
    kSelectParticleShapes = 16,
    kSelectEmitters = 17,
    kSelectFields = 18,
    kSelectSprings = 19,
    kSelectRigidBodies = 20,
    kSelectRigidConstraints = 21,
    kSelectCollisionModels = 22,
    kSelectXYZLocators = 23,
    kSelectOrientationLocators = 24,
    kSelectUVLocators = 25,
    kSelectTextures = 26,
    kSelectCurvesOnSurfaces = 27,
    kSelectNurbsCurvesOnSurface = 28,
    kSelectPointsOnSurface = 29,
    kSelectPointsForGravity = 30,
    kSelectCVs = 31,
    kSelectHulls = 32,
    kSelectEditPoints = 33,
    kSelectMeshVerts = 34,
    kSelectMeshEdges = 35,
    kSelectMeshFreeEdges = 36,
    kSelectMeshFaces = 37,
    kSelectMeshUVs = 38,
    kLastSelectionType = 39,
  };

  // The empty mask.
  MSelectionMask() = default;
  explicit MSelectionMask(SelectionType type);

  // Whether every type is in the mask; the host's default pick mask.
  static MSelectionMask everything();

  // Replaces the mask by one type; adds a type. kInvalidParameter for a type out of range.
  MStatus setMask(SelectionType type);
  MStatus addMask(SelectionType type);
  bool intersects(SelectionType type) const;
  bool intersects(const MSelectionMask& other) const { return (bits_ & other.bits_).any(); }
  bool isEmpty() const { return bits_.none(); }
  bool operator==(const MSelectionMask& other) const { return bits_ == other.bits_; }

private:
  std::bitset<kLastSelectionType> bits_;
};
