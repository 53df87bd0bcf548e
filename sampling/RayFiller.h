#pragma once
// RayFiller: the dependency node that fills a mesh on `inputMesh` with `sampleCount` random
// points by ray casting, on `outSamples`.

#include <maya/MFnMesh.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MTypeId.h>

class RayFiller : public MPxNode {
public:
  RayFiller() = default;
  ~RayFiller() override;

  MStatus compute(const MPlug& plug, MDataBlock& data) override;

  // See sampling::sampleInterior; uses no member data.
  void sampleInterior(MFnMesh& mesh, int sampleCount, MPointArray& samples);

  static void* creator();
  static MStatus initialize();

  // Plain text, no string object: the registered name is made from it when registering.
  static constexpr const char typeName[] = "RayFiller";
  static MTypeId id;
  static MObject sampleCount;
  static MObject inputMesh;
  static MObject outSamples;
};
