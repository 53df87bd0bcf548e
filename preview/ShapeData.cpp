/*
 * Declares a preview shape's input and output attributes and manages the data object on the
 * output. During a compute, outputData supplies the object to fill, and the caller stores a newly
 * made one in the handle so that the next compute finds it there. Reading goes the other way:
 * computedOutput pulls the attribute through the data block, and dataOf unwraps the object that
 * comes back.
 */
#include "preview/ShapeData.h"

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MPointArray.h>

#include <iostream>

namespace preview {

MStatus addShapeAttributes(const char* longName, const char* shortName,
                           const MTypeId& outputType, MObject& input, MObject& output) {
  MFnPointArrayData emptyArray;
  emptyArray.create(MPointArray());

  MFnTypedAttribute typedAttr;
  input = typedAttr.create(longName, shortName, MFnData::kPointArray, emptyArray.object());
  typedAttr.setWritable(true);
  typedAttr.setReadable(true);

  // This create moves typedAttr to the new attribute, so the setters above act on the input and
  // those below on the output.
  output = typedAttr.create("output", "out", outputType, MObject::kNullObj);
  typedAttr.setWritable(false);
  typedAttr.setStorable(false);
  typedAttr.setHidden(true);

  MPxNode::addAttribute(input);
  MPxNode::addAttribute(output);
  // Without this link a changed input would not mark the output dirty, and computedOutput would
  // keep returning the old data.
  MPxNode::attributeAffects(input, output);
  return MStatus::kSuccess;
}

MPxData* outputData(MDataHandle& handle, MFnPluginData& made, const MTypeId& id,
                    const char* typeName, MStatus& status) {
  status = MStatus::kSuccess;
  // When an object is already held, `made` stays unattached, so the caller must not store
  // made.object() in that case.
  if (MPxData* held = handle.asPluginData()) return held;
  MStatus step;
  made.create(id, &step);
  if (!step) {
    std::cerr << "compute : error creating " << typeName << std::endl;
    status = MStatus(MStatus::kFailure, step.errorString());
    return nullptr;
  }
  MPxData* data = made.data(&step);
  if (!step) {
    std::cerr << "compute : error getting proxy " << typeName << " object" << std::endl;
    status = MStatus(MStatus::kFailure, step.errorString());
    return nullptr;
  }
  return data;
}

MObject computedOutput(MPxNode& shape, const MObject& output) {
  MDataBlock block = shape.forceCache(MDGContext::fsNormal);
  return block.inputValue(output).data();
}

MPxData* dataOf(const MObject& object, const char* typeName) {
  MFnPluginData fn(object);
  MStatus status;
  MPxData* data = fn.data(&status);
  if (!status) std::cerr << "getData : Failed to get " << typeName << std::endl;
  return data;
}

}  // namespace preview
