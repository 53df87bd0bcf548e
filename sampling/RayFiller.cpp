/*
 * Fills a mesh with random points as a dependency node. Evaluation reads the count and mesh from
 * the data block, and the sampler writes straight into the output's own array, polling the host
 * for interrupts and reporting progress on the way. The static attribute handles are set by
 * initialize, so it has to run before any compute.
 */
#include "sampling/RayFiller.h"

#include "sampling/FillerAttributes.h"
#include "sampling/SampleInterior.h"

#include <host/Interrupt.h>

#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnPointArrayData.h>

MTypeId RayFiller::id(0x83100);
MObject RayFiller::sampleCount;
MObject RayFiller::inputMesh;
MObject RayFiller::outSamples;

RayFiller::~RayFiller() = default;

void* RayFiller::creator() { return new RayFiller(); }

MStatus RayFiller::initialize() {
  MStatus status;
  sampleCount = sampling::createSampleCountAttribute(status);
  if (!status) return status;
  inputMesh = sampling::createInputMeshAttribute(status);
  if (!status) return status;
  outSamples = sampling::createPointArrayOutput("outSamples", "os", status);
  if (!status) return status;

  // Attributes must be added to the node before attributeAffects can relate them.
  addAttribute(sampleCount);
  addAttribute(inputMesh);
  addAttribute(outSamples);

  attributeAffects(sampleCount, outSamples);
  attributeAffects(inputMesh, outSamples);
  return MStatus::kSuccess;
}

MStatus RayFiller::compute(const MPlug& plug, MDataBlock& data) {
  if (plug != outSamples) return MStatus::kUnknownParameter;

  const int count = data.inputValue(sampleCount).asInt();
  MObject meshObject = data.inputValue(inputMesh).asMesh();
  {
    MFnMesh mesh(meshObject);
    MFnPointArrayData output(data.outputValue(outSamples).data());
    MPointArray& samples = output.array();  // shares storage with the output's data object
    // A negative count cast to size_t would become a huge total, so it is taken as 0.
    sampling::MadeProgress progress(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (!sampling::sampleInterior(mesh, count, samples, sampling::kMaxEmptyChords,
                                  host::interruptRequested,
                                  [&progress](std::size_t made) { progress.report(made); }))
      return sampling::dropOnInterrupt(samples);
    // The sampler reports only at its polls, the first of them on the 256th pass of its loop, so
    // this call adds the points made since the last poll, or all of them in a shorter run.
    progress.report(samples.length());
  }
  data.setClean(plug);
  return MStatus::kSuccess;
}

void RayFiller::sampleInterior(MFnMesh& mesh, int count, MPointArray& samples) {
  sampling::sampleInterior(mesh, count, samples);
}
