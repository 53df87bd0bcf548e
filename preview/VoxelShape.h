#pragma once
// VoxelPreview (class VoxelShape): a shape that shows the voxel list on `voxelData` as box
// outlines. Pulling `output` compiles the list into a new VoxelPreviewGeometry held by the
// shape's VoxelPreviewDataWrapper and records its box; VoxelShapeUI calls the record's
// display list from getData.

#include "preview/VoxelPreviewData.h"

#include <maya/MBoundingBox.h>
#include <maya/MObject.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class VoxelShape : public MPxSurfaceShape {
public:
  VoxelShape() = default;
  ~VoxelShape() override;

  // Handles `output` only (kUnknownParameter for any other plug). Every compute compiles a
  // new display list, into the OpenGL context current then. Fails (kFailure) when the
  // wrapper cannot be made, leaving bounds, wrapper and record as they were.
  // Precondition: an OpenGL context is current.
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  bool isBounded() const override;
  // The box of the last successful compute; empty before the first.
  MBoundingBox boundingBox() const override;
  MObject localShapeOutAttr() const override;
  // The data object on `output`, computed first when dirty.
  MObject geometryData() const override;

  // The record of the wrapper on `output` (computed first when dirty), or null: no wrapper
  // (with a message on stderr) or a wrapper without a record. Borrowed: valid until the
  // next compute of `output` or the wrapper's destruction.
  VoxelPreviewGeometry* getData();

  static void* creator();
  // Precondition: VoxelPreviewDataWrapper is registered (`output` is typed by its id).
  static MStatus initialize();

  static MTypeId id;        // 0x80100
  static MString typeName;  // "VoxelPreview"
  static MObject voxelData;
  static MObject output;

private:
  MBoundingBox bounds;
};
