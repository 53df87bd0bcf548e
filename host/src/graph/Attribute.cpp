// Attribute objects and their function sets: names, flags, numeric types with defaults and
// hard limits, typed attributes with their data type and default data object.

#include "graph/Attribute.h"

#include "graph/Data.h"
#include "graph/Node.h"
#include "graph/Registry.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnTypedAttribute.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace host {

// Backs the attribute function sets with AttributeObject, which holds the names, flags, numeric
// values and default data, while a function set holds just the object it is attached to. A create
// call validates its arguments, builds the attribute and attaches the set to it, so the setters
// and getters called next work on that attribute. Calls on a set without a fitting attribute
// return an error status instead of touching memory. Numeric values of whatever type are kept as
// doubles in four slots, and the text helpers word the types for error messages.
NumericKind numericKind(MFnNumericData::Type type) {
  switch (type) {
    case MFnNumericData::kBoolean: return NumericKind::kBool;
    case MFnNumericData::kByte:
    case MFnNumericData::kChar:
    case MFnNumericData::kShort:
    case MFnNumericData::k2Short:
    case MFnNumericData::k3Short:
    case MFnNumericData::kLong:
    case MFnNumericData::k2Long:
    case MFnNumericData::k3Long:
    case MFnNumericData::kAddr: return NumericKind::kInt;
    case MFnNumericData::kFloat:
    case MFnNumericData::k2Float:
    case MFnNumericData::k3Float: return NumericKind::kFloat;
    case MFnNumericData::kDouble:
    case MFnNumericData::k2Double:
    case MFnNumericData::k3Double:
    case MFnNumericData::k4Double: return NumericKind::kDouble;
    case MFnNumericData::kInvalid:
    case MFnNumericData::kLast: break;
  }
  return NumericKind::kNone;
}

// Combines the component count with the kind, so k3Float reads "3 floats" and kFloat just "float".
// The width is lost on the way: k2Short and k2Long both read "2 ints". A type without a kind
// returns early, before the count could be put in front of it.
MString numericTypeText(MFnNumericData::Type type) {
  const unsigned int n = MFnNumericData::componentCount(type);
  const char* kind = "invalid numeric type";
  switch (numericKind(type)) {
    case NumericKind::kBool: kind = "boolean"; break;
    case NumericKind::kInt: kind = "int"; break;
    case NumericKind::kFloat: kind = "float"; break;
    case NumericKind::kDouble: kind = "double"; break;
    case NumericKind::kNone: return MString(kind);
  }
  if (n == 1) return MString(kind);
  return MString(std::to_string(n) + " " + kind + "s");
}

MString dataTypeText(MFnData::Type type, const MTypeId& pluginType) {
  switch (type) {
    case MFnData::kNumeric: return "numeric data";
    case MFnData::kPlugin:
    case MFnData::kPluginGeometry: {
      std::ostringstream text;
      text << "plug-in data " << pluginType;
      // An id that is not registered is still printed, just without a name, so this text also
      // works in messages about unknown types.
      if (const DataType* data = findDataType(pluginType)) text << " (" << data->name << ")";
      return MString(text.str());
    }
    case MFnData::kString: return "string data";
    case MFnData::kMatrix: return "matrix data";
    case MFnData::kStringArray: return "string array data";
    case MFnData::kDoubleArray: return "double array data";
    case MFnData::kIntArray: return "int array data";
    case MFnData::kPointArray: return "point array data";
    case MFnData::kVectorArray: return "vector array data";
    case MFnData::kComponentList: return "component list data";
    case MFnData::kMesh: return "mesh data";
    case MFnData::kLattice: return "lattice data";
    case MFnData::kNurbsCurve: return "curve data";
    case MFnData::kNurbsSurface: return "surface data";
    case MFnData::kSphere: return "sphere data";
    case MFnData::kDynArrayAttrs: return "array attribute data";
    case MFnData::kInvalid:
    case MFnData::kLast: break;
  }
  return "invalid data type";
}

