#include "Memory.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace meshfill {
namespace {

// The ray and voxel fillers' output array: 32 bytes a point, and while it grows by doubling,
// the block it leaves and the copy in its new block, whose rest is not yet touched (64 bytes a
// point at most; measured 46 to 56 with the file written, 10^6 to 2 * 10^7 points). Copies
// handed on (across a connection, out of a plug) share its storage.
constexpr std::uint64_t kBytesPerPoint = 64;
// A preview shares the samples' storage too; what it adds is the drawing's own buffers
// (measured: 6 bytes a point at 10^7 points).
constexpr std::uint64_t kPreviewBytesPerPoint = 16;
// A vertex as imported, in the mesh data, in the copy the connection makes and in the query's
// index (32 + 32 + 32 + 16 bytes, rounded up); a triangle's indices in each of those and its
// share of the query's tree.
constexpr std::uint64_t kBytesPerVertex = 128;
constexpr std::uint64_t kBytesPerTriangle = 160;

// The uniform filler's array is sized once (32 bytes a point, no growth). A preview of it
// keeps the 80 bytes a point such a run was charged before: measured 33 beyond the array on a
// quiet machine (10^6 to 2 * 10^7 points), but up to 115 under a load of 40, where the
// software renderer's buffers swing. The writer holds at most two blocks of 2 MiB a thread
// (io/OutputFile.h: writeBlocks), on up to 16 threads' worth.
constexpr std::uint64_t kUniformBytesPerPoint = 32;
constexpr std::uint64_t kUniformPreviewBytesPerPoint = 48;
constexpr std::uint64_t kWriterBlockBytes = 2ull * 16 * (2ull << 20);

// A sample point's bytes at the peak.
std::uint64_t bytesPerPoint(PreviewCost preview) {
  return kBytesPerPoint + (preview == PreviewCost::kDrawn ? kPreviewBytesPerPoint : 0);
}

std::optional<std::uint64_t> readNumberFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;  // "max" (no limit) fails to parse and gives nullopt
}

MStatus checkNeeded(int count, std::uint64_t needed, std::optional<std::uint64_t> available,
                    std::uint64_t overshoot = 0) {
  if (!available || needed <= *available) return MStatus::kSuccess;
  const std::string chord =
      overshoot > static_cast<std::uint64_t>(count)
          ? " (one chord across a box this large may add " + std::to_string(overshoot) +
                " points)"
          : "";
  return MStatus(MStatus::kInsufficientMemory, "COUNT " + std::to_string(count) +
                                                   " needs about " + formatGiB(needed) + chord +
                                                   "; " + formatGiB(*available) + " available");
}

// The samples and the mesh.
std::uint64_t peakBytes(std::uint64_t points, std::size_t vertices, std::size_t triangles,
                        PreviewCost preview) {
  return points * bytesPerPoint(preview) + static_cast<std::uint64_t>(vertices) * kBytesPerVertex +
         static_cast<std::uint64_t>(triangles) * kBytesPerTriangle;
}

}  // namespace

std::uint64_t chordOvershootPoints(std::uint64_t count, std::size_t triangles,
                                   const MPoint& extents) {
  // The sampler's set-up (SampleInterior.h), in double: it is only bounded here.
  const double margin = 2.0;  // one unit on each side
  const double w = extents.x + margin, h = extents.y + margin, d = extents.z + margin;
  const double volume = w * h * d;
  const double density = std::max(static_cast<double>(count) / volume, 1e-4);
  const double cap = std::floor(std::max(std::cbrt(volume), 1.0) / 2.0);
  const double stretches = std::floor(static_cast<double>(triangles) / 2.0);
  const double diagonal = std::sqrt(w * w + h * h + d * d);
  const double points =
      std::min(stretches * cap, std::ceil(diagonal * density) + stretches);
  // Beyond any memory; saturate rather than overflow the conversion.
  if (!(points < 1e18)) return 1'000'000'000'000'000'000ull;
  return static_cast<std::uint64_t>(points);
}

std::uint64_t estimateRayPeakBytes(std::uint64_t count, std::size_t vertices,
                                   std::size_t triangles, const MPoint& extents,
                                   PreviewCost preview) {
  return peakBytes(count + chordOvershootPoints(count, triangles, extents), vertices, triangles,
                   preview);
}

