#pragma once
// SamplePreview (class SampleShape): a shape that shows the sample list on `sampleData` as
// points. Pulling `output` copies the list into the shape's SamplePreviewData and records the
// box of the points; SampleShapeUI draws from getData.

#include "preview/SamplePreviewData.h"

#include <maya/MBoundingBox.h>
#include <maya/MObject.h>
#include <maya/MPxSurfaceShape.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class SampleShape : public MPxSurfaceShape {
public:
  SampleShape() = default;
  ~SampleShape() override;

  // Handles `output` only (kUnknownParameter for any other plug). Fails (kFailure) when the
  // data object cannot be made, leaving bounds and output as they were.
  MStatus compute(const MPlug& plug, MDataBlock& block) override;
  bool isBounded() const override;
  // The box of the last successful compute; empty before the first.
  MBoundingBox boundingBox() const override;
  MObject localShapeOutAttr() const override;
  // The data object on `output`, computed first when dirty.
  MObject geometryData() const override;

  // The SamplePreviewData on `output` (computed first when dirty), or null with a message on
  // stderr. Borrowed: valid until the output's data object is replaced or the node deleted.
  SamplePreviewData* getData();

  static void* creator();
  // Precondition: SamplePreviewData is registered (`output` is typed by its id).
  static MStatus initialize();

  static MTypeId id;        // 0x80102
  static MString typeName;  // "SamplePreview"
  static MObject sampleData;
  static MObject output;

private:
  MBoundingBox bounds;
};
