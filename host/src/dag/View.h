#pragma once
// What the viewport sources share.

#include <maya/MBoundingBox.h>
#include <maya/MColor.h>
#include <maya/MDagPath.h>
#include <maya/MStatus.h>

namespace host {

// Entry `index` of colour table number `table`; white with kInvalidParameter when either is
// out of range.
MColor tableColor(int index, int table, MStatus* status);

// The world-space box of the plug-in shape at `path`: false when the node is not a plug-in
// shape, is unbounded or has an empty box.
bool shapeWorldBox(const MDagPath& path, MBoundingBox& box);

}  // namespace host
