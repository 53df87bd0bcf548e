// Point lists as .xyz and .csv text.

#include "io/TextPoints.h"

#include "io/OutputFile.h"
#include "io/PointBlocks.h"

namespace meshfill::io {

MStatus writeTextPoints(const std::string& path, std::span<const MPoint> points, char separator) {
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  // The header must enter the buffer before any block is written, or it would not be the first
  // line.
  if (separator == ',') file.buffer() += "x,y,z\n";
  const OutputFile::BlockPlan plan{points.size(), pointsPerBlock(kMaxTextPointBytes),
                                   kMaxTextPointBytes};
  // Each call encodes the points from `first` to `first + n`; the status handed to the caller is
  // that of the commit below.
  file.writeBlocks(plan, [&](std::size_t first, std::size_t n, char* out) {
    return encodeTextLines(points.subspan(first, n), separator, out);
  });
  return file.commit();
}

}  // namespace meshfill::io
