#pragma once
// DAG nodes: their parent, children and path.

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MMatrix.h>

class MFnDagNode : public MFnDependencyNode {
public:
  MFnDagNode() = default;
  explicit MFnDagNode(const MObject& node, MStatus* status = nullptr);
  explicit MFnDagNode(const MDagPath& path, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kDagNode; }

  // 1 for a node under a transform, 0 under the world.
  unsigned int parentCount(MStatus* status = nullptr) const;
  MObject parent(unsigned int index, MStatus* status = nullptr) const;
  unsigned int childCount(MStatus* status = nullptr) const;
  // Children in the order they were parented.
  MObject child(unsigned int index, MStatus* status = nullptr) const;
  MStatus getPath(MDagPath& path) const;
  MDagPath dagPath(MStatus* status = nullptr) const;
  MString fullPathName(MStatus* status = nullptr) const;
  // The node's own local matrix (the identity for a shape).
  MMatrix transformationMatrix(MStatus* status = nullptr) const;

protected:
  bool accepts(const MObject& object) const override;
};
