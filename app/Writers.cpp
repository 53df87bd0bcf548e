// The output files by format: each name's extension to its writer in io/.

#include "Writers.h"

#include "io/Binvox.h"
#include "io/Npy.h"
#include "io/ObjBoxes.h"
#include "io/Ply.h"
#include "io/TextPoints.h"
#include "io/Vdb.h"

#include <common/Check.h>

#include <poll.h>
#include <unistd.h>

namespace meshfill {

// Matches are exact and case-sensitive, so "NPY" gives nullopt here, though pointFormatForPath
// lowers a path's extension before comparing.
std::optional<PointFormat> pointFormatFromName(std::string_view name) {
  if (name == "binary") return PointFormat::BinaryPly;
  if (name == "ascii") return PointFormat::AsciiPly;
  if (name == "xyz") return PointFormat::Xyz;
  if (name == "csv") return PointFormat::Csv;
  if (name == "npy") return PointFormat::Npy;
  return std::nullopt;
}

// The inverse of pointFormatFromName: each name returned here parses back to the same format, so a
// new format needs its line in both.
const char* pointFormatName(PointFormat format) {
  switch (format) {
    case PointFormat::BinaryPly: return "binary";
    case PointFormat::AsciiPly: return "ascii";
    case PointFormat::Xyz: return "xyz";
    case PointFormat::Csv: return "csv";
    case PointFormat::Npy: return "npy";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new enumerator lacks its case.
  return "?";
}

// Not reversible: "ply" stands for two formats, and pointFormatForPath turns it back into
// BinaryPly.
const char* pointFormatExtension(PointFormat format) {
  switch (format) {
    case PointFormat::BinaryPly:
    case PointFormat::AsciiPly: return "ply";
    case PointFormat::Xyz: return "xyz";
    case PointFormat::Csv: return "csv";
    case PointFormat::Npy: return "npy";
  }
  return "ply";
}

// Never yields AsciiPly, which has no extension of its own and must be asked for by name.
std::optional<PointFormat> pointFormatForPath(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (extension.empty() || extension == "ply") return PointFormat::BinaryPly;
  if (extension == "xyz") return PointFormat::Xyz;
  if (extension == "csv") return PointFormat::Csv;
  if (extension == "npy") return PointFormat::Npy;
  return std::nullopt;
}

std::optional<PointType> pointTypeFromName(std::string_view name) {
  if (name == "float64") return PointType::kFloat64;
  if (name == "float32") return PointType::kFloat32;
  return std::nullopt;
}

MStatus writePoints(const std::string& path, std::span<const MPoint> points, PointFormat format,
                    std::string_view comment, PointType type) {
  switch (format) {
    case PointFormat::BinaryPly: return io::writePly(path, points, true, comment);
    case PointFormat::AsciiPly: return io::writePly(path, points, false, comment);
    case PointFormat::Xyz: return io::writeTextPoints(path, points, ' ');
    case PointFormat::Csv: return io::writeTextPoints(path, points, ',');
    case PointFormat::Npy:
      return io::writeNpyPoints(path, points,
                                type == PointType::kFloat32 ? io::NpyFloat::kFloat32
                                                            : io::NpyFloat::kFloat64);
  }
  // A string literal is a non-null pointer, so the condition stays false and the text only labels
  // the check.
  MF_CHECK(false && "unknown point format");
  return MStatus::kFailure;
}

// The grid meaning of .npy must be tested before falling back to pointFormatForPath, which would
// call the same name a point list. "a.npy" thus gives kNpyGrid, and kCorners never comes out of
// here paired with Npy.
std::optional<VoxelFileKind> voxelFormatForPath(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (extension == "obj") return VoxelFileKind{VoxelFormat::kObjBoxes};
  if (extension == "npy") return VoxelFileKind{VoxelFormat::kNpyGrid};
  if (extension == "binvox") return VoxelFileKind{VoxelFormat::kBinvox};
  if (extension == "vdb") return VoxelFileKind{VoxelFormat::kVdb};
  const std::optional<PointFormat> corners = pointFormatForPath(path);
  if (!corners) return std::nullopt;
  return VoxelFileKind{VoxelFormat::kCorners, *corners};
}

MStatus writeVoxelCorners(const std::string& path, std::span<const MPoint> corners,
                          PointFormat format) {
  // An odd count would leave a last minimum corner without its maximum: with 5 points, vertex 4
  // would have no vertex 5.
  MF_CHECK_EQ(corners.size() % 2, std::size_t{0});
  return writePoints(path, corners, format,
                     "voxel list: vertex 2i is the minimum corner and vertex 2i+1 the maximum "
                     "corner of voxel i");
}

MStatus writeVoxelBoxesObj(const std::string& path, std::span<const MPoint> corners) {
  return io::writeObjBoxes(path, corners);
}

MStatus writeVoxelFile(const std::string& path, std::span<const MPoint> corners,
                       const io::VoxelLattice* lattice) {
  const std::optional<VoxelFileKind> kind = voxelFormatForPath(path);
  // For names from the command line, checkOutputFormats has already turned unknown extensions into
  // a usage error, so a failure here is a caller's mistake.
  MF_CHECK(kind.has_value());
  if (kind->format == VoxelFormat::kCorners) return writeVoxelCorners(path, corners, kind->corners);
  if (kind->format == VoxelFormat::kObjBoxes) return writeVoxelBoxesObj(path, corners);
  // The list formats have returned by now, so they work with a null lattice; from here on it is
  // dereferenced.
  MF_CHECK(lattice != nullptr);
  const io::Occupancy grid = io::occupancyFromList(*lattice, corners);
  if (kind->format == VoxelFormat::kNpyGrid) return io::writeNpyGrid(path, grid);
  if (kind->format == VoxelFormat::kBinvox) return io::writeBinvox(path, grid);
  // Only kVdb is left at this point. A new VoxelFormat without its own branch above would also end
  // up here.
  return io::writeVdb(path, grid);
}

bool isPreviewPath(std::string_view path) {
  const std::string extension = lowerExtension(path);
  return extension.empty() || extension == "png";
}

bool standardOutputReaderGone() {
  // A pipe's writing end polls as an error once no reader is left, a socket's as hung up.
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  // The zero timeout makes this a query that never blocks. POLLERR and POLLHUP are reported
  // without being requested, while a writable output also makes poll return 1, hence the mask on
  // revents. A result of 0 (nothing to report) or -1 (poll failed) counts as the reader still
  // being there.
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace meshfill
