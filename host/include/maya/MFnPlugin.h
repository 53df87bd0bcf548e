#pragma once
// Registration of a module's types with the host. The host passes its module object to the
// module's initializePlugin and uninitializePlugin; each constructs this set on it.

#include <maya/MFnBase.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPxSurfaceShapeUI;

using MCreatorFunction = void* (*)();
using MInitializeFunction = MStatus (*)();

class MFnPlugin : public MFnBase {
public:
  MFnPlugin() = default;
  // Records vendor, version and required API version on the module, except the placeholders
  // "Unknown" and "Any" (a set made only to deregister keeps what initializePlugin said). A
  // required API version above the host's fails the status.
  MFnPlugin(MObject& object, const char* vendor = "Unknown", const char* version = "Unknown",
            const char* requiredApiVersion = "Any", MStatus* status = nullptr);
  MFn::Type type() const override { return MFn::kPlugin; }

  MString vendor(MStatus* status = nullptr) const;
  MString version(MStatus* status = nullptr) const;
  MString name(MStatus* status = nullptr) const;
  MString loadPath(MStatus* status = nullptr) const;  // the directory the module came from

  // Registers a node type and calls its initialize. Fails, with a message naming the type,
  // when the name or id is taken, or initialize fails (the type is then not registered).
  MStatus registerNode(const MString& typeName, const MTypeId& typeId,
                       MCreatorFunction creatorFunction,
                       MInitializeFunction initFunction,
                       MPxNode::Type type = MPxNode::kDependNode,
                       const MString* classification = nullptr);
  MStatus registerShape(const MString& typeName, const MTypeId& typeId,
                        MCreatorFunction creatorFunction,
                        MInitializeFunction initFunction,
                        MCreatorFunction uiCreatorFunction,
                        const MString* classification = nullptr);
  MStatus registerData(const MString& typeName, const MTypeId& typeId,
                       MCreatorFunction creatorFunction, MPxData::Type type = MPxData::kData);

  // Fails, with a message, for an id this module did not register. Deregistering a node type
  // deletes its nodes; deregistering a data type resets the plugs holding its data to their
  // defaults and empties every remaining object of it (its code may be unloaded next).
  MStatus deregisterNode(const MTypeId& typeId);
  MStatus deregisterData(const MTypeId& typeId);

protected:
  bool accepts(const MObject& object) const override;
};
