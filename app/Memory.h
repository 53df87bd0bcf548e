#pragma once
// Whether a run's points fit in memory, judged before the run instead of by the kernel's
// out-of-memory killer half-way through it.

#include "Args.h"

#include <maya/MPoint.h>

#include <maya/MStatus.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meshfill {

// Whether a run draws a preview, whose drawing's buffers its peak adds.
enum class PreviewCost { kNone, kDrawn };

// The most points the ray sampler's last chord can add beyond the count asked for, on a mesh
// of `triangles` triangles whose box has these extents: the chord crosses at most every
// triangle once, so it has at most triangles / 2 inside stretches, each filled with
// ceil(length * density) points but no more than the per-stretch cap; their lengths add up to
// at most the chord's, the grown box's diagonal. The density has a floor and the cap grows
// with the box (half its cube root), so a huge box makes one chord carry a huge number of
// points even for a count of 1.
std::uint64_t chordOvershootPoints(std::uint64_t count, std::size_t triangles,
                                   const MPoint& extents);

// Peak bytes of a ray run for `count` points on a mesh of that size and extents: 32 bytes a
// point in the output array (the count and what the last chord can add to it), up to twice
// that while the growing array moves to a larger block (copies of the array share its
// storage), plus the mesh in its import, graph and ray-query forms. A preview adds its
// drawing's buffers (16 bytes a point).
std::uint64_t estimateRayPeakBytes(std::uint64_t count, std::size_t vertices,
                                   std::size_t triangles, const MPoint& extents,
                                   PreviewCost preview = PreviewCost::kNone);

// Peak bytes of a voxel run: as a ray run's for the samples (without chords) and the mesh,
// plus the longest
// voxel list (kMaxVoxelListPoints corners) in the same three forms.
std::uint64_t estimateVoxelPeakBytes(std::uint64_t count, std::size_t vertices,
                                     std::size_t triangles,
                                     PreviewCost preview = PreviewCost::kNone);
// 2 corners per cell of the largest grid VoxelFiller takes.
inline constexpr std::uint64_t kMaxVoxelListPoints =
    2ull * kMaxResolution * kMaxResolution * kMaxResolution;

// What the uniform filler's analysis of the mesh's inside (sampling/InsideRule.h) holds while
// it runs: nothing under --inside parity; on a closed surface wound consistently only its
// counts of the edges (measured: 14 to 15 bytes a triangle, 0.36 and 2 million triangles);
// else the edges, shells and the oriented triangles it keeps (82 to 92 bytes a triangle).
enum class AnalysisCost { kNone, kConsistent, kRepair };
inline constexpr std::uint64_t kConsistentAnalysisBytesPerTriangle = 16;
inline constexpr std::uint64_t kRepairAnalysisBytesPerTriangle = 96;

// Peak bytes of a uniform run that holds its points in the node's array: 32 bytes a point
// (the array is sized once, never grown), with a preview 48 more (Memory.cpp: measured), the
// writer's blocks in flight, the mesh as for a ray run (the node's copy of the mesh and its
// cells' triangle lists take less than the ray query's index), plus the sampler's finest
// grid: 160^3 cells of at most 17 bytes (kind, list offset, and a crossed cell's draw entry
// with its range of the lists), plus the analysis.
std::uint64_t estimateUniformPeakBytes(std::uint64_t count, std::size_t vertices,
                                       std::size_t triangles,
                                       PreviewCost preview = PreviewCost::kNone,
                                       AnalysisCost analysis = AnalysisCost::kRepair);
inline constexpr std::uint64_t kMaxUniformGridBytes = 17ull * 160 * 160 * 160;

// Peak bytes of a uniform run whose points go to the file as they are made: the mesh, the grid
// and the analysis as for estimateUniformPeakBytes, and `streamBytes`, what the stream holds
// at most (io/PointStream.h), in place of the points.
std::uint64_t estimateStreamedUniformPeakBytes(std::size_t vertices, std::size_t triangles,
                                               AnalysisCost analysis, std::uint64_t streamBytes);

// The "MemAvailable" figure of a /proc/meminfo text, in bytes; nullopt when it has none.
std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo);
// The memory available to this process: MemAvailable, lowered to what is left under the
// cgroup's memory limit when there is one. nullopt when neither can be read.
std::optional<std::uint64_t> availableMemoryBytes();
// What is left under the memory limit of the cgroup whose files lie under `root`: cgroup v2's
// memory.max less memory.current, else cgroup v1's memory/memory.limit_in_bytes less
// memory/memory.usage_in_bytes (0 when over it); nullopt with no limit or nothing readable.
std::optional<std::uint64_t> cgroupMemoryLeft(const std::string& root);

// "178.8 GiB".
std::string formatGiB(std::uint64_t bytes);

// Fails, with "COUNT <n> needs about <x> GiB; <y> GiB available", when the estimate exceeds
// `available` (naming what one chord may add when that is more than the count). An unknown
// `available` passes.
MStatus checkRayMemory(int count, std::size_t vertices, std::size_t triangles,
                       const MPoint& extents, std::optional<std::uint64_t> available,
                       PreviewCost preview = PreviewCost::kNone);
// The same for a voxel run (estimateVoxelPeakBytes).
MStatus checkVoxelMemory(int count, std::size_t vertices, std::size_t triangles,
                         std::optional<std::uint64_t> available,
                         PreviewCost preview = PreviewCost::kNone);
// The same for a streamed uniform run (estimateStreamedUniformPeakBytes).
MStatus checkStreamedUniformMemory(int count, std::size_t vertices, std::size_t triangles,
                                   std::optional<std::uint64_t> available, AnalysisCost analysis,
                                   std::uint64_t streamBytes);
// The same for a uniform run (estimateUniformPeakBytes).
MStatus checkUniformMemory(int count, std::size_t vertices, std::size_t triangles,
                           std::optional<std::uint64_t> available,
                           PreviewCost preview = PreviewCost::kNone,
                           AnalysisCost analysis = AnalysisCost::kRepair);

}  // namespace meshfill
