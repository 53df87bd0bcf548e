#pragma once
// Dependency nodes: name, type and plugs.

#include <maya/MFnBase.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPxNode;

class MFnDependencyNode : public MFnBase {
public:
  MFnDependencyNode() = default;
  explicit MFnDependencyNode(const MObject& node, MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kDependencyNode; }

  MString name(MStatus* status = nullptr) const;
  MString typeName(MStatus* status = nullptr) const;
  MTypeId typeId(MStatus* status = nullptr) const;
  // The plug of the attribute with this long or short name; kInvalidParameter when none.
  MPlug findPlug(const MString& attributeName, MStatus* status = nullptr) const;
  MObject attribute(const MString& attributeName, MStatus* status = nullptr) const;
  unsigned int attributeCount(MStatus* status = nullptr) const;
  MObject attribute(unsigned int index, MStatus* status = nullptr) const;
  // The plug-in node instance, or null for a built-in node.
  MPxNode* userNode(MStatus* status = nullptr) const;

protected:
  bool accepts(const MObject& object) const override;
};
