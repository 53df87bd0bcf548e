#pragma once
// The picture of a run: the graph's mesh and its filler's outputs drawn through the module's
// preview shapes in one refresh of an off-screen view, saved as PNG.

#include "run/FillGraph.h"
#include "run/FillRequest.h"

#include <maya/MStatus.h>

#include <array>
#include <optional>
#include <string>

namespace meshfill {

// A requested preview, checked before the run: whether it can go where it is asked to. A
// problem found here spoils only the picture: the run goes on, writes its other files, and
// then fails.
struct PreviewPlan {
  std::string path;
  int width = 0, height = 0;
  std::array<double, 2> view{};
  MStatus problem = MStatus::kSuccess;
};

std::optional<PreviewPlan> planPreview(const std::optional<PreviewOutput>& preview);

// Draws the graph's mesh and its filler's outputs (SamplePreview for outSamples, VoxelPreview
// for outVoxels when the graph has it) with a refresh of a new view, and saves the view as
// PNG. The outputs are clean by now: the refresh draws what was written.
MStatus drawPreview(const FillerGraph& graph, const PreviewPlan& plan);

}  // namespace meshfill
