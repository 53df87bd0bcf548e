#pragma once
// What the two preview shapes do alike: their attributes, and the output data object each
// makes on its first compute, refills on the later ones, and hands to its drawing class.

#include <maya/MDataHandle.h>
#include <maya/MFnPluginData.h>
#include <maya/MObject.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

namespace preview {

// Declares `input` ("longName" / "shortName"), a point array defaulting to an empty one,
// writable and readable; `output` ("output" / "out"), data of type `outputType`, neither
// writable nor storable, hidden; and that the input affects the output. Call from the shape's
// initialize.
MStatus addShapeAttributes(const char* longName, const char* shortName,
                           const MTypeId& outputType, MObject& input, MObject& output);

// The output's data object: the one `handle` holds, or else a new one of type `id` that
// `made` attaches to (it lives as long as `made` does, until the handle stores it). When
// that cannot be made: one line on standard error naming `typeName`, null, and a failing
// `status`.
MPxData* outputData(MDataHandle& handle, MFnPluginData& made, const MTypeId& id,
                    const char* typeName, MStatus& status);

// The output attribute's value, computed first when it is dirty (reading through the data
// block is what computes it).
MObject computedOutput(MPxNode& shape, const MObject& output);

// The data object behind `object`; when there is none, one line on standard error naming
// `typeName`, and null.
MPxData* dataOf(const MObject& object, const char* typeName);

}  // namespace preview