// Describes an object for error messages, from the most specific test to the least: plug-in data
// by its type id, numeric data by its numeric type, then a few kinds by API type. Whatever is left
// falls back to its API type string, so a non-null object gets some description.
MString objectText(const MObject& object) {
  if (object.isNull()) return "no object";
  if (auto* plugin = objectAs<PluginDataObject>(object))
    return dataTypeText(MFnData::kPlugin, plugin->typeId());
  if (auto* numeric = objectAs<NumericData>(object))
    return numericTypeText(numeric->type) + " data";
  switch (object.apiType()) {
    case MFn::kPointArrayData: return "point array data";
    case MFn::kMeshData: return "mesh data";
    default: break;
  }
  return MString(std::string("an object of kind ") + object.apiTypeStr());
}

// A typed attribute has 0 components, so callers that compare a value count with this result must
// rule out typed attributes first, as numericOf does.
unsigned int AttributeObject::components() const {
  return isNumeric() ? MFnNumericData::componentCount(numericType) : 0u;
}

// Brings the value for component i into the hard limits, each component having its own pair. With
// limits 0 and 1, 1.5 becomes 1 and -2 becomes 0. A side without a limit is left open, and i must
// stay below 4, the size of the limit arrays.
double AttributeObject::clamp(unsigned int i, double value) const {
  // No limit orders NaN: it takes the minimum (the maximum where there is none), so that an
  // attribute with hard limits never holds a value outside them.
  if (std::isnan(value)) return hasMin ? minimum[i] : hasMax ? maximum[i] : value;
  if (hasMin) value = std::max(value, minimum[i]);
  // The maximum is applied last, so it wins where the two limits cross: with minimum 5 and maximum
  // 2, a value of 3 goes to 5 and then to 2.
  if (hasMax) value = std::min(value, maximum[i]);
  return value;
}

// Tells whether a data object may be held by this attribute. Null fits whatever the type, and
// stands for having no data. Numeric data is matched by object kind alone, without comparing its
// numeric type with anything.
bool AttributeObject::acceptsData(const MObject& data) const {
  if (data.isNull()) return true;
  switch (dataType) {
    case MFnData::kNumeric: return data.apiType() == MFn::kNumericData;
    case MFnData::kPointArray: return data.apiType() == MFn::kPointArrayData;
    case MFnData::kMesh: return data.apiType() == MFn::kMeshData;
    case MFnData::kPlugin:
    case MFnData::kPluginGeometry: {
      // Plug-in data must carry exactly the attribute's type id. Whether it was declared as
      // geometry makes no difference here, so both enumerators share the test.
      auto* plugin = objectAs<PluginDataObject>(data);
      return plugin && plugin->typeId() == pluginType;
    }
    default: break;
  }
  return false;  // the stand-in has no data objects of the other kinds
}

MString AttributeObject::typeText() const {
  return isNumeric() ? numericTypeText(numericType) : dataTypeText(dataType, pluginType);
}

}  // namespace host

