// PLY point files.

#include "io/Ply.h"

#include "io/OutputFile.h"
#include "io/PointBlocks.h"

#include <common/Check.h>

namespace meshfill::io {

// Builds the header text and sends the points after it: the header waits in the file's buffer,
// writeBlocks puts it out ahead of the encoded points, and commit reports a write that failed.
std::string plyPointsHeader(bool binary, std::size_t count, std::string_view comment) {
  const char* format = binary ? "binary_little_endian" : "ascii";
  std::string header = "ply\nformat ";
  header += format;
  header += " 1.0\n";
  if (!comment.empty()) {
    header += "comment ";
    header += comment;
    header += '\n';
  }
  header += "element vertex " + std::to_string(count) +
            "\nproperty double x\nproperty double y\nproperty double z\nend_header\n";
  return header;
}

MStatus writePly(const std::string& path, std::span<const MPoint> points, bool binary,
                 std::string_view comment) {
  // A line break would end the comment line early and make the rest a header line of its own.
  MF_CHECK(comment.find('\n') == std::string_view::npos);
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  file.buffer() += plyPointsHeader(binary, points.size(), comment);
  // For text this is an upper bound, so the encoder returns the bytes it really used.
  const std::size_t pointBytes = binary ? kDoublePointBytes : kMaxTextPointBytes;
  const OutputFile::BlockPlan plan{points.size(), pointsPerBlock(pointBytes), pointBytes};
  file.writeBlocks(plan, [&](std::size_t first, std::size_t n, char* out) {
    const std::span<const MPoint> block = points.subspan(first, n);
    return binary ? encodeDoublesLE(block, out) : encodeTextLines(block, ' ', out);
  });
  return file.commit();
}

}  // namespace meshfill::io
