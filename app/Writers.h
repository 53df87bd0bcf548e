#pragma once
// The program's output files, by format: point lists as PLY (binary little-endian or ASCII),
// .xyz, .csv or .npy; voxel lists as PLY, .xyz or .csv corner points, an OBJ of boxes, or a
// dense grid as .npy, .binvox or .vdb. The formats themselves are in io/, one file each; all of
// them write through io/OutputFile.h (a temporary file renamed into place, links followed,
// descriptors and devices written in place).

#include "io/Occupancy.h"
#include "io/OutputFile.h"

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
  Npy,  // NumPy array of shape (N, 3)
};

// "binary", "ascii", "xyz", "csv" or "npy"; nullopt for any other name.
std::optional<PointFormat> pointFormatFromName(std::string_view name);
const char* pointFormatName(PointFormat format);
// The extension a file of the format gets, without its dot: "ply" for both PLY formats.
const char* pointFormatExtension(PointFormat format);
// By the file's extension (case-insensitive): .ply (binary), .xyz, .csv and .npy, and binary
// PLY for a name without one ("-", /dev/stdout, "points"); nullopt for any other extension.
std::optional<PointFormat> pointFormatForPath(std::string_view path);
// What pointFormatForPath knows, for messages.
inline constexpr const char* kPointExtensions = ".ply, .xyz, .csv or .npy";

// The number type of an .npy point array.
enum class PointType { kFloat64, kFloat32 };
// "float64" or "float32"; nullopt for any other name.
std::optional<PointType> pointTypeFromName(std::string_view name);

// Writes the x, y, z of each point (w is not written). `comment`, if not empty, becomes a PLY
// comment line (one line; ignored by the other formats); `type` is for .npy only.
MStatus writePoints(const std::string& path, std::span<const MPoint> points, PointFormat format,
                    std::string_view comment = {}, PointType type = PointType::kFloat64);

// A voxel list: element 2i is the minimum and 2i + 1 the maximum corner of voxel i.
enum class VoxelFormat {
  kCorners,   // the corners in list order, as a point file (PLY, .xyz or .csv)
  kObjBoxes,  // an OBJ of boxes
  kNpyGrid,   // a dense uint8 grid (X, Y, Z) with its placement beside it (io/Npy.h)
  kBinvox,    // a dense grid for voxel learning code (io/Binvox.h)
  kVdb,       // an OpenVDB fog volume (io/Vdb.h)
};
struct VoxelFileKind {
  VoxelFormat format = VoxelFormat::kCorners;
  PointFormat corners = PointFormat::BinaryPly;  // for kCorners
};
// By the file's extension (case-insensitive): .ply, .xyz, .csv (corners), .obj, .npy, .binvox,
// .vdb, and corner PLY for a name without one; nullopt for any other extension.
std::optional<VoxelFileKind> voxelFormatForPath(std::string_view path);
inline constexpr const char* kVoxelExtensions =
    ".ply, .xyz or .csv (corners), .obj (boxes), .npy, .binvox or .vdb (grids)";
// Whether the format stores the grid, not the list.
inline bool isGridFormat(VoxelFormat format) {
  return format == VoxelFormat::kNpyGrid || format == VoxelFormat::kBinvox ||
         format == VoxelFormat::kVdb;
}

// Precondition for all: corners.size() is even.
// As a point file holding the corners in list order (format as for writePoints).
MStatus writeVoxelCorners(const std::string& path, std::span<const MPoint> corners,
                          PointFormat format = PointFormat::BinaryPly);
// As an OBJ of boxes to look at: 8 vertices and 12 triangles per voxel, wound outwards.
MStatus writeVoxelBoxesObj(const std::string& path, std::span<const MPoint> corners);
// By voxelFormatForPath, which must know the path's extension. The grid formats need the
// lattice the list was made on (a broken invariant without it); binvox needs one count on
// every axis.
MStatus writeVoxelFile(const std::string& path, std::span<const MPoint> corners,
                       const io::VoxelLattice* lattice = nullptr);

// Whether a preview may go to `path`: it is written as PNG, so its name ends in .png or has no
// extension.
bool isPreviewPath(std::string_view path);

// Whether standard output is a pipe or socket whose reader has gone: a write to it fails
// with EPIPE (SIGPIPE is ignored), and the program ends as a filter killed by SIGPIPE would.
bool standardOutputReaderGone();

}  // namespace meshfill
