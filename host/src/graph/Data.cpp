// Object handles, the function-set base, and the data objects of the graph: point arrays,
// compound numeric values and plug-in data.

#include "graph/Data.h"
#include "graph/Node.h"

#include "graph/Registry.h"

#include <common/Check.h>
#include <maya/MFnBase.h>
#include <maya/MFnNumericData.h>
#include <maya/MFnPluginData.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MObject.h>

#include <cmath>
#include <sstream>
#include <unordered_set>

// Gives the function sets their access to data objects held behind MObject handles. A set gets its
// object by attaching to an existing handle or by making a new object, and each later call casts
// the stored handle to the concrete host class, reporting a failing status when that cast finds
// nothing. Whether a set fits an object is settled by walking a hierarchy of kinds upwards.
// Plug-in data also passes through the type registry, and its live wrappers are tracked in one
// process-wide set so that their instances can be released together when a type goes away.
const MObject MObject::kNullObj;

namespace {

// The kind each kind of object is also usable as (its base in the function-set hierarchy).
MFn::Type parentType(MFn::Type type) {
  // Each step leads strictly towards kBase, and kBase leads to kInvalid, so a walk up the chain
  // ends. A new kind needs its case here, or it matches only itself in hasFn.
  switch (type) {
    case MFn::kNamedObject:
    case MFn::kAttribute:
    case MFn::kData:
    case MFn::kPlugin: return MFn::kBase;
    case MFn::kDependencyNode: return MFn::kNamedObject;
    case MFn::kPluginDependNode:
    case MFn::kDagNode: return MFn::kDependencyNode;
    case MFn::kPluginShape:
    case MFn::kMesh:
    case MFn::kTransform: return MFn::kDagNode;
    case MFn::kNumericAttribute:
    case MFn::kTypedAttribute: return MFn::kAttribute;
    case MFn::kNumericData:
    case MFn::kPointArrayData:
    case MFn::kMeshData:
    case MFn::kPluginData: return MFn::kData;
    case MFn::kPluginGeometryData: return MFn::kPluginData;
    case MFn::kInvalid:
    case MFn::kBase: break;
  }
  return MFn::kInvalid;
}

// The texts are literals, so the pointer stays valid after the handle it was asked through is
// gone.
const char* typeName(MFn::Type type) {
  switch (type) {
    case MFn::kInvalid: return "kInvalid";
    case MFn::kBase: return "kBase";
    case MFn::kNamedObject: return "kNamedObject";
    case MFn::kDependencyNode: return "kDependencyNode";
    case MFn::kPluginDependNode: return "kPluginDependNode";
    case MFn::kPluginShape: return "kPluginShape";
    case MFn::kMesh: return "kMesh";
    case MFn::kTransform: return "kTransform";
    case MFn::kAttribute: return "kAttribute";
    case MFn::kNumericAttribute: return "kNumericAttribute";
    case MFn::kTypedAttribute: return "kTypedAttribute";
    case MFn::kData: return "kData";
    case MFn::kNumericData: return "kNumericData";
    case MFn::kPointArrayData: return "kPointArrayData";
    case MFn::kMeshData: return "kMeshData";
    case MFn::kPluginData: return "kPluginData";
    case MFn::kPluginGeometryData: return "kPluginGeometryData";
    case MFn::kPlugin: return "kPlugin";
    case MFn::kDagNode: return "kDagNode";
  }
  return "kInvalid";
}

}  // namespace

MFn::Type MObject::apiType() const { return object_ ? object_->apiType() : MFn::kInvalid; }

// Climbs from the object's own kind to its bases. Plug-in geometry data passes
// kPluginGeometryData, kPluginData, kData and kBase, so a set for kPluginData takes it; plain
// plug-in data asked for kPluginGeometryData starts above that kind and gives false.
bool MObject::hasFn(MFn::Type type) const {
  // kInvalid is what ends the walk, so it can't be asked for as a kind; a null handle has no kind,
  // not even kBase.
  if (!object_ || type == MFn::kInvalid) return false;
  for (MFn::Type t = object_->apiType(); t != MFn::kInvalid; t = parentType(t))
    if (t == type) return true;
  return false;
}

const char* MObject::apiTypeStr() const { return typeName(apiType()); }

// ---- MFnBase

MStatus MFnBase::setObject(const MObject& object) {
  if (!accepts(object)) {
    std::ostringstream text;
    text << "a function set for " << typeName(type()) << " does not operate on "
         << (object.isNull() ? "the null object" : object.apiTypeStr());
    // A refused object also drops the previous one. Later calls then report that nothing is
    // attached instead of quietly working on the old object.
    object_ = MObject();
    return MStatus(MStatus::kInvalidParameter, text.str());
  }
  object_ = object;
  return MStatus::kSuccess;
}

