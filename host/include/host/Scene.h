#pragma once
// The host's dependency graph as a whole: the nodes that exist, the built-in node types, and
// checks the host makes around evaluation.
//
// Built-in types, registered by initialize():
//   "mesh" (a polygon mesh node): "inMesh" (mesh data, writable) affects "worldMesh" (mesh
//   data, output). Its compute hands the input mesh to worldMesh; connect worldMesh to a
//   filler's inputMesh.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <cstddef>
#include <vector>

namespace host {

// Registers the built-in types. Idempotent.
void initialize();

// Deletes every node (built-in and plug-in ones); registered types stay.
void clearScene();
std::vector<MObject> nodes();
MObject findNode(const MString& name);

// Number of times a compute reported success without marking its plug clean, since start.
std::size_t computeContractViolations();

}  // namespace host
