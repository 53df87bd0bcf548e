#include "preview/SamplePreviewData.h"

MTypeId SamplePreviewData::id(0x80103);
MString SamplePreviewData::typeName("SamplePreviewData");

SamplePreviewData::~SamplePreviewData() = default;

void* SamplePreviewData::creator() { return new SamplePreviewData(); }

void SamplePreviewData::copy(const MPxData& source) {
  // The type id, not a dynamic_cast, decides: data of another module's type that happens to
  // derive from this class is not ours to read.
  if (source.typeId() == typeId())
    points = static_cast<const SamplePreviewData&>(source).points;
}

MTypeId SamplePreviewData::typeId() const { return id; }

MString SamplePreviewData::name() const { return typeName; }