namespace {

using host::AttributeObject;

// Gives null when the object is not an attribute; the functions below test for that before using
// the result.
AttributeObject* attributeOf(const MObject& object) {
  return host::objectAs<AttributeObject>(object);
}

// The argument is the name of the function set, which opens the message, so the caller can see
// which attachment is lacking.
MStatus notAttached(const char* set) {
  return MStatus(MStatus::kInvalidParameter,
                 std::string(set) + " is not attached to an attribute of its kind");
}

// Shared body of the flag setters. The assignment is handed in as a callable and runs only once
// the object has proved to be an attribute, so a failed call changes nothing.
template <typename F>
MStatus setFlag(const MObject& object, F&& assign) {
  AttributeObject* attribute = attributeOf(object);
  if (!attribute) return notAttached("MFnAttribute");
  assign(*attribute);
  return MStatus::kSuccess;
}

// Reads the bool member that the pointer selects, so one function serves the flag getters. An
// unattached set also yields false, and only the status tells that apart from a flag that is off.
bool getFlag(const MObject& object, bool AttributeObject::*flag, MStatus* status) {
  AttributeObject* attribute = attributeOf(object);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnAttribute"));
  return attribute ? attribute->*flag : false;
}

// Both names are required, and emptiness is the sole test: equal names, odd characters or names
// already used elsewhere pass. The action goes into the message to show which create call refused.
MStatus checkNames(const char* action, const MString& fullName, const MString& briefName) {
  if (fullName.isEmpty() || briefName.isEmpty())
    return MStatus(MStatus::kInvalidParameter,
                   std::string(action) + ": an attribute needs a long and a short name (given \"" +
                       fullName.str() + "\" and \"" + briefName.str() + "\")");
  return MStatus::kSuccess;
}

}  // namespace

// ---- MFnAttribute

MFnAttribute::MFnAttribute(const MObject& attribute, MStatus* status) {
  setStatus(status, setObject(attribute));
}

bool MFnAttribute::accepts(const MObject& object) const { return object.hasFn(MFn::kAttribute); }

// Without an attribute this returns an empty name along with the error status. Since checkNames
// keeps empty names out of the create calls, attributes made there do not yield one.
MString MFnAttribute::name(MStatus* status) const {
  AttributeObject* attribute = attributeOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnAttribute"));
  return attribute ? attribute->name : MString();
}

MString MFnAttribute::shortName(MStatus* status) const {
  AttributeObject* attribute = attributeOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnAttribute"));
  return attribute ? attribute->shortName : MString();
}

bool MFnAttribute::isReadable(MStatus* s) const { return getFlag(object_, &AttributeObject::readable, s); }
bool MFnAttribute::isWritable(MStatus* s) const { return getFlag(object_, &AttributeObject::writable, s); }
bool MFnAttribute::isConnectable(MStatus* s) const { return getFlag(object_, &AttributeObject::connectable, s); }
bool MFnAttribute::isStorable(MStatus* s) const { return getFlag(object_, &AttributeObject::storable, s); }
bool MFnAttribute::isCached(MStatus* s) const { return getFlag(object_, &AttributeObject::cached, s); }
bool MFnAttribute::isHidden(MStatus* s) const { return getFlag(object_, &AttributeObject::hidden, s); }
bool MFnAttribute::isKeyable(MStatus* s) const { return getFlag(object_, &AttributeObject::keyable, s); }
bool MFnAttribute::isArray(MStatus* s) const { return getFlag(object_, &AttributeObject::array, s); }

MStatus MFnAttribute::setReadable(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.readable = state; });
}
MStatus MFnAttribute::setWritable(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.writable = state; });
}
MStatus MFnAttribute::setConnectable(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.connectable = state; });
}
MStatus MFnAttribute::setStorable(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.storable = state; });
}
MStatus MFnAttribute::setCached(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.cached = state; });
}
MStatus MFnAttribute::setHidden(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.hidden = state; });
}
MStatus MFnAttribute::setKeyable(bool state) {
  return setFlag(object_, [&](AttributeObject& a) { a.keyable = state; });
}
// Asking for an array is refused before the object is looked at, so it reports kNotImplemented
// even on an unattached set. Passing false is accepted, so code that states the default explicitly
// still works.
MStatus MFnAttribute::setArray(bool state) {
  // Array attributes (many values under one attribute) are not part of the stand-in's graph.
  if (state)
    return MStatus(MStatus::kNotImplemented,
                   "MFnAttribute::setArray: the host does not support array attributes");
  return setFlag(object_, [&](AttributeObject& a) { a.array = false; });
}

// ---- MFnNumericAttribute

