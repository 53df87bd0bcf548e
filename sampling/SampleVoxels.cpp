// Voxel interior sampling; see the header. The pick scales a 30-bit draw to the voxel count:
// a single 15-bit draw would give some voxels twice the chance of others once the list is not
// small beside 32768, and leave voxels past 32768 unreachable.

#include "sampling/SampleVoxels.h"

#include <host/Crt.h>

#include <cstdint>

namespace sampling {

namespace {

constexpr double kDrawDivisor = 32767.0;
constexpr double kPickDivisor = 1073741823.0;  // 2^30 - 1, the largest 30-bit pick

}  // namespace

unsigned int pickVoxel(unsigned int r, unsigned int voxelCount) {
  auto k = static_cast<unsigned int>((static_cast<double>(r) / kPickDivisor) *
                                     static_cast<double>(voxelCount));
  if (k > voxelCount - 1) k = voxelCount - 1;
  return k;
}

bool sampleVoxels(const MPointArray& voxels, int count, MPointArray& samples,
                  const std::function<bool()>& stopRequested,
                  const std::function<void(std::size_t made)>& reportMade) {
  crt::srand(static_cast<unsigned int>(static_cast<std::uint64_t>(crt::time(nullptr))));

  if (count <= 0) return false;
  const unsigned int pairs = voxels.length() / 2;
  samples.clear();  // an empty list gives no samples, not the previous ones
  if (pairs == 0) return false;

  for (int i = 0; i < count; ++i) {
    if (i % kSamplesPerStopPoll == kSamplesPerStopPoll - 1) {
      if (reportMade) reportMade(static_cast<std::size_t>(i));
      if (stopRequested && stopRequested()) return false;
    }
    const auto high = static_cast<unsigned int>(crt::rand());
    const auto low = static_cast<unsigned int>(crt::rand());
    const unsigned int k = pickVoxel((high << 15) | low, pairs);
    const MPoint& lo = voxels[2 * k];
    const MPoint& hi = voxels[2 * k + 1];
    const double fz = crt::rand() / kDrawDivisor;
    const double fy = crt::rand() / kDrawDivisor;
    const double fx = crt::rand() / kDrawDivisor;
    samples.append(MPoint(lo.x + fx * (hi.x - lo.x), lo.y + fy * (hi.y - lo.y),
                          lo.z + fz * (hi.z - lo.z), 1.0));
  }
  return true;
}

}  // namespace sampling
