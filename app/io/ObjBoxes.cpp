// The voxel list as an OBJ of boxes.

#include "io/ObjBoxes.h"

#include "io/OutputFile.h"

#include <common/Check.h>

#include <cstdint>

namespace meshfill::io {

MStatus writeObjBoxes(const std::string& path, std::span<const MPoint> corners) {
  MF_CHECK_EQ(corners.size() % 2, std::size_t{0});
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  // Corner k of a box has x from bit 0, y from bit 1 and z from bit 2 (0: min, 1: max). Each
  // face is two triangles, counter-clockwise seen from outside.
  static constexpr int kTriangles[12][3] = {
      {0, 2, 3}, {0, 3, 1},  // -z
      {4, 5, 7}, {4, 7, 6},  // +z
      {0, 1, 5}, {0, 5, 4},  // -y
      {2, 6, 7}, {2, 7, 3},  // +y
      {0, 4, 6}, {0, 6, 2},  // -x
      {1, 3, 7}, {1, 7, 5},  // +x
  };
  std::string& out = file.buffer();
  const std::size_t voxels = corners.size() / 2;
  out += "# voxel boxes: " + std::to_string(voxels) + "\n";
  for (std::size_t i = 0; i < voxels; ++i) {
    const MPoint& lo = corners[2 * i];
    const MPoint& hi = corners[2 * i + 1];
    for (int k = 0; k < 8; ++k) {
      out += "v ";
      appendNumber(out, (k & 1) ? hi.x : lo.x);
      out += ' ';
      appendNumber(out, (k & 2) ? hi.y : lo.y);
      out += ' ';
      appendNumber(out, (k & 4) ? hi.z : lo.z);
      out += '\n';
    }
    const std::uint64_t first = 8 * static_cast<std::uint64_t>(i) + 1;  // OBJ counts from 1
    for (const auto& triangle : kTriangles) {
      out += 'f';
      for (int k : triangle) {
        out += ' ';
        out += std::to_string(first + static_cast<std::uint64_t>(k));
      }
      out += '\n';
    }
    file.maybeFlush();
  }
  return file.commit();
}

}  // namespace meshfill::io