namespace {

// Narrows attributeOf to numeric attributes. Typed ones give null as well, so the limit and
// default functions report them just like an unattached set.
AttributeObject* numericOf(const MObject& object) {
  AttributeObject* attribute = attributeOf(object);
  return attribute && attribute->isNumeric() ? attribute : nullptr;
}

// Shared body of setMin and setMax: the two member pointers choose the flag and the array, so both
// limits follow the same rules. The count must be 1, meaning one value for each component, or
// match the component count. Three values on a two-component attribute are refused, with the old
// limit kept.
MStatus setLimit(const MObject& object, const char* action, bool AttributeObject::*has,
                 double (AttributeObject::*values)[4], const double* given, unsigned int count) {
  AttributeObject* attribute = numericOf(object);
  if (!attribute) return notAttached("MFnNumericAttribute");
  const unsigned int n = attribute->components();
  if (count != 1 && count != n)
    return MStatus(MStatus::kInvalidParameter,
                   std::string(action) + " on \"" + attribute->name.str() + "\": " +
                       std::to_string(count) + " values for an attribute of " +
                       std::to_string(n) + " components");
  // All four slots are written whatever the component count. A single 2 gives 2, 2, 2, 2, while 1,
  // 2, 3 gives 1, 2, 3, 1; the fourth slot merely repeats the first value and lies beyond a
  // three-component attribute.
  for (unsigned int i = 0; i < 4; ++i) (attribute->*values)[i] = given[count == 1 ? 0 : i % count];
  // The flag is raised last, once the values it vouches for are in place, because clamp reads the
  // array as soon as the flag is set.
  attribute->*has = true;
  return MStatus::kSuccess;
}

// Reading counterpart of setLimit, used for limits and defaults. Defaults have no flag, so their
// callers pass null for has and skip that test. On an error nothing is written to out.
MStatus getValues(const MObject& object, const char* action, bool AttributeObject::*has,
                  double (AttributeObject::*values)[4], double* out, unsigned int count) {
  AttributeObject* attribute = numericOf(object);
  if (!attribute) return notAttached("MFnNumericAttribute");
  if (has && !(attribute->*has))
    return MStatus(MStatus::kFailure,
                   std::string(action) + ": \"" + attribute->name.str() + "\" has no such limit");
  // A count of 1 is allowed on an attribute with several components and reads the first one. With
  // limits 1, 2, 3, asking for one value gives 1.
  if (count != 1 && count != attribute->components())
    return MStatus(MStatus::kInvalidParameter,
                   std::string(action) + " on \"" + attribute->name.str() + "\": " +
                       std::to_string(count) + " values asked of an attribute of " +
                       std::to_string(attribute->components()) + " components");
  for (unsigned int i = 0; i < count; ++i) out[i] = (attribute->*values)[i];
  return MStatus::kSuccess;
}

}  // namespace

MFnNumericAttribute::MFnNumericAttribute(const MObject& attribute, MStatus* status) {
  setStatus(status, setObject(attribute));
}

bool MFnNumericAttribute::accepts(const MObject& object) const {
  return object.hasFn(MFn::kNumericAttribute);
}

// Makes a numeric attribute and attaches this set to it, so setMin or setKeyable called next apply
// to the new attribute. On failure it returns a null object and leaves the set attached to
// whatever it had before.
MObject MFnNumericAttribute::create(const MString& fullName, const MString& briefName,
                                    MFnNumericData::Type type, double defaultValue,
                                    MStatus* status) {
  MStatus named = checkNames("MFnNumericAttribute::create", fullName, briefName);
  if (!named) {
    setStatus(status, named);
    return MObject();
  }
  // Zero components marks a type that holds no value. Refusing it here means setLimit and
  // getValues can rely on a real component count for attributes made by this call.
  if (MFnNumericData::componentCount(type) == 0) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "MFnNumericAttribute::create \"" + fullName.str() +
                                  "\": numeric type " + std::to_string(static_cast<int>(type)) +
                                  " is not a value type"));
    return MObject();
  }
  auto attribute = std::make_shared<AttributeObject>(AttributeObject::Kind::kNumeric, fullName,
                                                     briefName);
  attribute->numericType = type;
  // The one default goes into all four slots, so it holds for each component whatever the type:
  // 0.5 on a k3Float attribute reads back as 0.5, 0.5, 0.5.
  for (double& d : attribute->defaults) d = defaultValue;
  object_ = MObject(attribute);
  setStatus(status, MStatus::kSuccess);
  return object_;
}

