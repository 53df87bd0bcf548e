#pragma once
// Edits of the DAG: DAG nodes created under a parent, and reparenting; the dependency-graph
// edits of MDGModifier as well.
//
// DAG nodes are the built-in "transform" and "mesh" and every plug-in shape. A transform may
// hold transforms and shapes; a shape holds nothing. A node created with the null parent (or
// reparented to it) sits directly under the world; a shape there has the identity as its
// inclusive matrix. Deleting a DAG node deletes its children too.

#include <maya/MDGModifier.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MDagModifier : public MDGModifier {
public:
  MDagModifier() = default;

  // Creates the node at once (usable before doIt) under `parent`, a live transform or the null
  // object. Fails, with a message, for an unknown type, a parent that is not a transform, or a
  // type that is not a DAG node given a parent.
  MObject createNode(const MString& typeName, const MObject& parent = MObject::kNullObj,
                     MStatus* status = nullptr);
  MObject createNode(const MTypeId& typeId, const MObject& parent = MObject::kNullObj,
                     MStatus* status = nullptr);
  // Queued for doIt: moves `node` (a DAG node) under `newParent` (a transform, or the null
  // object for the world). Refused, with a message, when it would make a cycle. Marks dirty
  // what depends on the node's world position (the mesh's worldMesh below it).
  MStatus reparentNode(const MObject& node, const MObject& newParent = MObject::kNullObj);
};
