#pragma once
// surface and occupancy: point sets made from a mesh beside the fills, without a node. A run
// takes a FillRequest (Method::kSurface or kOccupancy) through the steps every fill takes
// (the outputs checked, the mesh imported and checked, the memory estimated, the seed drawn,
// the work stopped by Ctrl-C or the host's interrupt request, the files written) and gives
// the FillResult the program reports from, with the sets kept for the Python module.
//
//   surface:    exactly COUNT points uniform over the surface's area (sampling/SurfaceSampler.h),
//               with their triangles' normals; as PLY, .xyz, .csv or .npy.
//   occupancy:  the training set of commands/PointSets.h, as .npz with the keys occupancy
//               pipelines read: points (float32 (N, 3), normalised), occupancies (np.packbits of
//               the labels), loc (float64 (3,)), scale (float64 ()), and sdf (float32 (N,)).

#include "commands/PointSets.h"
#include "run/FillRequest.h"
#include "run/FillResult.h"
#include "run/FillRun.h"

#include "sampling/SurfaceSampler.h"

#include <vector>

namespace meshfill {

// The default count of a point set.
inline constexpr int kDefaultPointSetCount = 100000;

struct PointSetResult {
  FillResult run;
  std::vector<sampling::SurfaceSample> surface;  // kSurface, once made
  OccupancySet occupancy;                        // kOccupancy, once made
};

// Runs a kSurface or kOccupancy request. A failure ends the run with what it did so far in the
// result, as runFill's does; a stop is RunError::kStopped with nothing written.
PointSetResult runPointSet(const FillRequest& request, RunObserver& observer);

// The occupancy set's arrays in its .npz, written to `path` (sdf and compress of `options`).
MStatus writeOccupancyNpz(const std::string& path, const OccupancySet& set,
                          const PointSetOptions& options);

}  // namespace meshfill
