#pragma once
// The objects behind MObject handles. Every kind of host object derives from Object; data
// objects (the values of typed attributes) also know how to duplicate themselves, which the
// graph does when data crosses a connection.

#include <maya/MFn.h>
#include <maya/MObject.h>

#include <memory>

namespace host {

class Object {
public:
  Object() = default;
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual MFn::Type apiType() const = 0;
};

class DataObject : public Object {
public:
  // A new object with the same value, as the value of another plug.
  virtual std::shared_ptr<DataObject> duplicate() const = 0;
};

// The object behind a handle as a T, or null when the handle is null or of another kind.
template <typename T>
T* objectAs(const MObject& handle) {
  return dynamic_cast<T*>(handle.get());
}

}  // namespace host
