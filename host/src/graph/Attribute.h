#pragma once
// Attribute objects: what a node type declares of each of its values. The function sets
// MFnAttribute, MFnNumericAttribute and MFnTypedAttribute read and write these fields.

#include "graph/Object.h"

#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include <memory>

namespace host {

struct NodeType;

// How a numeric type keeps its components.
enum class NumericKind { kNone, kBool, kInt, kFloat, kDouble };
NumericKind numericKind(MFnNumericData::Type type);
// Text for messages: "int", "3 ints", "double", ...
MString numericTypeText(MFnNumericData::Type type);
// Text for messages: "point array data", "mesh data", "plug-in data 0x80103", ...
MString dataTypeText(MFnData::Type type, const MTypeId& pluginType);
// Text for messages: the kind of object behind a handle ("mesh data", "no object", ...).
MString objectText(const MObject& object);

class AttributeObject final : public Object {
public:
  enum class Kind { kNumeric, kTyped };

  AttributeObject(Kind attributeKind, const MString& longName, const MString& briefName)
      : kind(attributeKind), name(longName), shortName(briefName) {}

  MFn::Type apiType() const override {
    return kind == Kind::kNumeric ? MFn::kNumericAttribute : MFn::kTypedAttribute;
  }

  bool isNumeric() const { return kind == Kind::kNumeric; }
  // Components of a numeric attribute (1 to 4); 0 for a typed one.
  unsigned int components() const;
  // `value` for component `i` within the hard limits, when there are any; NaN becomes the
  // minimum, or the maximum where there is no minimum.
  double clamp(unsigned int i, double value) const;
  // Whether a typed attribute can hold `data` (the null object always).
  bool acceptsData(const MObject& data) const;
  // Text for messages: the attribute's value type.
  MString typeText() const;

  Kind kind;
  MString name;
  MString shortName;

  bool readable = true;
  bool writable = true;
  bool connectable = true;
  bool storable = true;
  bool cached = true;
  bool hidden = false;
  bool keyable = false;
  bool array = false;

  // Numeric attributes.
  MFnNumericData::Type numericType = MFnNumericData::kInvalid;
  double defaults[4] = {0.0, 0.0, 0.0, 0.0};
  bool hasMin = false;
  bool hasMax = false;
  double minimum[4] = {0.0, 0.0, 0.0, 0.0};
  double maximum[4] = {0.0, 0.0, 0.0, 0.0};

  // Typed attributes. A plug-in typed attribute has dataType kPlugin or kPluginGeometry and
  // the data type's id in pluginType.
  MFnData::Type dataType = MFnData::kInvalid;
  MTypeId pluginType;
  MObject defaultData;

  // The node type the attribute was added to, and its place there. Expired when that type is
  // gone (or never finished registering).
  std::weak_ptr<const NodeType> owner;
  unsigned int index = 0;
};

}  // namespace host