// Returns kInvalid with an error status when no numeric attribute is attached. create refuses
// types without components, so attributes made there report a type that has some.
MFnNumericData::Type MFnNumericAttribute::unitType(MStatus* status) const {
  AttributeObject* attribute = numericOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnNumericAttribute"));
  return attribute ? attribute->numericType : MFnNumericData::kInvalid;
}

// One value bounds every component, so the same call serves a single float and a triple. Defaults
// already stored are not checked against the new limit.
MStatus MFnNumericAttribute::setMin(double value) {
  return setLimit(object_, "setMin", &AttributeObject::hasMin, &AttributeObject::minimum, &value, 1);
}
MStatus MFnNumericAttribute::setMax(double value) {
  return setLimit(object_, "setMax", &AttributeObject::hasMax, &AttributeObject::maximum, &value, 1);
}
// The three-value forms need an attribute of exactly three components; setLimit refuses others,
// and does not cut the list down to fit.
MStatus MFnNumericAttribute::setMin(double x, double y, double z) {
  const double v[] = {x, y, z};
  return setLimit(object_, "setMin", &AttributeObject::hasMin, &AttributeObject::minimum, v, 3);
}
MStatus MFnNumericAttribute::setMax(double x, double y, double z) {
  const double v[] = {x, y, z};
  return setLimit(object_, "setMax", &AttributeObject::hasMax, &AttributeObject::maximum, v, 3);
}

// The limit flags are plain bool members like readable or hidden, so getFlag can read them too.
// Testing here first avoids the failure that getMin and getMax return for a limit never set.
bool MFnNumericAttribute::hasMin(MStatus* status) const {
  return getFlag(object_, &AttributeObject::hasMin, status);
}
bool MFnNumericAttribute::hasMax(MStatus* status) const {
  return getFlag(object_, &AttributeObject::hasMax, status);
}

// Fails when no minimum was set, leaving value as it was, so a caller must look at the status
// before using it.
MStatus MFnNumericAttribute::getMin(double& value) const {
  return getValues(object_, "getMin", &AttributeObject::hasMin, &AttributeObject::minimum, &value, 1);
}
MStatus MFnNumericAttribute::getMax(double& value) const {
  return getValues(object_, "getMax", &AttributeObject::hasMax, &AttributeObject::maximum, &value, 1);
}
MStatus MFnNumericAttribute::getMin(double& x, double& y, double& z) const {
  double v[3];
  MStatus status =
      getValues(object_, "getMin", &AttributeObject::hasMin, &AttributeObject::minimum, v, 3);
  // v is filled only when getValues succeeds. Copying under this test keeps uninitialised numbers
  // out of the caller's variables, which stay unchanged on failure.
  if (status) x = v[0], y = v[1], z = v[2];
  return status;
}
MStatus MFnNumericAttribute::getMax(double& x, double& y, double& z) const {
  double v[3];
  MStatus status =
      getValues(object_, "getMax", &AttributeObject::hasMax, &AttributeObject::maximum, v, 3);
  if (status) x = v[0], y = v[1], z = v[2];
  return status;
}

// Replaces the default of every component. The hard limits are not consulted, so a default outside
// them is stored as given.
MStatus MFnNumericAttribute::setDefault(double value) {
  AttributeObject* attribute = numericOf(object_);
  if (!attribute) return notAttached("MFnNumericAttribute");
  for (double& d : attribute->defaults) d = value;
  return MStatus::kSuccess;
}

