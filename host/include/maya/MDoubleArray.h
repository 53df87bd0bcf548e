/*
 * Adds no members: constructors, copy-on-write storage and element access come from the base.
 */
#pragma once
// Double-precision numbers.

#include <maya/MArrayBase.h>

class MDoubleArray : public host::ArrayBase<double> {
public:
  using host::ArrayBase<double>::ArrayBase;
};
