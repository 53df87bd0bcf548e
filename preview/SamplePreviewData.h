#pragma once
// SamplePreviewData: the geometry data that a SamplePreview shape keeps on its `output`, a
// copy of the sample list on its `sampleData` input. SampleShapeUI draws `points` directly.

#include <maya/MPointArray.h>
#include <maya/MPxGeometryData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class SamplePreviewData : public MPxGeometryData {
public:
  SamplePreviewData() = default;
  ~SamplePreviewData() override;

  // Takes over the source's points when the source is a SamplePreviewData (same type id);
  // leaves this object unchanged otherwise.
  void copy(const MPxData& source) override;
  MTypeId typeId() const override;
  MString name() const override;

  static void* creator();

  static MTypeId id;        // 0x80103
  static MString typeName;  // "SamplePreviewData"

  MPointArray points;
};
