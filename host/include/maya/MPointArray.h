/*
 * Names an array of MPoint, with constructors and operations from host::ArrayBase.
 */
#pragma once
// Double-precision points.

#include <maya/MArrayBase.h>
#include <maya/MPoint.h>

class MPointArray : public host::ArrayBase<MPoint> {
public:
  using host::ArrayBase<MPoint>::ArrayBase;
};
