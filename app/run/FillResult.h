#pragma once
// What a fill gives back: its status, its messages as data, its seed, the time of each phase,
// the counts, the files written and (kept in memory) the node's points and voxels.

#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshfill {

// Why a run failed, for callers that turn failures into exceptions of their own kind.
enum class RunError {
  kNone,
  kInvalidInput,  // a value, a mesh or an output the run refused
  kMissingFile,   // the mesh file does not exist
  kOutOfMemory,   // the run would not fit, or an allocation failed
  kStopped,       // a signal or the host's interrupt request stopped it
  kFailure,       // anything else (the host, the module, a write)
};

// A run's outcome: kNone, or the error and its one-line message (without "meshfill: ").
struct RunStatus {
  RunError error = RunError::kNone;
  std::string message;

  bool ok() const { return error == RunError::kNone; }
  // The failure a status of the host stands for, with `message` as its text.
  static RunStatus from(const MStatus& status);
};

// A line the run printed or would print, without "meshfill: ".
struct RunMessage {
  enum class Kind {
    kWarning,  // the program's warning (printed after "warning: ")
    kNote,     // the program's line of why fewer points than asked were made
    kHost,     // a line the module or the host printed (kept with HostMessages::kKeep)
  };
  Kind kind = Kind::kWarning;
  std::string text;

  // As printed after "meshfill: ": "warning: TEXT", or the text.
  std::string line() const;
};

// The phases of a run and their times, in the order they ran.
struct Phase {
  std::string name;
  double ms = 0.0;
};

// The voxel run's own figures.
struct VoxelCounts {
  std::array<int, 3> resolution{};
  std::string voxelizer;  // the OpenGL renderer, or "CPU"
  unsigned int voxels = 0;
  MPoint gridMin, gridMax;  // the grid's box
  std::array<double, 3> voxelSize{};
};

// An occupancy set's split of its points and its labels.
struct OccupancyCounts {
  std::size_t uniform = 0;
  std::vector<std::size_t> nearSurface;  // a count per sigma
  std::size_t inside = 0;
};

// What the node made, once the run has its points.
struct FillCounts {
  std::size_t triangles = 0;
  int asked = 0;              // the count the node held
  unsigned int made = 0;      // the points the node made
  unsigned int written = 0;   // the first `asked` of them
  std::optional<int> threads;  // kUniform: the threads the node may run on
  std::optional<VoxelCounts> voxel;
  std::optional<OccupancyCounts> occupancy;
};

struct FillResult {
  RunStatus status;
  std::vector<RunMessage> messages;   // in the order they came
  std::optional<std::uint32_t> seed;  // once the mesh passed its checks
  std::vector<Phase> phases;
  std::optional<FillCounts> counts;   // once the outputs were written
  std::vector<std::string> outputs;   // the files written, in order
  // The picture could not be drawn or saved (the other outputs are written); its message.
  std::optional<std::string> previewProblem;
  // The node's outputs, sharing its storage (no copy), with ModuleAfterRun::kKeepLoaded; the
  // ray sampler may make a few more than `counts->asked`.
  MPointArray samples;
  MPointArray voxels;  // kVoxel: the voxel list's corner pairs

  // Fewer points than asked, which fails the run once its files are written.
  bool shortfall() const {
    return counts && counts->made < static_cast<unsigned int>(counts->asked);
  }
  // Whether everything asked for was done.
  bool succeeded() const { return status.ok() && !shortfall() && !previewProblem; }
};

}  // namespace meshfill
