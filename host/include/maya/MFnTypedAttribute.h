#pragma once
// Typed attributes: one data object of a host data type (point array, mesh, ...) or of a
// registered plug-in data type.

#include <maya/MFnAttribute.h>
#include <maya/MFnData.h>
#include <maya/MTypeId.h>

class MFnTypedAttribute : public MFnAttribute {
public:
  MFnTypedAttribute() = default;
  explicit MFnTypedAttribute(const MObject& attribute, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kTypedAttribute; }

  // The default, when not null, is the data object each new node starts with (a copy of it).
  MObject create(const MString& fullName, const MString& briefName, MFnData::Type type,
                 const MObject& defaultData = MObject::kNullObj, MStatus* status = nullptr);
  // An attribute typed by a registered plug-in data type.
  MObject create(const MString& fullName, const MString& briefName, const MTypeId& id,
                 const MObject& defaultData = MObject::kNullObj, MStatus* status = nullptr);

  MFnData::Type attrType(MStatus* status = nullptr) const;
  MTypeId pluginTypeId(MStatus* status = nullptr) const;  // MTypeId(0) unless plug-in typed
  MObject defaultData(MStatus* status = nullptr) const;
  MStatus setDefault(const MObject& data);

protected:
  bool accepts(const MObject& object) const override;
};
