#include "preview/VoxelShape.h"

#include "preview/ShapeData.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>

MTypeId VoxelShape::id(0x80100);
MString VoxelShape::typeName("VoxelPreview");
MObject VoxelShape::voxelData;
MObject VoxelShape::output;

VoxelShape::~VoxelShape() = default;

void* VoxelShape::creator() { return new VoxelShape(); }

MStatus VoxelShape::initialize() {
  return preview::addShapeAttributes("voxelData", "vd", VoxelPreviewDataWrapper::id, voxelData,
                                     output);
}

MStatus VoxelShape::compute(const MPlug& plug, MDataBlock& block) {
  if (plug != output) return MStatus::kUnknownParameter;

  MObject input = block.inputValue(voxelData).data();
  MDataHandle outHandle = block.outputValue(output);
  // Stays attached to a new data object, which lives as long as it does, until it is stored.
  MFnPluginData made;
  MStatus status;
  auto* wrapper = static_cast<VoxelPreviewDataWrapper*>(
      preview::outputData(outHandle, made, VoxelPreviewDataWrapper::id, "VoxelPreviewDataWrapper",
                          status));
  if (!wrapper) return status;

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
  // Computing a dirty output does not change what the shape is, hence the cast.
  return preview::computedOutput(const_cast<VoxelShape&>(*this), output);
}

VoxelPreviewGeometry* VoxelShape::getData() {
  MPxData* data = preview::dataOf(geometryData(), "VoxelPreviewDataWrapper");
  return data ? static_cast<VoxelPreviewDataWrapper*>(data)->geometry : nullptr;
}
