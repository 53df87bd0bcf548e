#include "Memory.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace meshfill {
namespace {

// The output array: 32 bytes a point, and while it grows, the block it leaves and the copy in
// its new block (64 bytes a point at most). Copies handed on (across a connection, out of a
// plug) share its storage.
constexpr std::uint64_t kBytesPerPoint = 64;
// A preview shares the samples' storage too; what it adds is the drawing's own buffers
// (measured: 6 bytes a point at 10^7 points).
constexpr std::uint64_t kPreviewBytesPerPoint = 16;
// A vertex as imported, in the mesh data, in the copy the connection makes and in the query's
// index (32 + 32 + 32 + 16 bytes, rounded up); a triangle's indices in each of those and its
// share of the query's tree.
constexpr std::uint64_t kBytesPerVertex = 128;
constexpr std::uint64_t kBytesPerTriangle = 160;

// A sample point's bytes at the peak.
std::uint64_t bytesPerPoint(bool preview) {
  return kBytesPerPoint + (preview ? kPreviewBytesPerPoint : 0);
}

std::optional<std::uint64_t> readNumberFile(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;  // "max" (no limit) fails to parse and gives nullopt
}

MStatus checkNeeded(int count, std::uint64_t needed, std::optional<std::uint64_t> available) {
  if (!available || needed <= *available) return MStatus::kSuccess;
  return MStatus(MStatus::kInsufficientMemory, "COUNT " + std::to_string(count) +
                                                   " needs about " + formatGiB(needed) + "; " +
                                                   formatGiB(*available) + " available");
}

}  // namespace

std::uint64_t estimateRayPeakBytes(std::uint64_t count, std::size_t vertices,
                                   std::size_t triangles, bool preview) {
  return count * bytesPerPoint(preview) + static_cast<std::uint64_t>(vertices) * kBytesPerVertex +
         static_cast<std::uint64_t>(triangles) * kBytesPerTriangle;
}

std::uint64_t estimateVoxelPeakBytes(std::uint64_t count, std::size_t vertices,
                                     std::size_t triangles, bool preview) {
  return estimateRayPeakBytes(count, vertices, triangles, preview) +
         kMaxVoxelListPoints * bytesPerPoint(preview);
}

std::uint64_t estimateUniformPeakBytes(std::uint64_t count, std::size_t vertices,
                                       std::size_t triangles, bool preview) {
  return estimateRayPeakBytes(count, vertices, triangles, preview) + kMaxUniformGridBytes;
}

std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo) {
  std::istringstream lines{std::string(meminfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::uint64_t kib = 0;
    char unit[8] = {};
    if (std::sscanf(line.c_str(), "MemAvailable: %" SCNu64 " %7s", &kib, unit) == 2 &&
        std::string_view(unit) == "kB")
      return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> availableMemoryBytes() {
  std::optional<std::uint64_t> available;
  {
    std::ifstream in("/proc/meminfo");
    std::ostringstream text;
    text << in.rdbuf();
    available = parseMemAvailable(text.str());
  }
  // cgroup v2, as seen from inside the process's cgroup namespace.
  const auto limit = readNumberFile("/sys/fs/cgroup/memory.max");
  const auto current = readNumberFile("/sys/fs/cgroup/memory.current");
  if (limit && current) {
    const std::uint64_t left = *limit > *current ? *limit - *current : 0;
    available = available ? std::min(*available, left) : left;
  }
  return available;
}

std::string formatGiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB",
                static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

MStatus checkRayMemory(int count, std::size_t vertices, std::size_t triangles,
                       std::optional<std::uint64_t> available, bool preview) {
  return checkNeeded(
      count,
      estimateRayPeakBytes(static_cast<std::uint64_t>(count), vertices, triangles, preview),
      available);
}

MStatus checkVoxelMemory(int count, std::size_t vertices, std::size_t triangles,
                         std::optional<std::uint64_t> available, bool preview) {
  return checkNeeded(
      count,
      estimateVoxelPeakBytes(static_cast<std::uint64_t>(count), vertices, triangles, preview),
      available);
}

MStatus checkUniformMemory(int count, std::size_t vertices, std::size_t triangles,
                           std::optional<std::uint64_t> available, bool preview) {
  return checkNeeded(
      count,
      estimateUniformPeakBytes(static_cast<std::uint64_t>(count), vertices, triangles, preview),
      available);
}

}  // namespace meshfill