MStatus MFnNumericAttribute::setDefault(double x, double y, double z) {
  AttributeObject* attribute = numericOf(object_);
  if (!attribute) return notAttached("MFnNumericAttribute");
  if (attribute->components() != 3)
    return MStatus(MStatus::kInvalidParameter,
                   "setDefault on \"" + attribute->name.str() + "\": 3 values for an attribute of " +
                       std::to_string(attribute->components()) + " components");
  // Just the three slots in use are written; the fourth keeps its earlier value, which a
  // three-component attribute does not read.
  attribute->defaults[0] = x;
  attribute->defaults[1] = y;
  attribute->defaults[2] = z;
  return MStatus::kSuccess;
}

// Null in place of a flag tells getValues that there is always a default to read. On an attribute
// with several components this gives the first one.
MStatus MFnNumericAttribute::getDefault(double& value) const {
  return getValues(object_, "getDefault", nullptr, &AttributeObject::defaults, &value, 1);
}

MStatus MFnNumericAttribute::getDefault(double& x, double& y, double& z) const {
  double v[3];
  MStatus status = getValues(object_, "getDefault", nullptr, &AttributeObject::defaults, v, 3);
  if (status) x = v[0], y = v[1], z = v[2];
  return status;
}

// Defaults are stored as doubles even for integer types, so this reads the double form and
// converts it afterwards. value is assigned only if the read succeeded.
MStatus MFnNumericAttribute::getDefault(int& value) const {
  double v = 0.0;
  MStatus status = getDefault(v);
  if (status) value = host::toIntValue(v);
  return status;
}

// Reads the three doubles in one call, so a wrong component count fails before any of x, y and z
// has been changed.
MStatus MFnNumericAttribute::getDefault(int& x, int& y, int& z) const {
  double v[3];
  MStatus status = getValues(object_, "getDefault", nullptr, &AttributeObject::defaults, v, 3);
  if (status) {
    x = host::toIntValue(v[0]);
    y = host::toIntValue(v[1]);
    z = host::toIntValue(v[2]);
  }
  return status;
}

// ---- MFnTypedAttribute

namespace {

// The counterpart of numericOf: an attribute counts as typed when it is not numeric, and a numeric
// one gives null just as a missing one does.
AttributeObject* typedOf(const MObject& object) {
  AttributeObject* attribute = attributeOf(object);
  return attribute && !attribute->isNumeric() ? attribute : nullptr;
}

// Makes the attribute once its type is settled; checks the default against the type.
MObject makeTyped(MObject& target, const MString& fullName, const MString& briefName,
                  MFnData::Type type, const MTypeId& pluginType, const MObject& defaultData,
                  MStatus* status) {
  auto attribute =
      std::make_shared<AttributeObject>(AttributeObject::Kind::kTyped, fullName, briefName);
  // Both type fields must be set before the check below, because acceptsData compares against them
  // and typeText words them for the message.
  attribute->dataType = type;
  attribute->pluginType = pluginType;
  if (!attribute->acceptsData(defaultData)) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "MFnTypedAttribute::create \"" + fullName.str() + "\": the default is " +
                                  host::objectText(defaultData).str() + ", not " +
                                  attribute->typeText().str()));
    // Returning here drops the half-made attribute, and target still holds its earlier object, so
    // a refused default does not detach the function set.
    return MObject();
  }
  attribute->defaultData = defaultData;
  target = MObject(attribute);
  setStatus(status, MStatus::kSuccess);
  return target;
}

}  // namespace

MFnTypedAttribute::MFnTypedAttribute(const MObject& attribute, MStatus* status) {
  setStatus(status, setObject(attribute));
}

bool MFnTypedAttribute::accepts(const MObject& object) const {
  return object.hasFn(MFn::kTypedAttribute);
}

