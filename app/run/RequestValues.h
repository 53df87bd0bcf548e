#pragma once
// The values a fill request takes, their limits, and the messages for values outside them:
// the same whether the value came from the command line's text (Args.h parses it first) or as
// a number from the Python module. `shown` is the value as its caller wrote it, for the
// message; a caller whose number does not fit in 64 bits passes the nearest that does, which
// is outside every range here.

#include "sampling/InsideRule.h"

#include <maya/MStatus.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace meshfill {

// VoxelFiller.voxelResolution's limits: a request outside them is refused, since the host
// would clamp it silently.
inline constexpr int kMinResolution = 1;
inline constexpr int kMaxResolution = 32;

// The threads a uniform run may use: 1 to kMaxThreads.
inline constexpr int kMaxThreads = 1024;

// COUNT: 1 to 2147483647.
MStatus countRefused(std::string_view shown);
MStatus checkCount(std::int64_t value, std::string_view shown, int& count);

// A density: positive and finite.
MStatus densityRefused(std::string_view shown);
MStatus checkDensity(double value, std::string_view shown, double& density);

// A seed: 0 to 4294967295.
MStatus seedRefused(std::string_view shown);
MStatus checkSeed(std::int64_t value, std::string_view shown, std::uint32_t& seed);

// Threads: 1 to kMaxThreads.
MStatus threadsRefused(std::string_view shown);
MStatus checkThreads(std::int64_t value, std::string_view shown, int& threads);

// The inside rule of a uniform fill: "auto", "parity" or "winding".
MStatus checkInside(std::string_view text, sampling::InsideOption& option);

// occupancy's near-surface sigmas, in units of the box's diagonal: 1 to kMaxSigmas of them,
// each above 0 and at most 1; `shown` is the list as given.
inline constexpr std::size_t kMaxSigmas = 16;
MStatus checkSigmas(std::span<const double> values, std::string_view shown,
                    std::vector<double>& sigmas);
// occupancy's padding of the cube, in units of the box's longest side: 0 to 10.
MStatus checkPadding(double value, std::string_view shown, double& padding);
// occupancy's share of uniform points: 0 to 1.
MStatus checkUniformShare(double value, std::string_view shown, double& share);

// A resolution: one value for all three axes or three, each kMinResolution to kMaxResolution.
MStatus resolutionRefused(std::string_view shown);
MStatus checkResolution(std::span<const std::int64_t> values, std::string_view shown,
                        std::array<int, 3>& resolution);

}  // namespace meshfill
