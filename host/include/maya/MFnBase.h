#pragma once
// Base of the function sets: a function set is attached to one object and operates on it.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

class MFnBase {
public:
  MFnBase() = default;
  virtual ~MFnBase() = default;
  MFnBase(const MFnBase&) = delete;
  MFnBase& operator=(const MFnBase&) = delete;

  virtual MFn::Type type() const { return MFn::kBase; }
  // Attaches to `object`; fails (kInvalidParameter) when the object is not of this set's kind.
  virtual MStatus setObject(const MObject& object);
  MObject object(MStatus* status = nullptr) const;
  bool hasObj(const MObject& object) const;

protected:
  // Whether this function set can operate on `object`.
  virtual bool accepts(const MObject& object) const;
  MObject object_;
};
