#include "preview/SampleShape.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPointArray.h>

#include <iostream>

MTypeId SampleShape::id(0x80102);
MString SampleShape::typeName("SamplePreview");
MObject SampleShape::sampleData;
MObject SampleShape::output;

SampleShape::~SampleShape() = default;

void* SampleShape::creator() { return new SampleShape(); }

MStatus SampleShape::initialize() {
  MFnPointArrayData emptyArray;
  emptyArray.create(MPointArray());

  MFnTypedAttribute typedAttr;
  sampleData = typedAttr.create("sampleData", "sd", MFnData::kPointArray, emptyArray.object());
  typedAttr.setWritable(true);
  typedAttr.setReadable(true);

  output = typedAttr.create("output", "out", SamplePreviewData::id, MObject::kNullObj);
  typedAttr.setWritable(false);
  typedAttr.setStorable(false);
  typedAttr.setHidden(true);

  addAttribute(sampleData);
  addAttribute(output);
  attributeAffects(sampleData, output);
  return MStatus::kSuccess;
}

MStatus SampleShape::compute(const MPlug& plug, MDataBlock& block) {
  if (plug != output) return MStatus::kUnknownParameter;

  MObject input = block.inputValue(sampleData).data();
  MDataHandle outHandle = block.outputValue(output);
  auto* data = static_cast<SamplePreviewData*>(outHandle.asPluginData());

  // Stays attached to a new data object, which lives as long as it does, until it is stored.
  MFnPluginData made;
  if (!data) {
    MStatus status;
    made.create(SamplePreviewData::id, &status);
    if (!status) {
      std::cerr << "compute : error creating SamplePreviewData" << std::endl;
      return MStatus(MStatus::kFailure, status.errorString());
    }
    data = static_cast<SamplePreviewData*>(made.data(&status));
    if (!status) {
      std::cerr << "compute : error getting proxy SamplePreviewData object" << std::endl;
      return MStatus(MStatus::kFailure, status.errorString());
    }
  }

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
  // Reading through the data block is what computes a dirty output; it does not change what
  // the shape is, hence the cast.
  MDataBlock block = const_cast<SampleShape*>(this)->forceCache(MDGContext::fsNormal);
  return block.inputValue(output).data();
}

SamplePreviewData* SampleShape::getData() {
  MFnPluginData fn(geometryData());
  MStatus status;
  MPxData* data = fn.data(&status);
  if (!status) std::cerr << "getData : Failed to get SamplePreviewData" << std::endl;
  return static_cast<SamplePreviewData*>(data);
}
