#pragma once
// VoxelFiller: the dependency node that voxelizes the mesh on `inputMesh` at
// `voxelResolution` (outVoxels, a voxel list of corner pairs) and scatters `sampleCount`
// random points over the solid voxels (outSamples).

#include <maya/MObject.h>
#include <maya/MPxNode.h>
#include <maya/MTypeId.h>

class VoxelFiller : public MPxNode {
public:
  VoxelFiller() = default;
  ~VoxelFiller() override;

  MStatus compute(const MPlug& plug, MDataBlock& data) override;

  static void* creator();
  static MStatus initialize();

  // Plain text, no string object: the registered name is made from it when registering.
  static constexpr const char typeName[] = "VoxelFiller";
  static MTypeId id;
  static MObject voxelResolution;
  static MObject sampleCount;
  static MObject inputMesh;
  static MObject outVoxels;
  static MObject outSamples;
};
