#pragma once
// The host's dependency graph as a whole: the nodes that exist, the built-in node types, and
// checks the host makes around evaluation.
//
// Built-in types, registered by initialize() under the static module "host":
//   "mesh" (a polygon mesh node, a DAG shape): "inMesh" (mesh data, writable, storable)
//   affects "worldMesh" (mesh data, not writable, not storable). Its compute stores on
//   worldMesh the input mesh placed in the world by the transforms above it: a duplicate
//   sharing the geometry when they are the identity (or there are none), else a copy with
//   moved vertices. An edit of a transform above, or a reparent, marks worldMesh dirty.
//   Connect worldMesh to a filler's inputMesh.
//   "transform" (a DAG transform, MFnTransform): "translate" ("t"), "rotate" ("r", radians)
//   and "scale" ("s") of three doubles, and "visibility" ("v", boolean). Shapes and
//   transforms go under it with MDagModifier.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace host {

// Registers the built-in types. Idempotent.
void initialize();

// Deletes every node (built-in and plug-in ones); registered types stay.
void clearScene();
std::vector<MObject> nodes();
MObject findNode(const MString& name);

// Number of times a compute reported success without marking its plug clean, since start.
// Each time is also reported in one line on standard error (naming the node type and the
// attribute), and the plug is then treated as clean.
std::size_t computeContractViolations();

// The attributeAffects pairs declared by a registered node type, as (whenChanges, isAffected)
// long names in the order declared; empty for an unknown type.
std::vector<std::pair<MString, MString>> declaredAffects(const MString& typeName);

}  // namespace host
