// Fuzz target: the query points reader on the bytes themselves, as each of its formats and as
// standard input (the format told from the bytes).
#include "io/QueryPoints.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<double> xyz;
  for (const auto format : {meshfill::io::PointsFormat::kNpy, meshfill::io::PointsFormat::kPly,
                            meshfill::io::PointsFormat::kText})
    (void)meshfill::io::parsePoints(bytes, format, xyz);
  meshfill::io::PointsFormat told{};
  if (meshfill::io::pointsFormatFor("-", bytes, told))
    (void)meshfill::io::parsePoints(bytes, told, xyz);
  return 0;
}