std::uint64_t estimateVoxelPeakBytes(std::uint64_t count, std::size_t vertices,
                                     std::size_t triangles, PreviewCost preview) {
  return peakBytes(count, vertices, triangles, preview) +
         kMaxVoxelListPoints * bytesPerPoint(preview);
}

std::uint64_t estimateUniformPeakBytes(std::uint64_t count, std::size_t vertices,
                                       std::size_t triangles, PreviewCost preview,
                                       AnalysisCost analysis) {
  const std::uint64_t perTriangle =
      analysis == AnalysisCost::kNone         ? 0
      : analysis == AnalysisCost::kConsistent ? kConsistentAnalysisBytesPerTriangle
                                              : kRepairAnalysisBytesPerTriangle;
  const std::uint64_t perPoint =
      kUniformBytesPerPoint + (preview == PreviewCost::kDrawn ? kUniformPreviewBytesPerPoint : 0);
  return count * perPoint + kWriterBlockBytes + peakBytes(0, vertices, triangles, preview) +
         kMaxUniformGridBytes + static_cast<std::uint64_t>(triangles) * perTriangle;
}

std::uint64_t estimateStreamedUniformPeakBytes(std::size_t vertices, std::size_t triangles,
                                               AnalysisCost analysis, std::uint64_t streamBytes) {
  return estimateUniformPeakBytes(0, vertices, triangles, PreviewCost::kNone, analysis) -
         kWriterBlockBytes + streamBytes;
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
  // The cgroup as seen from inside the process's cgroup namespace.
  if (const auto left = cgroupMemoryLeft("/sys/fs/cgroup"))
    available = available ? std::min(*available, *left) : *left;
  return available;
}

std::optional<std::uint64_t> cgroupMemoryLeft(const std::string& root) {
  // cgroup v2: one hierarchy, "max" for no limit.
  auto limit = readNumberFile(root + "/memory.max");
  auto current = readNumberFile(root + "/memory.current");
  if (!limit || !current) {
    // cgroup v1: the memory controller's own hierarchy. No limit reads as the page counter's
    // largest value (2^63 - 1 rounded down to a page), which no machine has.
    limit = readNumberFile(root + "/memory/memory.limit_in_bytes");
    current = readNumberFile(root + "/memory/memory.usage_in_bytes");
    if (limit && *limit >= (1ull << 62)) limit.reset();
  }
  if (!limit || !current) return std::nullopt;
  return *limit > *current ? *limit - *current : 0;
}

std::string formatGiB(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB",
                static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  return text;
}

MStatus checkRayMemory(int count, std::size_t vertices, std::size_t triangles,
                       const MPoint& extents, std::optional<std::uint64_t> available,
                       PreviewCost preview) {
  const auto asked = static_cast<std::uint64_t>(count);
  return checkNeeded(count, estimateRayPeakBytes(asked, vertices, triangles, extents, preview),
                     available, chordOvershootPoints(asked, triangles, extents));
}

MStatus checkVoxelMemory(int count, std::size_t vertices, std::size_t triangles,
                         std::optional<std::uint64_t> available, PreviewCost preview) {
  return checkNeeded(
      count,
      estimateVoxelPeakBytes(static_cast<std::uint64_t>(count), vertices, triangles, preview),
      available);
}

MStatus checkUniformMemory(int count, std::size_t vertices, std::size_t triangles,
                           std::optional<std::uint64_t> available, PreviewCost preview,
                           AnalysisCost analysis) {
  return checkNeeded(count,
                     estimateUniformPeakBytes(static_cast<std::uint64_t>(count), vertices,
                                              triangles, preview, analysis),
                     available);
}

MStatus checkStreamedUniformMemory(int count, std::size_t vertices, std::size_t triangles,
                                   std::optional<std::uint64_t> available, AnalysisCost analysis,
                                   std::uint64_t streamBytes) {
  return checkNeeded(count,
                     estimateStreamedUniformPeakBytes(vertices, triangles, analysis, streamBytes),
                     available);
}

}  // namespace meshfill
