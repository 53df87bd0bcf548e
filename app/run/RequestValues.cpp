/*
 * Checks each value of a fill request against its range and narrows it to the type the run uses.
 * Every check has the same shape: on success it stores the value through its last parameter, and
 * on failure it returns kInvalidParameter with a message quoting the caller's own text. The
 * messages that have a function of their own can also be returned without a value to check, so the
 * wording stays the same either way.
 */
#include "run/RequestValues.h"

#include <cmath>
#include <limits>
#include <string>

namespace meshfill {
namespace {

MStatus refused(const std::string& what, std::string_view shown) {
  return MStatus(MStatus::kInvalidParameter, what + ", not '" + std::string(shown) + "'");
}

bool within(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

}  // namespace

MStatus countRefused(std::string_view shown) {
  return refused("COUNT must be a whole number from 1 to 2147483647 (as digits, or like 1e6, "
                 "10k, 2.5M)",
                 shown);
}

MStatus checkCount(std::int64_t value, std::string_view shown, int& count) {
  // The range is tested in 64 bits, before the cast; on refusal the caller's count keeps its old
  // value.
  if (!within(value, 1, std::numeric_limits<int>::max())) return countRefused(shown);
  count = static_cast<int>(value);
  return MStatus::kSuccess;
}

MStatus densityRefused(std::string_view shown) {
  return refused("the density must be a positive number of points per unit of volume", shown);
}

MStatus checkDensity(double value, std::string_view shown, double& density) {
  // NaN fails the first comparison; infinity passes it and is caught by the second.
  if (!(value > 0.0) || !std::isfinite(value)) return densityRefused(shown);
  density = value;
  return MStatus::kSuccess;
}

MStatus checkSigmas(std::span<const double> values, std::string_view shown,
                    std::vector<double>& sigmas) {
  // An empty list is refused here, since the loop below would find nothing wrong with it.
  bool good = !values.empty() && values.size() <= kMaxSigmas;
  // One bad sigma spoils the whole list: 0.01,0 is refused while 0.01,1 passes. NaN fails the
  // comparison too.
  for (const double sigma : values) good = good && sigma > 0.0 && sigma <= 1.0;
  if (!good) {
    return refused("the near-surface sigmas must be 1 to " + std::to_string(kMaxSigmas) +
                       " numbers above 0 and at most 1 (units of the box's diagonal), separated "
                       "by commas",
                   shown);
  }
  // Replaces whatever the vector held, and only once the whole list has passed.
  sigmas.assign(values.begin(), values.end());
  return MStatus::kSuccess;
}

MStatus checkPadding(double value, std::string_view shown, double& padding) {
  // Written as a negated range so that NaN, which fails every comparison, is refused; both ends
  // are allowed.
  if (!(value >= 0.0 && value <= 10.0))
    return refused("the padding must be a number from 0 to 10 (units of the box's longest side)",
                   shown);
  padding = value;
  return MStatus::kSuccess;
}

MStatus checkUniformShare(double value, std::string_view shown, double& share) {
  if (!(value >= 0.0 && value <= 1.0))
    return refused("the uniform share must be a number from 0 to 1", shown);
  share = value;
  return MStatus::kSuccess;
}

MStatus seedRefused(std::string_view shown) {
  return refused("the seed must be a whole number from 0 to 4294967295", shown);
}

MStatus checkSeed(std::int64_t value, std::string_view shown, std::uint32_t& seed) {
  // Without this test the cast would wrap: 4294967296 would quietly become seed 0.
  if (!within(value, 0, std::numeric_limits<std::uint32_t>::max())) return seedRefused(shown);
  seed = static_cast<std::uint32_t>(value);
  return MStatus::kSuccess;
}

MStatus threadsRefused(std::string_view shown) {
  return refused("the thread count must be a whole number from 1 to " + std::to_string(kMaxThreads),
                 shown);
}

MStatus checkThreads(std::int64_t value, std::string_view shown, int& threads) {
  if (!within(value, 1, kMaxThreads)) return threadsRefused(shown);
  threads = static_cast<int>(value);
  return MStatus::kSuccess;
}

MStatus checkInside(std::string_view text, sampling::InsideOption& option) {
  if (sampling::parseInsideOption(text, option)) return MStatus::kSuccess;
  return refused("the inside rule must be auto, parity or winding", text);
}

MStatus resolutionRefused(std::string_view shown) {
  return refused("the resolution must be R or X,Y,Z, whole numbers from " +
                     std::to_string(kMinResolution) + " to " + std::to_string(kMaxResolution),
                 shown);
}

MStatus checkResolution(std::span<const std::int64_t> values, std::string_view shown,
                        std::array<int, 3>& resolution) {
  // One value or three; an empty list or a pair is refused, as a pair leaves the third axis open.
  if (values.size() != 1 && values.size() != 3) return resolutionRefused(shown);
  for (const std::int64_t value : values)
    if (!within(value, kMinResolution, kMaxResolution)) return resolutionRefused(shown);
  // A single value serves all axes: 16 gives 16, 16, 16, while 8,16,32 is taken axis by axis. The
  // casts rely on the range test above.
  const auto at = [&](std::size_t i) {
    return static_cast<int>(values[values.size() == 1 ? 0 : i]);
  };
  resolution = {at(0), at(1), at(2)};
  return MStatus::kSuccess;
}

}  // namespace meshfill
