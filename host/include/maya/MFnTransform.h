#pragma once
// Transform nodes. A transform's local matrix is S × R × T in the row-vector convention:
// scale ("scale", "s"; default 1, 1, 1), then rotation about x, then y, then z ("rotate",
// "r", radians; default 0), then translation ("translate", "t"; default 0). Its "visibility"
// ("v", default true) hides everything below it in a view when false.
//
// The setters go through the node's plugs, so they mark dirty what depends on the transform,
// like any edit.

#include <maya/MFnDagNode.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MFnTransform : public MFnDagNode {
public:
  MFnTransform() = default;
  explicit MFnTransform(const MObject& node, MStatus* status = nullptr);
  explicit MFnTransform(const MDagPath& path, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kTransform; }

  // Only the local space (kTransform) is accepted; any other fails with kInvalidParameter.
  MVector getTranslation(MSpace::Space space, MStatus* status = nullptr) const;
  MStatus setTranslation(const MVector& translation, MSpace::Space space);
  MStatus getScale(double scale[3]) const;
  MStatus setScale(const double scale[3]);
  // Radians, about x, then y, then z.
  MStatus getRotation(double rotation[3]) const;
  MStatus setRotation(const double rotation[3]);

protected:
  bool accepts(const MObject& object) const override;
};
