// Point lists as .xyz and .csv text.

#include "io/TextPoints.h"

#include "io/OutputFile.h"

namespace meshfill::io {

MStatus writeTextPoints(const std::string& path, std::span<const MPoint> points, char separator) {
  OutputFile file;
  MStatus status = file.open(path);
  if (!status) return status;

  std::string& out = file.buffer();
  // The separator alone chooses the layout: only a comma adds the column names. With no points,
  // this line is all that a .csv gets, and an .xyz gets no text.
  if (separator == ',') out += "x,y,z\n";
  for (const MPoint& p : points) {
    appendNumber(out, p.x);
    out += separator;
    appendNumber(out, p.y);
    out += separator;
    appendNumber(out, p.z);
    out += '\n';
    file.maybeFlush();
  }
  return file.commit();
}

}  // namespace meshfill::io