// The handle is returned in either case; when nothing is attached it is the null object and the
// status says so.
MObject MFnBase::object(MStatus* status) const {
  setStatus(status, object_.isNull()
                        ? MStatus(MStatus::kInvalidParameter, "the function set is not attached")
                        : MStatus(MStatus::kSuccess));
  return object_;
}

// Answers by the same test as setObject, without changing what is attached.
bool MFnBase::hasObj(const MObject& object) const { return accepts(object); }

bool MFnBase::accepts(const MObject& object) const { return object.hasFn(type()); }

namespace host {

// ---- point-array and numeric data

std::shared_ptr<DataObject> PointArrayData::duplicate() const {
  return std::make_shared<PointArrayData>(points);
}

std::shared_ptr<DataObject> NumericData::duplicate() const {
  auto copy = std::make_shared<NumericData>(type);
  // Copies all four slots whatever the type; those beyond its component count are carried along
  // too.
  for (int i = 0; i < 4; ++i) copy->values[i] = values[i];
  return copy;
}

// ---- plug-in data

namespace {

// Holds bare addresses and owns nothing. The wrapper's constructor and destructor keep it exact,
// so each address in it belongs to a wrapper that still exists.
std::unordered_set<PluginDataObject*>& livePluginData() {
  static auto* live = new std::unordered_set<PluginDataObject*>;  // outlives every object
  return *live;
}

}  // namespace

PluginDataObject::PluginDataObject(MPxData* data, const MTypeId& id, bool geometry)
    : data_(data), id_(id), geometry_(geometry) {
  livePluginData().insert(this);
}

PluginDataObject::~PluginDataObject() { livePluginData().erase(this); }

std::shared_ptr<DataObject> PluginDataObject::duplicate() const {
  // A released wrapper still knows its id, but there is no value left to copy, so this is settled
  // before a new instance is made.
  if (!data_) return nullptr;
  // The registry is asked again because only the registered creator can make an instance of the
  // right class. No status is wanted: a type that is gone shows as null.
  auto copy = makePluginData(id_, nullptr);
  if (!copy) return nullptr;
  copy->data()->copy(*data_);
  return copy;
}

void PluginDataObject::releaseAll(const MTypeId& id) {
  // Releasing empties a wrapper but leaves it in the set until its own destructor runs, so
  // release() doesn't itself alter the set being walked.
  for (PluginDataObject* object : livePluginData())
    if (object->id_ == id) object->release();
}

std::shared_ptr<PluginDataObject> makePluginData(const MTypeId& id, MStatus* status) {
  const DataType* type = findDataType(id);
  if (!type) {
    std::ostringstream text;
    text << "no plug-in data type of id " << id << " is registered";
    setStatus(status, MStatus(MStatus::kFailure, text.str()));
    return nullptr;
  }
  // The cast checks nothing at run time: the creator has to return the address of an MPxData.
  auto* data = static_cast<MPxData*>(type->creator());
  if (!data) {
    std::ostringstream text;
    text << "the creator of data type \"" << type->name << "\" (" << id << ") made no object";
    setStatus(status, MStatus(MStatus::kFailure, text.str()));
    return nullptr;
  }
  setStatus(status, MStatus::kSuccess);
  // The wrapper owns the instance from here on. Its geometry flag comes from the registered kind
  // and decides whether the object reports kPluginGeometryData or kPluginData.
  return std::make_shared<PluginDataObject>(data, id, type->kind == MPxData::kGeometryData);
}

}  // namespace host

// ---- MFnNumericData

namespace {

MStatus notAttached(const char* set) {
  return MStatus(MStatus::kInvalidParameter,
                 std::string(set) + " is not attached to an object of its kind");
}

}  // namespace

// The count is at most 4, the size of NumericData::values, which keeps the loops of setNumeric and
// getNumeric inside that array. 0 marks a type that holds no value, and create refuses it.
unsigned int MFnNumericData::componentCount(Type type) {
  switch (type) {
    case kBoolean:
    case kByte:
    case kChar:
    case kShort:
    case kLong:
    case kFloat:
    case kDouble:
    case kAddr: return 1;
    case k2Short:
    case k2Long:
    case k2Float:
    case k2Double: return 2;
    case k3Short:
    case k3Long:
    case k3Float:
    case k3Double: return 3;
    case k4Double: return 4;
    case kInvalid:
    case kLast: break;
  }
  return 0;
}

MFnNumericData::MFnNumericData(const MObject& object, MStatus* status) {
  setStatus(status, setObject(object));
}

