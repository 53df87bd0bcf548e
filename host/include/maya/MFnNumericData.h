#pragma once
// Numeric types of numeric attributes, numbered as the host numbers them, and a data object
// that carries a compound numeric value (three integers, for instance) to MPlug::setValue.

#include <maya/MFnData.h>

class MFnNumericData : public MFnData {
public:
  enum Type {
    kInvalid = 0,
    kBoolean = 1,
    kByte = 2,
    kChar = 3,
    kShort = 4,
    k2Short = 5,
    k3Short = 6,
    kLong = 7,
    kInt = kLong,
    k2Long = 8,
    k2Int = k2Long,
    k3Long = 9,
    k3Int = k3Long,
    kFloat = 10,
    k2Float = 11,
    k3Float = 12,
    kDouble = 13,
    k2Double = 14,
    k3Double = 15,
    k4Double = 16,
    kAddr = 17,
    kLast = 18,
  };

  MFnNumericData() = default;
  explicit MFnNumericData(const MObject& object, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kNumericData; }

  MObject create(Type type, MStatus* status = nullptr);
  Type numericType(MStatus* status = nullptr) const;
  MStatus setData(int x);
  MStatus setData(int x, int y);
  MStatus setData(int x, int y, int z);
  MStatus setData(double x);
  MStatus setData(double x, double y, double z);
  MStatus getData(int& x) const;
  MStatus getData(int& x, int& y) const;
  MStatus getData(int& x, int& y, int& z) const;
  MStatus getData(double& x, double& y, double& z) const;

  // Number of components (1 to 4) of a numeric type; 0 for kInvalid and kLast.
  static unsigned int componentCount(Type type);

protected:
  bool accepts(const MObject& object) const override;
};
