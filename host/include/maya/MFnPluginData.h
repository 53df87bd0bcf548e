#pragma once
// Data objects of registered plug-in data types. An object made by create() lives at least as
// long as this function set stays attached to it.

#include <maya/MFnData.h>
#include <maya/MTypeId.h>

class MPxData;

class MFnPluginData : public MFnData {
public:
  MFnPluginData() = default;
  explicit MFnPluginData(const MObject& object, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kPluginData; }

  // A new data object of the registered type `id`; kFailure with a message when no data type
  // of that id is registered.
  MObject create(const MTypeId& id, MStatus* status = nullptr);
  MTypeId typeId(MStatus* status = nullptr) const;
  // The plug-in data, or null (with kFailure) when not attached to plug-in data.
  MPxData* data(MStatus* status = nullptr);
  const MPxData* constData(MStatus* status = nullptr) const;

protected:
  bool accepts(const MObject& object) const override;
};
