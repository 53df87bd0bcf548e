#pragma once
// The data objects the graph itself provides: point arrays, compound numeric values, and the
// wrapper around a plug-in data instance (MPxData) made by its module's creator.

#include "graph/Object.h"

#include <maya/MFnNumericData.h>
#include <maya/MPointArray.h>
#include <maya/MPxData.h>
#include <maya/MTypeId.h>

#include <memory>

namespace host {

class PointArrayData final : public DataObject {
public:
  PointArrayData() = default;
  explicit PointArrayData(const MPointArray& initial) : points(initial) {}
  MFn::Type apiType() const override { return MFn::kPointArrayData; }
  std::shared_ptr<DataObject> duplicate() const override;

  MPointArray points;
};

// A compound numeric value (three integers, say) on its way to or from a numeric plug.
class NumericData final : public DataObject {
public:
  explicit NumericData(MFnNumericData::Type valueType) : type(valueType) {}
  MFn::Type apiType() const override { return MFn::kNumericData; }
  std::shared_ptr<DataObject> duplicate() const override;

  MFnNumericData::Type type;
  double values[4] = {0.0, 0.0, 0.0, 0.0};
};

// One instance of a registered plug-in data type. The instance's code lives in its module, so
// when the data type goes away (deregistration, unloading) every live wrapper releases its
// instance at once: handles that outlive the module then hold an empty wrapper, not a pointer
// into unloaded code.
class PluginDataObject final : public DataObject {
public:
  // Takes ownership of `data`, an instance of the registered data type `id`.
  PluginDataObject(MPxData* data, const MTypeId& id, bool geometry);
  ~PluginDataObject() override;

  MFn::Type apiType() const override {
    return geometry_ ? MFn::kPluginGeometryData : MFn::kPluginData;
  }
  // A new instance from the registered creator, given the value with its copy(); null once the
  // instance is released or the type is no longer registered.
  std::shared_ptr<DataObject> duplicate() const override;

  MPxData* data() const { return data_.get(); }
  const MTypeId& typeId() const { return id_; }
  void release() { data_.reset(); }

  // Releases the instances of every live wrapper of data type `id`.
  static void releaseAll(const MTypeId& id);

private:
  std::unique_ptr<MPxData> data_;
  MTypeId id_;
  bool geometry_;
};

// A new data object of the registered plug-in data type `id`; null with a failing status that
// says why (no such type, or its creator made nothing).
std::shared_ptr<PluginDataObject> makePluginData(const MTypeId& id, MStatus* status);

}  // namespace host
