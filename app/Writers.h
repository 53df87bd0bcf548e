#pragma once
// Output files of the program: point lists as PLY (binary little-endian or ASCII), .xyz or
// .csv, and voxel lists as PLY corner points or as an OBJ of boxes.
//
// Every writer writes to a new temporary file beside the target and renames it into place only
// once everything is written and flushed to disk, so a failed or interrupted write leaves no
// partial file and keeps an earlier file of that name as it was. On failure the temporary file
// is removed and the status says why ("No space left on device", ...). A name that is a link
// is followed to the file it leads to, which is the one replaced (in its own directory): the
// link stays a link. What must stay what it is is written in place: a device (/dev/null), a
// FIFO or socket, "-" (standard output), and this process's descriptors however they are
// reached (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one of them), written through
// a copy of the descriptor so its offset and append mode hold.
//
// Text holds every coordinate with 17 significant digits (%.17g), which reads back to the
// same double.

#include <maya/MPoint.h>
#include <maya/MStatus.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meshfill {

enum class PointFormat {
  BinaryPly,  // element vertex N, property double x, y, z; little-endian
  AsciiPly,
  Xyz,  // "x y z" per line
  Csv,  // header "x,y,z", then "x,y,z" per line
};

// "binary", "ascii", "xyz" or "csv"; nullopt for any other name.
std::optional<PointFormat> pointFormatFromName(std::string_view name);
const char* pointFormatName(PointFormat format);
// By the file's extension (case-insensitive): .xyz and .csv; binary PLY for anything else.
PointFormat pointFormatForPath(std::string_view path);

// Where a write to a path goes.
struct WriteTarget {
  enum class Kind {
    kDescriptor,  // one of this process's open descriptors ("-" is standard output)
    kInPlace,     // a device, FIFO or socket, or another process's descriptor: opened and written
    kReplace,     // a regular file (or none yet) at `path`, replaced through a temporary file
  };
  Kind kind = Kind::kReplace;
  std::string path;     // the name after links are followed
  int descriptor = -1;  // kDescriptor
};
// Follows links (at most 40) from `path` to where a write goes. Fails only on a loop of links
// or an unreadable link.
MStatus resolveWriteTarget(const std::string& path, WriteTarget& target);
// Whether two output paths lead to the same file: through links, other spellings of the same
// directory ("./a", "$PWD/a", "d/../a") or the same descriptor.
bool sameOutputFile(const std::string& a, const std::string& b);

// Whether `path` names something that exists and is neither a regular file nor a directory:
// a device (/dev/null) or a FIFO, which a rename would replace instead of writing to.
bool isSpecialFile(const std::string& path);

// The text after the last dot of the file name, in lower case; empty when there is no dot.
std::string lowerExtension(std::string_view path);

// Whether a file can be made at `path`: its directory exists and is a directory, and `path`
// itself is not a directory. Checked before any work, so a run fails early, not at the end.
MStatus checkOutputPath(const std::string& path);

// Writes the x, y, z of each point (w is not written). `comment`, if not empty, becomes a PLY
// comment line (one line; ignored by the text formats).
MStatus writePoints(const std::string& path, std::span<const MPoint> points, PointFormat format,
                    std::string_view comment = {});

// A voxel list: element 2i is the minimum and 2i + 1 the maximum corner of voxel i.
// Precondition: corners.size() is even.
// As a point file holding the corners in list order (format as for writePoints).
MStatus writeVoxelCorners(const std::string& path, std::span<const MPoint> corners,
                          PointFormat format = PointFormat::BinaryPly);
// As an OBJ of boxes to look at: 8 vertices and 6 quads per voxel, wound outwards.
MStatus writeVoxelBoxesObj(const std::string& path, std::span<const MPoint> corners);
// By the file's extension: boxes for .obj (case-insensitive), else the corners in the point
// format pointFormatForPath gives.
MStatus writeVoxelFile(const std::string& path, std::span<const MPoint> corners);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of a write in progress
// before the process ends as the signal's default would end it, and makes a write beyond the
// file size limit fail with EFBIG and a write to a pipe whose reader has gone fail with EPIPE,
// instead of killing the process (SIGXFSZ and SIGPIPE ignored). For the program's main; call
// once.
void installWriteSignalHandling();

}  // namespace meshfill
