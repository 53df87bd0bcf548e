#pragma once
// Double-precision points.

#include <maya/MArrayBase.h>
#include <maya/MPoint.h>

// Its storage may be sized for threads to fill (setLengthForOverwrite, MArrayBase.h).
class MPointArray : public host::ArrayBase<MPoint, host::OverwriteAllocator<MPoint>> {
public:
  using ArrayBase::ArrayBase;
};
