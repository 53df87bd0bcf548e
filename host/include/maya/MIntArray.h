/*
 * Names an array of int whose constructors and operations come from host::ArrayBase.
 */
#pragma once
// 32-bit integers.

#include <maya/MArrayBase.h>

class MIntArray : public host::ArrayBase<int> {
public:
  using host::ArrayBase<int>::ArrayBase;
};
