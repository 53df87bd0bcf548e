/*
 * Adds only a type name; storage, growth and element access are the base's.
 */
#pragma once
// Single-precision numbers.

#include <maya/MArrayBase.h>

class MFloatArray : public host::ArrayBase<float> {
public:
  using host::ArrayBase<float>::ArrayBase;
};
