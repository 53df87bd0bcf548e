#pragma once
// Voxel interior sampling: random points spread evenly over the solid voxels of a voxel list
// (a point array of corner pairs: element 2i is the minimum and 2i + 1 the maximum corner of
// voxel i). Each sample picks a voxel with equal chance, then a uniform position in its box.

#include <maya/MPointArray.h>

#include <cstddef>
#include <functional>

namespace sampling {

// Seeds the 15-bit generator with the clock (crt::time, cut to 32 bits) on every call, then:
// - count <= 0: returns false, `samples` untouched;
// - no whole voxel pair in `voxels` (length 0 or 1): empties `samples`, returns false;
// - otherwise replaces `samples` with `count` points, each from five draws in the order:
//   voxel pick (two draws making 30 bits, so that every voxel of up to 2^30 has the same
//   chance), z, y, x; each fraction r / 32767.0 lies in [0, 1], so a sample lies in its
//   voxel's closed box. Returns true.
// All arithmetic is double precision; w of the corners is ignored, samples have w = 1.
// `stopRequested`, when given, is asked every kSamplesPerStopPoll samples; once it answers
// true the routine stops and returns false, with fewer than `count` points in `samples` for
// the caller to drop. Polling draws nothing: a run that is not stopped is the same with it.
// `reportMade`, when given, is told the samples made so far at each of those polls (before the
// stop request is asked), for a caller that shows progress; it is not told the final count.
bool sampleVoxels(const MPointArray& voxels, int count, MPointArray& samples,
                  const std::function<bool()>& stopRequested = {},
                  const std::function<void(std::size_t made)>& reportMade = {});

// Samples made between two polls of the stop request: about a millisecond of work.
inline constexpr int kSamplesPerStopPoll = 1 << 16;

// The voxel index of a 30-bit pick `r` (0 .. 2^30 - 1) among `voxelCount` voxels.
unsigned int pickVoxel(unsigned int r, unsigned int voxelCount);

}  // namespace sampling
