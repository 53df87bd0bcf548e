#pragma once
// A plug: one attribute of one node. Reading a plug's value evaluates it when it is dirty
// (pulling its connection, or calling its node's compute); setting a value marks dirty what
// the plug affects, within its node and downstream along connections.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

class MPlug {
public:
  MPlug() = default;
  MPlug(const MObject& node, const MObject& attribute);

  bool isNull(MStatus* status = nullptr) const;
  MObject node(MStatus* status = nullptr) const;
  MObject attribute(MStatus* status = nullptr) const;
  MString name(MStatus* status = nullptr) const;          // "node.longName"
  MString partialName(MStatus* status = nullptr) const;   // "node.shortName"

  bool operator==(const MPlug& other) const;
  bool operator==(const MObject& attribute) const;
  bool operator!=(const MPlug& other) const { return !(*this == other); }
  bool operator!=(const MObject& attribute) const { return !(*this == attribute); }

  // Values. Only a writable attribute that is not the destination of a connection takes a
  // value; anything else fails with a message saying why. Numeric values are clamped into the
  // attribute's hard limits (a value arriving through a connection too); a double set on an
  // integer attribute is rounded to the nearest. A compound numeric value (three ints, say) is
  // set and read as numeric data (MFnNumericData). A data object set on a typed attribute must
  // be of its data type (or null); the node keeps a duplicate, not the caller's object.
  MStatus setValue(int value);
  MStatus setValue(double value);
  MStatus setValue(const MObject& data);
  MStatus setInt(int value) { return setValue(value); }
  MStatus setDouble(double value) { return setValue(value); }
  MStatus setMObject(const MObject& data) { return setValue(data); }

  // Reading evaluates a dirty plug first; its failure (compute's status, with a message naming
  // the plug) is returned and the value left as it was. A typed plug gives the node's own data
  // object; a numeric one, new numeric data holding its value.
  MStatus getValue(int& value) const;
  MStatus getValue(double& value) const;
  MStatus getValue(MObject& data) const;
  int asInt(MStatus* status = nullptr) const;
  double asDouble(MStatus* status = nullptr) const;
  MObject asMObject(MStatus* status = nullptr) const;

  bool isConnected(MStatus* status = nullptr) const;
  bool isDestination(MStatus* status = nullptr) const;
  bool isSource(MStatus* status = nullptr) const;
  // The plug whose value flows into this one, or a null plug.
  MPlug source(MStatus* status = nullptr) const;

  // Host side: whether the plug needs evaluating.
  bool isDirty() const;

private:
  MObject node_;
  MObject attribute_;
};
