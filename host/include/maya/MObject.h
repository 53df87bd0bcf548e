#pragma once
// A handle to a host object: a node, an attribute, a data object or a loaded module.
// Handles are cheap to copy; copies refer to the same object. The null handle refers to none.

#include <maya/MFn.h>

#include <memory>

namespace host {
class Object;
}

class MObject {
public:
  MObject() = default;
  explicit MObject(std::shared_ptr<host::Object> object) : object_(std::move(object)) {}

  bool isNull() const { return object_ == nullptr; }
  MFn::Type apiType() const;
  bool hasFn(MFn::Type type) const;
  const char* apiTypeStr() const;

  bool operator==(const MObject& other) const { return object_ == other.object_; }
  bool operator!=(const MObject& other) const { return object_ != other.object_; }

  static const MObject kNullObj;

  // Host side: the object behind the handle, or null.
  host::Object* get() const { return object_.get(); }

private:
  std::shared_ptr<host::Object> object_;
};
