/*
 * Makes attribute objects for node initializers to add, and serves a running compute when it is
 * stopped or shows progress. Each attribute maker creates its object through a local function set,
 * which then sets the flags on it. MadeProgress turns running totals into the increments the host
 * is given.
 */
#include "sampling/FillerAttributes.h"

#include <host/Interrupt.h>
#include <host/Progress.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MFnTypedAttribute.h>

namespace sampling {

MObject createSampleCountAttribute(MStatus& status, double minimum) {
  MFnNumericAttribute numericAttr;
  MObject attribute =
      numericAttr.create("sampleCount", "sc", MFnNumericData::kInt, 100.0, &status);
  if (!status) return attribute;
  numericAttr.setMin(minimum);
  numericAttr.setWritable(true);
  numericAttr.setStorable(true);
  return attribute;
}

MObject createInputMeshAttribute(MStatus& status, const char* longName, const char* shortName) {
  MFnTypedAttribute typedAttr;
  MObject attribute =
      typedAttr.create(longName, shortName, MFnData::kMesh, MObject::kNullObj, &status);
  if (!status) return attribute;
  typedAttr.setWritable(true);
  typedAttr.setStorable(false);
  typedAttr.setHidden(true);
  return attribute;
}

MObject createPointArrayOutput(const char* longName, const char* shortName, MStatus& status) {
  MFnPointArrayData pointData;
  // This empty array object becomes the attribute's default value, so the default is point-array
  // data and not a null object.
  MObject emptyPoints = pointData.create();
  MFnTypedAttribute typedAttr;
  MObject attribute =
      typedAttr.create(longName, shortName, MFnData::kPointArray, emptyPoints, &status);
  if (!status) return attribute;
  typedAttr.setWritable(false);
  typedAttr.setStorable(false);
  typedAttr.setCached(false);
  return attribute;
}

MStatus dropOnInterrupt(MPointArray& output) {
  output = MPointArray();
  return host::interruptedStatus();
}

MadeProgress::MadeProgress(std::size_t asked) : asked_(asked) { host::setProgressTotal(asked); }

void MadeProgress::report(std::size_t made) {
  const std::size_t held = made < asked_ ? made : asked_;
  // Returning here also keeps the unsigned subtraction below from wrapping. With 100 asked,
  // reports of 60 and then 104 advance the host by 60 and 40.
  if (held <= reported_) return;
  host::advanceProgress(held - reported_);
  reported_ = held;
}

}  // namespace sampling
