#pragma once
// The inside the uniform filler gives an imported mesh, found the way the node finds it: the
// rule info reports, and what the fill commands warn of (an open mesh's fill, and for the
// parity fillers, closed shells that overlap, whose overlap parity leaves empty).

#include "MeshImport.h"
#include "Topology.h"
#include "run/FillRequest.h"

#include "sampling/InsideRule.h"

#include <optional>
#include <string>

namespace meshfill {

// The analysis of `mesh`'s shells that the uniform filler starts from (analyzeMesh), on up to
// `threads` threads (0: as many as the process allows).
sampling::MeshAnalysis analyzeShells(const ImportedMesh& mesh, int threads = 0);

// The analysis the uniform filler runs on `mesh` under InsideOption::kAuto: analyzeShells',
// and on a closed mesh the overlaps the
// node's grid sees for a fill of many points (from a few thousand on, the grid no longer
// depends on the count; a smaller fill's coarser grid can miss overlaps thinner than its
// cells). A mesh the grid cannot be built for (no volume) keeps the bare analysis.
sampling::MeshAnalysis analyzeInside(const ImportedMesh& mesh, int threads = 0);

// The warning for a mesh that is not closed (without "warning: "), saying how `method` fills
// it under `inside` (kUniform's option; kOccupancy labels by kUniform's rule under kAuto); none
// for a closed one. For kUniform, `topology`
// alone is not enough: a mesh whose faces are present twice (a double-sided export) has
// non-manifold edges, yet the node fills it as closed and says so itself; `analysis` (of a
// mesh whose topology is not closed) tells.
std::optional<std::string> openMeshWarning(const std::string& meshName,
                                           const TopologyReport& topology, Method method,
                                           sampling::InsideOption inside,
                                           const sampling::MeshAnalysis* analysis);

// The warning of a parity filler (ray, voxel) for closed shells that overlap, from `analysis`
// (analyzeInside's); none when they do not.
std::optional<std::string> overlapWarning(const std::string& meshName, Method method,
                                          const sampling::MeshAnalysis& analysis);

}  // namespace meshfill
