/*
 * Instantiates the shared array template for MVector, inheriting its constructors.
 */
#pragma once
// Double-precision vectors.

#include <maya/MArrayBase.h>
#include <maya/MVector.h>

class MVectorArray : public host::ArrayBase<MVector> {
public:
  using host::ArrayBase<MVector>::ArrayBase;
};
