#include "sampling/RayFiller.h"

#include "sampling/SampleInterior.h"

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>

MTypeId RayFiller::id(0x83100);
MObject RayFiller::sampleCount;
MObject RayFiller::inputMesh;
MObject RayFiller::outSamples;

RayFiller::~RayFiller() = default;

void* RayFiller::creator() { return new RayFiller(); }

MStatus RayFiller::initialize() {
  MFnTypedAttribute typedAttr;
  MFnNumericAttribute numericAttr;
  MStatus status;

  sampleCount = numericAttr.create("sampleCount", "sc", MFnNumericData::kInt, 100.0, &status);
  if (!status) return status;
  numericAttr.setMin(1.0);
  numericAttr.setWritable(true);
  numericAttr.setStorable(true);

  inputMesh = typedAttr.create("inputMesh", "in", MFnData::kMesh, MObject::kNullObj, &status);
  if (!status) return status;
  typedAttr.setWritable(true);
  typedAttr.setStorable(false);
  typedAttr.setHidden(true);

  MFnPointArrayData pointData;
  MObject emptyPoints = pointData.create();
  outSamples = typedAttr.create("outSamples", "os", MFnData::kPointArray, emptyPoints, &status);
  if (!status) return status;
  typedAttr.setWritable(false);
  typedAttr.setStorable(false);
  typedAttr.setCached(false);

  addAttribute(sampleCount);
  addAttribute(inputMesh);
  addAttribute(outSamples);

  attributeAffects(sampleCount, outSamples);
  attributeAffects(inputMesh, outSamples);
  return MStatus::kSuccess;
}

MStatus RayFiller::compute(const MPlug& plug, MDataBlock& data) {
  if (plug != outSamples) return MStatus::kUnknownParameter;

  const int count = data.inputValue(sampleCount).asInt();
  MObject meshObject = data.inputValue(inputMesh).asMesh();
  {
    MFnMesh mesh(meshObject);
    MFnPointArrayData output(data.outputValue(outSamples).data());
    MPointArray& samples = output.array();  // shares storage with the output's data object
    sampleInterior(mesh, count, samples);
  }
  data.setClean(plug);
  return MStatus::kSuccess;
}

void RayFiller::sampleInterior(MFnMesh& mesh, int count, MPointArray& samples) {
  sampling::sampleInterior(mesh, count, samples);
}
