#pragma once
// Point-array data objects. array() gives the object's own array: filling it fills the data.

#include <maya/MFnData.h>
#include <maya/MPointArray.h>

class MFnPointArrayData : public MFnData {
public:
  MFnPointArrayData() = default;
  explicit MFnPointArrayData(const MObject& object, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kPointArrayData; }

  // A new data object holding an empty array (or a copy of `points`); attaches to it.
  MObject create(MStatus* status = nullptr);
  MObject create(const MPointArray& points, MStatus* status = nullptr);

  // The data object's own array; the reference lives as long as the data object does. When the
  // set is not attached to point-array data: a failing status and an empty array of the set's
  // own, which fills nothing.
  MPointArray& array(MStatus* status = nullptr);
  unsigned int length(MStatus* status = nullptr) const;
  MStatus set(const MPointArray& points);
  MStatus copyTo(MPointArray& points) const;

protected:
  bool accepts(const MObject& object) const override;

private:
  MPointArray detached_;
};
