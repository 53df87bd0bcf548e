#pragma once
// A node's data block, as its compute sees it. inputValue evaluates the attribute first when it
// is dirty (pulling a connected input, or computing one of the node's own outputs);
// outputValue gives the handle without evaluating.

#include <maya/MDataHandle.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

namespace host {
class NodeObject;
}

class MDataBlock {
public:
  MDataBlock() = default;
  explicit MDataBlock(host::NodeObject* node) : node_(node) {}

  MDataHandle inputValue(const MPlug& plug, MStatus* status = nullptr);
  MDataHandle inputValue(const MObject& attribute, MStatus* status = nullptr);
  MDataHandle outputValue(const MPlug& plug, MStatus* status = nullptr);
  MDataHandle outputValue(const MObject& attribute, MStatus* status = nullptr);
  MStatus setClean(const MPlug& plug);
  MStatus setClean(const MObject& attribute);
  bool isClean(const MObject& attribute, MStatus* status = nullptr);

private:
  host::NodeObject* node_ = nullptr;
};
