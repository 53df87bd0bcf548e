#pragma once
// Base class of plug-in geometry data.

#include <maya/MPxData.h>

class MPxGeometryData : public MPxData {
public:
  MPxGeometryData() = default;
  ~MPxGeometryData() override = default;
};
