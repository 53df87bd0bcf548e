#include "run/Preview.h"

#include "io/OutputFile.h"

#include <host/GLContext.h>
#include <maya/M3dView.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>

namespace meshfill {
namespace {

// A preview shape under a transform of its own, fed from `source` through `input`.
MStatus addPreviewShape(MDagModifier& dag, const char* shapeType, const char* input,
                        const MPlug& source) {
  MStatus status;
  MObject transform = dag.createNode("transform", MObject::kNullObj, &status);
  if (!status) return status;
  MObject shape = dag.createNode(shapeType, transform, &status);
  if (!status) return status;
  MFnDependencyNode shapeFn(shape, &status);
  if (!status) return status;
  MPlug destination = shapeFn.findPlug(input, &status);
  if (!status) return status;
  return dag.connect(source, destination);
}

}  // namespace

std::optional<PreviewPlan> planPreview(const std::optional<PreviewOutput>& preview) {
  if (!preview) return std::nullopt;
  return PreviewPlan{preview->path, preview->width, preview->height, preview->view,
                     checkOutputPath(preview->path)};
}

MStatus drawPreview(const FillerGraph& graph, const PreviewPlan& plan) {
  if (!plan.problem) return plan.problem;
  if (!host::glAvailable()) return MStatus(MStatus::kFailure, host::glDescription());
  MStatus status;
  MDagModifier dag;
  status = addPreviewShape(dag, "SamplePreview", "sampleData", graph.outSamples);
  if (!status) return status;
  if (!graph.outVoxels.isNull()) {
    status = addPreviewShape(dag, "VoxelPreview", "voxelData", graph.outVoxels);
    if (!status) return status;
  }
  status = dag.doIt();
  if (!status) return status;

  M3dView view(plan.width, plan.height, &status);
  if (!status) return status;
  // Depth shown by fog and by point sizes, which also grow with the picture.
  status = view.setLook({plan.view[0], plan.view[1], true});
  if (!status) return status;
  status = view.refresh();
  if (!status) return status;
  // Written as the other outputs are: through links, in place on a device or descriptor.
  OutputFile file;
  status = file.open(plan.path);
  if (!status) return status;
  status = view.encodePNG(file.buffer());
  if (!status) return status;
  return file.commit();
}

}  // namespace meshfill
