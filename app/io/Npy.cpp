// NumPy .npy arrays of points and of voxel grids.

#include "io/Npy.h"

#include "io/OutputFile.h"
#include "io/PointBlocks.h"

#include <common/Check.h>

namespace meshfill::io {
namespace {

std::string jsonTriple(double a, double b, double c) {
  std::string text = "[";
  appendNumber(text, a);
  text += ", ";
  appendNumber(text, b);
  text += ", ";
  appendNumber(text, c);
  text += "]";
  return text;
}

}  // namespace

// Builds the version 1.0 preamble: magic, version, a two-byte length, then a Python dict literal
// that readers parse, so its quoting and commas matter.
std::string npyArrayHeader(std::string_view descr, std::span<const std::size_t> shape) {
  std::string shapeText = "(";
  for (std::size_t k = 0; k < shape.size(); ++k)
    shapeText += (k ? ", " : "") + std::to_string(shape[k]);
  // A one-element Python tuple needs its trailing comma: {5} gives "(5,)", while {5, 3} gives "(5,
  // 3)".
  shapeText += shape.size() == 1 ? ",)" : ")";
  std::string dict = "{'descr': '" + std::string(descr) +
                     "', 'fortran_order': False, 'shape': " + shapeText + ", }";
  // Padded so that the data starts at a multiple of 64 bytes, as NumPy writes it.
  const std::size_t prefix = 10;  // magic (6), version (2), header length (2)
  // The extra 1 is the closing newline, and 63 rounds up. For "<f8" and shape (100, 3) the dict
  // has 61 bytes: 10 + 61 + 1 = 72 becomes 128, so 56 spaces are added.
  const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  // The length field below has only two bytes; a longer dict would be cut to a wrong length.
  MF_CHECK_LE(dict.size(), std::size_t{65535});
  std::string header = "\x93NUMPY";
  header += '\x01';
  // Appended as a char, since a zero inside a string literal would end the text there.
  header += '\x00';
  appendLittleEndian(header, dict.size(), 2);
  return header + dict;
}

// No points still give a two-dimensional shape, (0, 3).
std::string npyPointsHeader(NpyFloat type, std::size_t count) {
  const std::size_t shape[] = {count, 3};
  return npyArrayHeader(type == NpyFloat::kFloat64 ? "<f8" : "<f4", shape);
}

MStatus writeNpyPoints(const std::string& path, std::span<const MPoint> points, NpyFloat type) {
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;
  const bool wide = type == NpyFloat::kFloat64;
  file.buffer() += npyPointsHeader(type, points.size());
  // The header's descr, this size and the encoder below must all follow `type`, or readers would
  // step through the data at the wrong stride.
  const std::size_t pointBytes = wide ? kDoublePointBytes : kFloatPointBytes;
  const OutputFile::BlockPlan plan{points.size(), pointsPerBlock(pointBytes), pointBytes};
  file.writeBlocks(plan, [&](std::size_t first, std::size_t n, char* out) {
    const std::span<const MPoint> block = points.subspan(first, n);
    return wide ? encodeDoublesLE(block, out) : encodeFloatsLE(block, out);
  });
  return file.commit();
}

// Appended, not substituted: "a.npy" gives "a.npy.json".
std::string npyGridSidePath(const std::string& path) { return path + ".json"; }

// A path that cannot be resolved counts as having no side file.
bool npyGridHasSideFile(const std::string& path) {
  WriteTarget target;
  return resolveWriteTarget(path, target) && target.kind == WriteTarget::Kind::kReplace;
}

std::string gridPlacementJson(const Occupancy& grid) {
  const MPoint hi = grid.boxMax();
  return "{\n  \"shape\": [" + std::to_string(grid.counts[0]) + ", " +
         std::to_string(grid.counts[1]) + ", " + std::to_string(grid.counts[2]) +
         "],\n  \"order\": \"C\",\n  \"axes\": \"xyz\",\n  \"dtype\": \"uint8\",\n"
         "  \"origin\": " + jsonTriple(grid.origin.x, grid.origin.y, grid.origin.z) +
         ",\n  \"voxel_size\": " + jsonTriple(grid.voxel[0], grid.voxel[1], grid.voxel[2]) +
         ",\n  \"box_min\": " + jsonTriple(grid.origin.x, grid.origin.y, grid.origin.z) +
         ",\n  \"box_max\": " + jsonTriple(hi.x, hi.y, hi.z) + "\n}\n";
}

MStatus writeNpyGrid(const std::string& path, const Occupancy& grid) {
  {
    // Scoped so that this file is committed and destroyed before the side file is opened.
    OutputFile file;
    MStatus status = file.open(path);
    if (!status) return status;
    std::string& out = file.buffer();
    const std::size_t shape[] = {static_cast<std::size_t>(grid.counts[0]),
                                 static_cast<std::size_t>(grid.counts[1]),
                                 static_cast<std::size_t>(grid.counts[2])};
    out += npyArrayHeader("|u1", shape);
    // Copied as it stands, so `solid` must already be in C order, z fastest: with counts 2, 3, 4,
    // voxel (1, 0, 2) is byte 14 of 24.
    out.append(reinterpret_cast<const char*>(grid.solid.data()), grid.solid.size());
    status = file.commit();
    if (!status) return status;
  }
  // From here on a failure is returned although the grid itself is already committed.
  if (!npyGridHasSideFile(path)) return MStatus::kSuccess;
  OutputFile side;
  MStatus status = side.open(npyGridSidePath(path));
  if (!status) return status;
  side.buffer() += gridPlacementJson(grid);
  return side.commit();
}

}  // namespace meshfill::io
