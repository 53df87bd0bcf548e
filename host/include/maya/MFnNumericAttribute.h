#pragma once
// Numeric attributes: one to four numbers of one numeric type, with a default and optional
// hard limits. A hard limit clamps every value set on a plug of the attribute.

#include <maya/MFnAttribute.h>
#include <maya/MFnNumericData.h>

class MFnNumericAttribute : public MFnAttribute {
public:
  MFnNumericAttribute() = default;
  explicit MFnNumericAttribute(const MObject& attribute, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kNumericAttribute; }

  // Creates an attribute and attaches to it. The single default applies to every component.
  MObject create(const MString& fullName, const MString& briefName, MFnNumericData::Type type,
                 double defaultValue = 0.0, MStatus* status = nullptr);

  MFnNumericData::Type unitType(MStatus* status = nullptr) const;

  // Single-value forms: the limit applies to every component.
  MStatus setMin(double value);
  MStatus setMax(double value);
  MStatus setMin(double x, double y, double z);
  MStatus setMax(double x, double y, double z);
  bool hasMin(MStatus* status = nullptr) const;
  bool hasMax(MStatus* status = nullptr) const;
  MStatus getMin(double& value) const;
  MStatus getMax(double& value) const;
  MStatus getMin(double& x, double& y, double& z) const;
  MStatus getMax(double& x, double& y, double& z) const;

  MStatus setDefault(double value);
  MStatus setDefault(double x, double y, double z);
  MStatus getDefault(double& value) const;
  MStatus getDefault(double& x, double& y, double& z) const;
  MStatus getDefault(int& value) const;
  MStatus getDefault(int& x, int& y, int& z) const;

protected:
  bool accepts(const MObject& object) const override;
};
