/*
 * Turns a mesh into two point lists on a Maya node: voxels found at a given resolution, then
 * sample points drawn from those voxels. Each output has its own branch in compute, and the sample
 * branch gets its voxels by reading the voxel output through the data block, so one request can
 * run both branches in turn. Both branches poll for an interrupt and mark their plug clean only
 * once the list is complete.
 */
#include "sampling/VoxelFiller.h"

#include "sampling/FillerAttributes.h"
#include "sampling/SampleVoxels.h"
#include "voxelize/Voxelize.h"

#include <host/Interrupt.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPointArrayData.h>

// Maya stores this number in binary scenes to find the node type, so changing it breaks files
// already saved.
MTypeId VoxelFiller::id(0x83099);
MObject VoxelFiller::voxelResolution;
MObject VoxelFiller::sampleCount;
MObject VoxelFiller::inputMesh;
MObject VoxelFiller::outVoxels;
MObject VoxelFiller::outSamples;

VoxelFiller::~VoxelFiller() = default;

void* VoxelFiller::creator() { return new VoxelFiller(); }

MStatus VoxelFiller::initialize() {
  MStatus status;
  MFnNumericAttribute numericAttr;

  voxelResolution =
      numericAttr.create("voxelResolution", "vr", MFnNumericData::k3Int, 16.0, &status);
  if (!status) return status;
  numericAttr.setMin(1.0);
  numericAttr.setMax(32.0);
  numericAttr.setWritable(true);
  numericAttr.setStorable(true);

  sampleCount = sampling::createSampleCountAttribute(status);
  if (!status) return status;
  inputMesh = sampling::createInputMeshAttribute(status);
  if (!status) return status;
  outVoxels = sampling::createPointArrayOutput("outVoxels", "ov", status);
  if (!status) return status;
  outSamples = sampling::createPointArrayOutput("outSamples", "os", status);
  if (!status) return status;

  // Attributes must be on the node before attributeAffects can relate them.
  addAttribute(voxelResolution);
  addAttribute(sampleCount);
  addAttribute(inputMesh);
  addAttribute(outVoxels);
  addAttribute(outSamples);

  // outSamples depends on the mesh and resolution through outVoxels. sampleCount affects
  // outSamples alone, so going from 100 to 200 samples reuses the voxels.
  attributeAffects(voxelResolution, outSamples);
  attributeAffects(voxelResolution, outVoxels);
  attributeAffects(sampleCount, outSamples);
  attributeAffects(inputMesh, outSamples);
  attributeAffects(inputMesh, outVoxels);
  return MStatus::kSuccess;
}

MStatus VoxelFiller::compute(const MPlug& plug, MDataBlock& data) {
  if (plug == outVoxels) {
    const int3& resolution = data.inputValue(voxelResolution).asInt3();
    const int resX = resolution[0], resY = resolution[1], resZ = resolution[2];
    MFnMesh mesh(data.inputValue(inputMesh).asMesh());
    // array() refers to the output's own storage, so filling it needs no set afterwards.
    MFnPointArrayData output(data.outputValue(outVoxels).data());
    voxelize(mesh, resX, resY, resZ, output.array());
    // The pass is one draw and cannot stop half-way; a stop asked meanwhile drops its list.
    if (host::interruptRequested()) return sampling::dropOnInterrupt(output.array());
    data.setClean(plug);
    return MStatus::kSuccess;
  }
  if (plug == outSamples) {
    const int count = data.inputValue(sampleCount).asInt();
    // Computes outVoxels first when it is dirty (and leaves it dirty when stopped).
    MFnPointArrayData voxels(data.inputValue(outVoxels).data());
    MFnPointArrayData output(data.outputValue(outSamples).data());
    // The read of outVoxels above may itself have been interrupted, so its list can't be used
    // before this check.
    if (host::interruptRequested()) return sampling::dropOnInterrupt(output.array());
    // A negative count becomes 0 here, since -1 cast to size_t would be a huge total.
    sampling::MadeProgress progress(count > 0 ? static_cast<std::size_t>(count) : 0);
    sampling::sampleVoxels(voxels.array(), count, output.array(), host::interruptRequested,
                           [&progress](std::size_t made) { progress.report(made); });
    // Sampling polls the same interrupt, so the list may be short; returning here skips setClean.
    if (host::interruptRequested()) return sampling::dropOnInterrupt(output.array());
    progress.report(output.array().length());
    data.setClean(plug);
    return MStatus::kSuccess;
  }
  // Tells Maya that this node doesn't compute the plug.
  return MStatus::kUnknownParameter;
}
