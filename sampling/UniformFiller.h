#pragma once
// UniformFiller: the dependency node that fills the mesh on `inMesh` with exactly
// `sampleCount` points, independent and uniform over its inside, drawn from `seed`, on
// `outSamples` (see UniformSampler.h). It runs on as many threads as the process allows its
// thread pool (the host application caps that pool); the points depend on the seed alone.
// `insideRule` picks the inside the points fill (InsideRule.h): 0 auto (the rule the mesh's
// analysis picks, the default), 1 the parity of crossings, 2 winding numbers.

#include <maya/MObject.h>
#include <maya/MPxNode.h>
#include <maya/MTypeId.h>

class UniformFiller : public MPxNode {
public:
  UniformFiller() = default;
  ~UniformFiller() override;

  // Fills outSamples; on a mesh without inside (or no mesh) it is left empty and the reason
  // is written to the error stream as one line.
  MStatus compute(const MPlug& plug, MDataBlock& data) override;

  static void* creator();
  static MStatus initialize();

  static constexpr const char typeName[] = "UniformFiller";
  static MTypeId id;
  static MObject inMesh;
  static MObject sampleCount;
  static MObject seed;
  static MObject insideRule;
  static MObject outSamples;
};
