#pragma once
// A handle to one attribute's value in a node's data block. A handle is valid while its data
// block's node exists; it holds no value of its own.
//
// Preconditions: the handle is not null, and the numeric accessors (asInt ... set(double)) are
// used on numeric attributes only; a broken one stops the program with a check. A numeric
// value asked for as another kind (asInt of a double) is converted, and a write through the
// returned reference still reaches the value. Handles do not mark anything dirty.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MPxData;

namespace host {
struct Slot;
}

class MDataHandle {
public:
  MDataHandle() = default;
  explicit MDataHandle(host::Slot* slot) : slot_(slot) {}

  bool isNull() const { return slot_ == nullptr; }

  int& asInt();
  int3& asInt3();
  double& asDouble();
  float& asFloat();
  bool& asBool();
  // The mesh data object of a mesh-typed attribute (null object when there is none).
  MObject asMesh() const;
  // The data object of a typed attribute (null object when there is none).
  MObject data() const;
  // The plug-in data held, or null until one is stored with set().
  MPxData* asPluginData() const;

  void set(int value);
  void set(int x, int y, int z);
  void set(double value);
  // Stores the object itself (not a copy): the data block holds it from now on. Fails, with a
  // message, for data of another type than the attribute's.
  MStatus set(const MObject& data);
  // Stores a plug-in data object; the data block takes ownership.
  MStatus set(MPxData* data);
  void setClean();

private:
  host::Slot* slot_ = nullptr;
};
