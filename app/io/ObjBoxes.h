#pragma once
// The voxel list as an OBJ of boxes to look at: 8 vertices and 12 triangles per voxel, wound
// counter-clockwise seen from outside (triangles, since many tools take nothing else).

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <span>
#include <string>

namespace meshfill::io {

// Precondition: corners.size() is even (element 2i is the minimum and 2i + 1 the maximum
// corner of voxel i).
MStatus writeObjBoxes(const std::string& path, std::span<const MPoint> corners);

}  // namespace meshfill::io
