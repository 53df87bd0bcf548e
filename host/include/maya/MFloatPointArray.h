/*
 * Inherits everything, constructors included, from the shared-storage array base for MFloatPoint
 * elements.
 */
#pragma once
// Single-precision points.

#include <maya/MArrayBase.h>
#include <maya/MFloatPoint.h>

class MFloatPointArray : public host::ArrayBase<MFloatPoint> {
public:
  using host::ArrayBase<MFloatPoint>::ArrayBase;
};
