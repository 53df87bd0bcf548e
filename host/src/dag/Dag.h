#pragma once
// The DAG as the host's sources use it: local matrices, paths and visibility.

#include "graph/Node.h"

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>
#include <maya/MStatus.h>

namespace host {

// Registers the built-in "transform" type under the static module `module`.
void registerTransformType(const PluginObject& module);

// A node's local matrix: S × R × T for a transform (its values evaluated first), the
// identity for a shape.
MMatrix localMatrix(NodeObject& node);
// The product of the local matrices from `node` up to the top.
MMatrix worldMatrix(NodeObject& node);
// Whether every transform from `node` up has "visibility" on.
bool visibleInWorld(NodeObject& node);

// The path to a live DAG node.
MDagPath pathOf(NodeObject& node);
// The last node of a valid path; null with a failing status (naming `action`) otherwise.
NodeObject* pathNode(const MDagPath& path, MStatus* status, const char* action);

}  // namespace host
