#pragma once
// Kinds of host objects, as MObject::apiType reports them.

class MFn {
public:
  enum Type {
    kInvalid = 0,
    kBase,
    kNamedObject,
    kDependencyNode,
    kPluginDependNode,
    kPluginShape,
    kMesh,
    kTransform,
    kAttribute,
    kNumericAttribute,
    kTypedAttribute,
    kData,
    kNumericData,
    kPointArrayData,
    kMeshData,
    kPluginData,
    kPluginGeometryData,
    kPlugin,
    kDagNode,  // transforms and shapes: nodes with a place in the DAG
  };
};