bool MFnNumericData::accepts(const MObject& object) const {
  return object.hasFn(MFn::kNumericData);
}

MObject MFnNumericData::create(Type type, MStatus* status) {
  // Refused before object_ is touched, so a failed create leaves the set attached to whatever it
  // had, unlike a failed setObject.
  if (componentCount(type) == 0) {
    setStatus(status, MStatus(MStatus::kInvalidParameter,
                              "MFnNumericData::create: numeric type " +
                                  std::to_string(static_cast<int>(type)) +
                                  " is not a value type"));
    return MObject();
  }
  object_ = MObject(std::make_shared<host::NumericData>(type));
  setStatus(status, MStatus::kSuccess);
  return object_;
}

// kInvalid stands for a set that isn't attached; the status carries the reason.
MFnNumericData::Type MFnNumericData::numericType(MStatus* status) const {
  auto* data = host::objectAs<host::NumericData>(object_);
  setStatus(status, data ? MStatus(MStatus::kSuccess) : notAttached("MFnNumericData"));
  return data ? data->type : kInvalid;
}

namespace {

// Writes `count` values into numeric data whose type has exactly that many components.
MStatus setNumeric(const MObject& object, const double* values, unsigned int count) {
  auto* data = host::objectAs<host::NumericData>(object);
  if (!data) return notAttached("MFnNumericData");
  const unsigned int have = MFnNumericData::componentCount(data->type);
  // Only the number of components is compared, not their kind: two integers fit k2Double, while
  // two values for k3Long are refused with nothing written.
  if (have != count)
    return MStatus(MStatus::kInvalidParameter,
                   "MFnNumericData::setData: " + std::to_string(count) +
                       " values given for a value of " + std::to_string(have));
  for (unsigned int i = 0; i < count; ++i) data->values[i] = values[i];
  return MStatus::kSuccess;
}

// Leaves `values` unwritten on failure, so callers must look at the status before reading their
// buffer.
MStatus getNumeric(const MObject& object, double* values, unsigned int count) {
  auto* data = host::objectAs<host::NumericData>(object);
  if (!data) return notAttached("MFnNumericData");
  const unsigned int have = MFnNumericData::componentCount(data->type);
  if (have != count)
    return MStatus(MStatus::kInvalidParameter,
                   "MFnNumericData::getData: " + std::to_string(count) +
                       " values asked of a value of " + std::to_string(have));
  for (unsigned int i = 0; i < count; ++i) values[i] = data->values[i];
  return MStatus::kSuccess;
}

}  // namespace

// Integers are stored as doubles, which represent every 32-bit int exactly.
MStatus MFnNumericData::setData(int x) {
  const double v[] = {static_cast<double>(x)};
  return setNumeric(object_, v, 1);
}
MStatus MFnNumericData::setData(int x, int y) {
  const double v[] = {static_cast<double>(x), static_cast<double>(y)};
  return setNumeric(object_, v, 2);
}
MStatus MFnNumericData::setData(int x, int y, int z) {
  const double v[] = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
  return setNumeric(object_, v, 3);
}
// Stored as given even when the type is an integer one: 2.5 set on a kLong value stays 2.5 here,
// and conversion waits until it is read as an int.
MStatus MFnNumericData::setData(double x) {
  const double v[] = {x};
  return setNumeric(object_, v, 1);
}
MStatus MFnNumericData::setData(double x, double y, double z) {
  const double v[] = {x, y, z};
  return setNumeric(object_, v, 3);
}

MStatus MFnNumericData::getData(int& x) const {
  double v[1];
  MStatus status = getNumeric(object_, v, 1);
  // The output is assigned only on success; after a failure the caller's variable keeps its former
  // value.
  if (status) x = host::toIntValue(v[0]);
  return status;
}
MStatus MFnNumericData::getData(int& x, int& y) const {
  double v[2];
  MStatus status = getNumeric(object_, v, 2);
  // Both outputs change or neither does, since v has no defined contents after a failure.
  if (status) {
    x = host::toIntValue(v[0]);
    y = host::toIntValue(v[1]);
  }
  return status;
}
MStatus MFnNumericData::getData(int& x, int& y, int& z) const {
  double v[3];
  MStatus status = getNumeric(object_, v, 3);
  if (status) {
    x = host::toIntValue(v[0]);
    y = host::toIntValue(v[1]);
    z = host::toIntValue(v[2]);
  }
  return status;
}
// Hands the stored doubles back unconverted, so fractions survive whatever the numeric type is.
MStatus MFnNumericData::getData(double& x, double& y, double& z) const {
  double v[3];
  MStatus status = getNumeric(object_, v, 3);
  if (status) {
    x = v[0];
    y = v[1];
    z = v[2];
  }
  return status;
}

