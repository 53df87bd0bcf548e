/*
 * Reads and changes the flags of the one attribute object the set is attached to, by constructor
 * or by the inherited setObject. Getters return the flag and report failure through the optional
 * status; setters return their status directly.
 */
#pragma once
// Flags common to every attribute. Defaults as the host's: readable, writable, connectable,
// storable, cached; not hidden, not keyable, not an array.

#include <maya/MFnBase.h>
#include <maya/MString.h>

class MFnAttribute : public MFnBase {
public:
  MFnAttribute() = default;
  explicit MFnAttribute(const MObject& attribute, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kAttribute; }

  MString name(MStatus* status = nullptr) const;
  MString shortName(MStatus* status = nullptr) const;

  // Without a status pointer, a caller of these queries cannot tell a failed call from a real
  // answer.
  bool isReadable(MStatus* status = nullptr) const;
  bool isWritable(MStatus* status = nullptr) const;
  bool isConnectable(MStatus* status = nullptr) const;
  bool isStorable(MStatus* status = nullptr) const;
  bool isCached(MStatus* status = nullptr) const;
  bool isHidden(MStatus* status = nullptr) const;
  bool isKeyable(MStatus* status = nullptr) const;
  bool isArray(MStatus* status = nullptr) const;

  MStatus setReadable(bool state);
  MStatus setWritable(bool state);
  MStatus setConnectable(bool state);
  MStatus setStorable(bool state);
  MStatus setCached(bool state);
  MStatus setHidden(bool state);
  MStatus setKeyable(bool state);
  MStatus setArray(bool state);

protected:
  // Narrows the base's test of which objects this set can operate on.
  bool accepts(const MObject& object) const override;
};
