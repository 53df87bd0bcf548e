#pragma once
// Base class of plug-in data types. The host duplicates a data object by creating a new one of
// the same type and calling its copy() with the original.

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPxData {
public:
  enum Type { kData = 0, kGeometryData = 1, kLast = 2 };

  MPxData() = default;
  virtual ~MPxData() = default;
  MPxData(const MPxData&) = delete;
  MPxData& operator=(const MPxData&) = delete;

  virtual void copy(const MPxData& source) = 0;
  virtual MTypeId typeId() const = 0;
  virtual MString name() const = 0;
};
