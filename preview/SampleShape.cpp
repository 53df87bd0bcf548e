#include "preview/SampleShape.h"

#include "preview/ShapeData.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MPointArray.h>

MTypeId SampleShape::id(0x80102);
MString SampleShape::typeName("SamplePreview");
MObject SampleShape::sampleData;
MObject SampleShape::output;

SampleShape::~SampleShape() = default;

void* SampleShape::creator() { return new SampleShape(); }

MStatus SampleShape::initialize() {
  return preview::addShapeAttributes("sampleData", "sd", SamplePreviewData::id, sampleData, output);
}

MStatus SampleShape::compute(const MPlug& plug, MDataBlock& block) {
  if (plug != output) return MStatus::kUnknownParameter;

  MObject input = block.inputValue(sampleData).data();
  MDataHandle outHandle = block.outputValue(output);
  // Stays attached to a new data object, which lives as long as it does, until it is stored.
  MFnPluginData made;
  MStatus status;
  auto* data = static_cast<SamplePreviewData*>(
      preview::outputData(outHandle, made, SamplePreviewData::id, "SamplePreviewData", status));
  if (!data) return status;

  MFnPointArrayData inputArray;
  inputArray.setObject(input);
  data->points = inputArray.array();  // shares the input's storage: nothing is copied

  bounds.clear();
  const MPointArray& points = data->points;  // read only, so the storage stays shared
  for (const MPoint& p : points) bounds.expand(p);

  if (data != outHandle.asPluginData()) outHandle.set(made.object());
  block.setClean(plug);
  return MStatus::kSuccess;
}

bool SampleShape::isBounded() const { return true; }

MBoundingBox SampleShape::boundingBox() const { return bounds; }

MObject SampleShape::localShapeOutAttr() const { return output; }

MObject SampleShape::geometryData() const {
  // Computing a dirty output does not change what the shape is, hence the cast.
  return preview::computedOutput(const_cast<SampleShape&>(*this), output);
}

SamplePreviewData* SampleShape::getData() {
  return static_cast<SamplePreviewData*>(preview::dataOf(geometryData(), "SamplePreviewData"));
}