// ---- MFnPointArrayData

MFnPointArrayData::MFnPointArrayData(const MObject& object, MStatus* status) {
  setStatus(status, setObject(object));
}

bool MFnPointArrayData::accepts(const MObject& object) const {
  return object.hasFn(MFn::kPointArrayData);
}

MObject MFnPointArrayData::create(MStatus* status) {
  // Attaches the set to the new object in place of any earlier one, so that array() and set() can
  // fill it straight away.
  object_ = MObject(std::make_shared<host::PointArrayData>());
  setStatus(status, MStatus::kSuccess);
  return object_;
}

MObject MFnPointArrayData::create(const MPointArray& points, MStatus* status) {
  object_ = MObject(std::make_shared<host::PointArrayData>(points));
  setStatus(status, MStatus::kSuccess);
  return object_;
}

// Gives the object's own array, not a copy: changes made through the reference change the data
// itself. The reference is good only while that data object lives.
MPointArray& MFnPointArrayData::array(MStatus* status) {
  auto* data = host::objectAs<host::PointArrayData>(object_);
  if (!data) {
    setStatus(status, notAttached("MFnPointArrayData"));
    // A reference must be returned even without an object. The spare array is emptied each time,
    // so points written to it after an earlier failed call don't reappear.
    detached_.clear();
    return detached_;
  }
  setStatus(status, MStatus::kSuccess);
  return data->points;
}

// 0 can mean an empty array or a set that isn't attached; the status tells them apart.
unsigned int MFnPointArrayData::length(MStatus* status) const {
  auto* data = host::objectAs<host::PointArrayData>(object_);
  setStatus(status, data ? MStatus(MStatus::kSuccess) : notAttached("MFnPointArrayData"));
  return data ? data->points.length() : 0u;
}

MStatus MFnPointArrayData::set(const MPointArray& points) {
  auto* data = host::objectAs<host::PointArrayData>(object_);
  if (!data) return notAttached("MFnPointArrayData");
  data->points = points;
  return MStatus::kSuccess;
}

// On failure `points` keeps its contents instead of being emptied.
MStatus MFnPointArrayData::copyTo(MPointArray& points) const {
  auto* data = host::objectAs<host::PointArrayData>(object_);
  if (!data) return notAttached("MFnPointArrayData");
  points = data->points;
  return MStatus::kSuccess;
}

// ---- MFnPluginData

MFnPluginData::MFnPluginData(const MObject& object, MStatus* status) {
  setStatus(status, setObject(object));
}

bool MFnPluginData::accepts(const MObject& object) const {
  return object.hasFn(MFn::kPluginData);
}

MObject MFnPluginData::create(const MTypeId& id, MStatus* status) {
  // Received locally so that the reason can be passed on with this method's name in front and its
  // status code kept.
  MStatus made;
  auto data = host::makePluginData(id, &made);
  if (!data) {
    setStatus(status, MStatus(made.statusCode(), "MFnPluginData::create: " +
                                                     made.errorString().str()));
    return MObject();
  }
  // The set holds the new object: it lives at least as long as the set stays attached.
  object_ = MObject(std::move(data));
  setStatus(status, MStatus::kSuccess);
  return object_;
}

// The id is kept in the wrapper, so it can still be read after the instance has been released.
MTypeId MFnPluginData::typeId(MStatus* status) const {
  auto* data = host::objectAs<host::PluginDataObject>(object_);
  setStatus(status, data ? MStatus(MStatus::kSuccess) : notAttached("MFnPluginData"));
  return data ? data->typeId() : MTypeId();
}

// The wrapper keeps ownership: callers must not delete the pointer, and it dangles once the
// wrapper is destroyed or its type's instances are released.
MPxData* MFnPluginData::data(MStatus* status) {
  auto* data = host::objectAs<host::PluginDataObject>(object_);
  if (!data) {
    setStatus(status, notAttached("MFnPluginData"));
    return nullptr;
  }
  // Attached but empty is a different failure from not attached: kFailure here, kInvalidParameter
  // above.
  if (!data->data()) {
    setStatus(status, MStatus(MStatus::kFailure,
                              "MFnPluginData::data: the data was released with its type"));
    return nullptr;
  }
  setStatus(status, MStatus::kSuccess);
  return data->data();
}

const MPxData* MFnPluginData::constData(MStatus* status) const {
  // Dropping const is harmless because data() changes no member of the set; the result becomes
  // const again on return.
  return const_cast<MFnPluginData*>(this)->data(status);
}
