/*
 * Connects Maya's dependency graph to the interior sampler. initialize() has to run first, because
 * it creates the static attribute objects that compute() uses to recognise its plug and read its
 * inputs. compute() then turns the mesh into flat arrays, prepares a sampler for the chosen rule,
 * and lets the sampler write straight into the output's own point array. Failures are reported on
 * the error stream rather than as an error status.
 */
#include "sampling/UniformFiller.h"

#include <host/Interrupt.h>
#include <host/Progress.h>
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "sampling/FillerAttributes.h"
#include "sampling/InsideRule.h"
#include "sampling/UniformSampler.h"

// Maya writes this number into binary scene files to identify the node type, so changing it breaks
// scenes already saved.
MTypeId UniformFiller::id(0x83101);
MObject UniformFiller::inMesh;
MObject UniformFiller::sampleCount;
MObject UniformFiller::seed;
MObject UniformFiller::insideRule;
MObject UniformFiller::outSamples;

UniformFiller::~UniformFiller() = default;

void* UniformFiller::creator() { return new UniformFiller(); }

MStatus UniformFiller::initialize() {
  MStatus status;
  inMesh = sampling::createInputMeshAttribute(status, "inMesh", "in");
  if (!status) return status;
  sampleCount = sampling::createSampleCountAttribute(status, 0.0);
  if (!status) return status;
  MFnNumericAttribute numericAttr;
  seed = numericAttr.create("seed", "sd", MFnNumericData::kInt, 0.0, &status);
  if (!status) return status;
  // The function set acts on the attribute it created last, so these flags must be set before the
  // next create().
  numericAttr.setWritable(true);
  numericAttr.setStorable(true);
  insideRule = numericAttr.create("insideRule", "ir", MFnNumericData::kInt, 0.0, &status);
  if (!status) return status;
  numericAttr.setWritable(true);
  numericAttr.setStorable(true);
  outSamples = sampling::createPointArrayOutput("outSamples", "os", status);
  if (!status) return status;

  addAttribute(inMesh);
  addAttribute(sampleCount);
  addAttribute(seed);
  addAttribute(insideRule);
  addAttribute(outSamples);

  // Each input needs its own line here: without one, changing that input would not mark outSamples
  // dirty and old points would remain.
  attributeAffects(inMesh, outSamples);
  attributeAffects(sampleCount, outSamples);
  attributeAffects(seed, outSamples);
  attributeAffects(insideRule, outSamples);
  return MStatus::kSuccess;
}

MStatus UniformFiller::compute(const MPlug& plug, MDataBlock& data) {
  if (plug != outSamples) return MStatus::kUnknownParameter;

  const int count = data.inputValue(sampleCount).asInt();
  // The seed's 32 bits, so that a seed given as an unsigned number keeps its value.
  const auto seedBits = static_cast<std::uint32_t>(data.inputValue(seed).asInt());
  MObject meshObject = data.inputValue(inMesh).asMesh();
  const int ruleValue = data.inputValue(insideRule).asInt();
  MFnPointArrayData output(data.outputValue(outSamples).data());
  MPointArray& samples = output.array();  // shares storage with the output's data object
  // Emptied before any check, so a bad rule or a count of zero or less leaves no points from an
  // earlier evaluation.
  samples.clear();
  if (ruleValue < 0 || ruleValue > 2) {
    std::cerr << "UniformFiller: insideRule is " << ruleValue
              << "; it takes 0 (auto), 1 (parity) or 2 (winding); no points made" << std::endl;
    // Marked clean even though nothing was made, so the message is not repeated until an input
    // changes.
    data.setClean(plug);
    return MStatus::kSuccess;
  }
  const auto rule = static_cast<sampling::InsideOption>(ruleValue);

  MPointArray points;
  MIntArray triangleCounts, triangleVertices;
  {
    MFnMesh mesh(meshObject);
    mesh.getPoints(points);
    // Gives three mesh-wide vertex indices per triangle; the per-polygon counts are not needed
    // afterwards.
    mesh.getTriangles(triangleCounts, triangleVertices);
  }
  std::vector<double> positions;
  positions.reserve(3 * std::size_t{points.length()});
  // Vertex i takes entries 3i to 3i + 2, so vertex 2 lies at 6, 7 and 8.
  for (const MPoint& p : points) positions.insert(positions.end(), {p.x, p.y, p.z});
  const std::vector<int> triangles(triangleVertices.begin(), triangleVertices.end());

  if (count > 0) {
    const auto wanted = static_cast<std::size_t>(count);
    const sampling::TriangleMeshView view{positions, triangles};
    sampling::SampleFailure failure;
    const sampling::InsideSampler grid =
        sampling::InsideSampler::prepare(view, wanted, 0, rule, failure, host::interruptRequested);
    const std::string warning = sampling::insideWarning(grid.analysis());
    if (!failure && !warning.empty())
      std::cerr << "UniformFiller: " << warning << std::endl;
    if (!failure && !host::interruptRequested()) {
      // Sized without setting the points: the sampler's threads write each one, and so touch
      // its pages first, each on the thread that fills them.
      samples.setLengthForOverwrite(static_cast<unsigned int>(count));
      // Stays valid only while samples is not resized, so nothing may change its length until
      // sample() returns.
      MPoint* out = &samples[0];
      // The points made so far, for whoever shows the host's progress.
      host::setProgressTotal(wanted);
      failure =
          grid.sample(wanted, seedBits, 0,
                      [out](std::size_t first, std::span<const sampling::UniformPoint> block) {
                        // A block of 3 points with first = 4096 fills elements 4096 to 4098.
                        for (std::size_t i = 0; i < block.size(); ++i)
                          out[first + i] = MPoint(block[i].x, block[i].y, block[i].z);
                        host::advanceProgress(block.size());
                      },
                      nullptr, host::interruptRequested);
    }
    // Tested before failure, so a stop asked for by the user is not reported as a problem with the
    // mesh.
    if (host::interruptRequested()) return sampling::dropOnInterrupt(samples);
    if (failure) {
      // The array may already have its full length with elements never written, so it must be
      // emptied.
      samples.clear();
      std::cerr << "UniformFiller: " << failure.message << "; no points made" << std::endl;
    }
  }
  data.setClean(plug);
  return MStatus::kSuccess;
}
