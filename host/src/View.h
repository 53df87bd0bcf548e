#pragma once
// What the viewport sources share.

#include <maya/MColor.h>
#include <maya/MStatus.h>

namespace host {

// Entry `index` of colour table number `table`; white with kInvalidParameter when either is
// out of range.
MColor tableColor(int index, int table, MStatus* status);

}  // namespace host