// Makes an attribute for one of the host's own data types. The default may be null, but a non-null
// one must match the type or the whole creation fails.
MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName,
                                  MFnData::Type type, const MObject& defaultData,
                                  MStatus* status) {
  MStatus named = checkNames("MFnTypedAttribute::create", fullName, briefName);
  if (!named) {
    setStatus(status, named);
    return MObject();
  }
  // kInvalid and kLast are bounds rather than types, so both ends are excluded. The two plug-in
  // types lie inside the range but say nothing about which plug-in data is meant, so they have to
  // come through the overload that takes an id.
  if (type <= MFnData::kInvalid || type >= MFnData::kLast || type == MFnData::kPlugin ||
      type == MFnData::kPluginGeometry) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "MFnTypedAttribute::create \"" + fullName.str() + "\": data type " +
                                  std::to_string(static_cast<int>(type)) +
                                  " is not a host data type (plug-in data is named by its id)"));
    return MObject();
  }
  // The empty MTypeId is a placeholder: acceptsData looks at the id for plug-in types alone, and
  // those were turned away above.
  return makeTyped(object_, fullName, briefName, type, MTypeId(), defaultData, status);
}

// Makes an attribute for plug-in data, identified by its registered id. A plug-in must therefore
// register its data type before creating attributes of it; otherwise this fails with kFailure,
// where bad names or a bad default give kInvalidParameter.
MObject MFnTypedAttribute::create(const MString& fullName, const MString& briefName,
                                  const MTypeId& id, const MObject& defaultData,
                                  MStatus* status) {
  MStatus named = checkNames("MFnTypedAttribute::create", fullName, briefName);
  if (!named) {
    setStatus(status, named);
    return MObject();
  }
  // The data type must be registered first: its kind decides the attribute's data type.
  const host::DataType* data = host::findDataType(id);
  if (!data) {
    std::ostringstream text;
    text << "MFnTypedAttribute::create \"" << fullName << "\": no plug-in data type of id " << id
         << " is registered";
    setStatus(status, MStatus(MStatus::kFailure, text.str()));
    return MObject();
  }
  const MFnData::Type type =
      data->kind == MPxData::kGeometryData ? MFnData::kPluginGeometry : MFnData::kPlugin;
  return makeTyped(object_, fullName, briefName, type, id, defaultData, status);
}

// Plug-in data shows up here as kPlugin or kPluginGeometry, depending on the registered kind;
// pluginTypeId is needed to learn which type it is.
MFnData::Type MFnTypedAttribute::attrType(MStatus* status) const {
  AttributeObject* attribute = typedOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnTypedAttribute"));
  return attribute ? attribute->dataType : MFnData::kInvalid;
}

// An attribute of a host data type returns a default-made MTypeId with a success status, so a good
// status alone does not mean that the attribute holds plug-in data.
MTypeId MFnTypedAttribute::pluginTypeId(MStatus* status) const {
  AttributeObject* attribute = typedOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnTypedAttribute"));
  return attribute ? attribute->pluginType : MTypeId();
}

// A null result has two meanings: with a success status the attribute has no default data, with an
// error status there is no typed attribute.
MObject MFnTypedAttribute::defaultData(MStatus* status) const {
  AttributeObject* attribute = typedOf(object_);
  setStatus(status, attribute ? MStatus(MStatus::kSuccess) : notAttached("MFnTypedAttribute"));
  return attribute ? attribute->defaultData : MObject();
}

// Applies the same test as create, so the default cannot drift away from the attribute's type
// later. A null object passes and clears the default, while a refused one leaves the old default
// in place.
MStatus MFnTypedAttribute::setDefault(const MObject& data) {
  AttributeObject* attribute = typedOf(object_);
  if (!attribute) return notAttached("MFnTypedAttribute");
  if (!attribute->acceptsData(data))
    return MStatus(MStatus::kInvalidParameter,
                   "setDefault on \"" + attribute->name.str() + "\": the default is " +
                       host::objectText(data).str() + ", not " + attribute->typeText().str());
  attribute->defaultData = data;
  return MStatus::kSuccess;
}
