#include "preview/VoxelShape.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPointArray.h>

#include <iostream>

MTypeId VoxelShape::id(0x80100);
MString VoxelShape::typeName("VoxelPreview");
MObject VoxelShape::voxelData;
MObject VoxelShape::output;

VoxelShape::~VoxelShape() = default;

void* VoxelShape::creator() { return new VoxelShape(); }

MStatus VoxelShape::initialize() {
  MFnPointArrayData emptyArray;
  emptyArray.create(MPointArray());

  MFnTypedAttribute typedAttr;
  voxelData = typedAttr.create("voxelData", "vd", MFnData::kPointArray, emptyArray.object());
  typedAttr.setWritable(true);
  typedAttr.setReadable(true);

  output = typedAttr.create("output", "out", VoxelPreviewDataWrapper::id, MObject::kNullObj);
  typedAttr.setWritable(false);
  typedAttr.setStorable(false);
  typedAttr.setHidden(true);

  addAttribute(voxelData);
  addAttribute(output);
  attributeAffects(voxelData, output);
  return MStatus::kSuccess;
}

MStatus VoxelShape::compute(const MPlug& plug, MDataBlock& block) {
  if (plug != output) return MStatus::kUnknownParameter;

  MObject input = block.inputValue(voxelData).data();
  MDataHandle outHandle = block.outputValue(output);
  auto* wrapper = static_cast<VoxelPreviewDataWrapper*>(outHandle.asPluginData());

  // Stays attached to a new wrapper, which lives as long as it does, until it is stored.
  MFnPluginData made;
  if (!wrapper) {
    MStatus status;
    made.create(VoxelPreviewDataWrapper::id, &status);
    if (!status) {
      std::cerr << "compute : error creating VoxelPreviewDataWrapper" << std::endl;
      return MStatus(MStatus::kFailure, status.errorString());
    }
    wrapper = static_cast<VoxelPreviewDataWrapper*>(made.data(&status));
    if (!status) {
      std::cerr << "compute : error getting proxy VoxelPreviewDataWrapper object" << std::endl;
      return MStatus(MStatus::kFailure, status.errorString());
    }
  }

  MFnPointArrayData inputArray;
  inputArray.setObject(input);
  // The new record is complete before the old one goes: sharers of the old one keep it.
  auto* record = new VoxelPreviewGeometry(inputArray.array());
  wrapper->share(record);
  bounds = record->bounds;

  if (wrapper != outHandle.asPluginData()) outHandle.set(made.object());
  block.setClean(plug);
  return MStatus::kSuccess;
}

bool VoxelShape::isBounded() const { return true; }

MBoundingBox VoxelShape::boundingBox() const { return bounds; }

MObject VoxelShape::localShapeOutAttr() const { return output; }

MObject VoxelShape::geometryData() const {
  // Reading through the data block is what computes a dirty output; it does not change what
  // the shape is, hence the cast.
  MDataBlock block = const_cast<VoxelShape*>(this)->forceCache(MDGContext::fsNormal);
  return block.inputValue(output).data();
}

VoxelPreviewGeometry* VoxelShape::getData() {
  MFnPluginData fn(geometryData());
  MStatus status;
  MPxData* data = fn.data(&status);
  if (!status) std::cerr << "getData : Failed to get VoxelPreviewDataWrapper" << std::endl;
  return data ? static_cast<VoxelPreviewDataWrapper*>(data)->geometry : nullptr;
}
