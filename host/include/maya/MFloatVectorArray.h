/*
 * The base supplies all behaviour; this class just fixes the element type.
 */
#pragma once
// Single-precision vectors.

#include <maya/MArrayBase.h>
#include <maya/MFloatVector.h>

class MFloatVectorArray : public host::ArrayBase<MFloatVector> {
public:
  using host::ArrayBase<MFloatVector>::ArrayBase;
};
