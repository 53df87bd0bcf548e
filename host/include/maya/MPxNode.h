#pragma once
// Base class of plug-in dependency nodes. A node type declares its attributes in its
// initialize (addAttribute, attributeAffects); the host calls compute for one dirty output
// plug at a time.

#include <maya/MDGContext.h>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

namespace host {
class NodeObject;
}

class MPxNode {
public:
  enum Type {
    kDependNode = 0,
    kLocatorNode = 1,
    kDeformerNode = 2,
    kManipContainer = 3,
    kSurfaceShape = 4,
    kFieldNode = 5,
    kEmitterNode = 6,
    kSpringNode = 7,
    kIkSolverNode = 8,
    kHardwareShader = 9,
    kHwShaderNode = 10,
    kTransformNode = 11,
    kObjectSet = 12,
    kFluidEmitterNode = 13,
    kImagePlaneNode = 14,
    kParticleAttributeMapperNode = 15,
    kCameraSetNode = 16,
    kConstraintNode = 17,
    kManipulatorNode = 18,
    kLast = 19,
  };

  MPxNode() = default;
  virtual ~MPxNode() = default;
  MPxNode(const MPxNode&) = delete;
  MPxNode& operator=(const MPxNode&) = delete;

  virtual void postConstructor() {}
  // Returns kUnknownParameter for a plug it does not handle.
  virtual MStatus compute(const MPlug& plug, MDataBlock& dataBlock);
  virtual bool isPassiveOutput(const MPlug& plug) const;
  virtual Type type() const { return kDependNode; }
  virtual bool isAbstractClass() const { return false; }

  MObject thisMObject() const;
  MString name() const;
  MTypeId typeId() const;
  MString typeName() const;
  // The node's data block, for reading its attributes outside compute.
  MDataBlock forceCache(MDGContext& context = MDGContext::fsNormal);

  // Only during the node type's initialize, at registration.
  static MStatus addAttribute(const MObject& attribute);
  static MStatus attributeAffects(const MObject& whenChanges, const MObject& isAffected);

  // Host side: the node object this instance belongs to, set when the host creates it.
  host::NodeObject* hostNode() const { return node_; }
  void attachHostNode(host::NodeObject* node) { node_ = node; }

private:
  host::NodeObject* node_ = nullptr;
};
