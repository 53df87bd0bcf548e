#pragma once
// A path through the DAG: the chain of nodes from a child of the world down to one node
// (transforms, then possibly a shape at the end). Every DAG node has one parent (there is no
// instancing), so a node has exactly one path.
//
// Matrices follow the row-vector convention: a point in the node's space goes to world space
// as p × inclusiveMatrix(), where inclusiveMatrix() = local(node) × local(parent) × ... ×
// local(top). A shape's local matrix is the identity; a transform's is S × R × T (see
// MFnTransform).
//
// A path is valid while every node on it is alive and still parented as recorded; the
// queries of an invalid path fail with kInvalidParameter and a message.

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

class MDagPath {
public:
  MDagPath() = default;

  // The path to `node`, a live DAG node (a transform, a mesh or a plug-in shape); fails with
  // kInvalidParameter and a message for anything else.
  static MStatus getAPathTo(const MObject& node, MDagPath& path);

  bool isValid(MStatus* status = nullptr) const;
  // The last node of the path.
  MObject node(MStatus* status = nullptr) const;
  // The last transform on the path: the node itself when it is a transform, else its parent.
  // A shape directly under the world has none (kInvalidParameter).
  MObject transform(MStatus* status = nullptr) const;
  // Number of nodes on the path (the world not counted).
  unsigned int length(MStatus* status = nullptr) const;
  // Precondition for the matrices: the path is valid (otherwise the identity, with a failing
  // status).
  MMatrix inclusiveMatrix(MStatus* status = nullptr) const;
  // Everything above the last node: inclusiveMatrix without the node's own local matrix.
  MMatrix exclusiveMatrix(MStatus* status = nullptr) const;
  MMatrix inclusiveMatrixInverse(MStatus* status = nullptr) const;
  // "|transform1|sampleShape1": every node's name, each after a '|'.
  MString fullPathName(MStatus* status = nullptr) const;
  // The last node's name.
  MString partialPathName(MStatus* status = nullptr) const;
  // Drops the last `count` nodes; fails when the path is shorter.
  MStatus pop(unsigned int count = 1);
  // From a transform with exactly one shape child, extends the path to that shape.
  MStatus extendToShape();

  bool operator==(const MDagPath& other) const { return nodes_ == other.nodes_; }
  bool operator!=(const MDagPath& other) const { return !(*this == other); }

  // Host side: the nodes from the top down.
  const std::vector<MObject>& nodes() const { return nodes_; }

private:
  std::vector<MObject> nodes_;
};
