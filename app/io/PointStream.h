#pragma once
// A point file written while its points are made. The count is known up front, so the header
// goes first; then blocks of points come in from the sampler's threads, in whatever order they
// finish, are encoded on those threads, and are written in their order by a thread of the
// stream's own while the sampler goes on. The file is the same bytes as writePoints
// (Writers.h) makes of the whole array, through the same OutputFile (a temporary file renamed
// into place, devices and descriptors written in place).
//
// Only the blocks between the one to write next and the newest are held: a block that comes
// more than a window ahead of the one to write next waits for room, holding its thread, so
// memory stays bounded whatever pace the threads keep, and however slowly the file takes the
// bytes. A waiting block stops waiting after a pause in which nothing came and the writer
// waited for the block it writes next (a failing sampler drops the blocks it has not
// finished), rather than waiting for a block that will never come.

#include "Writers.h"
#include "io/OutputFile.h"

#include "sampling/UniformSampler.h"

#include <maya/MStatus.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace meshfill::io {

struct PointStreamPlan {
  PointFormat format = PointFormat::BinaryPly;
  PointType type = PointType::kFloat64;  // .npy only
  std::size_t count = 0;                 // the points the file holds
  // The most points put at once, and how many such blocks may wait ahead of the next to
  // write.
  std::size_t blockPoints = sampling::InteriorGrid::kBlockPoints;
  std::size_t windowBlocks = 64;
};

class PointStream {
public:
  PointStream() = default;
  PointStream(const PointStream&) = delete;
  PointStream& operator=(const PointStream&) = delete;
  // Without a successful finish, the file is not put in place (as abandon).
  ~PointStream() { abandon(); }

  // Opens the file and puts the header of `plan.count` points in it; starts the writing.
  MStatus open(const std::string& path, const PointStreamPlan& plan);
  // Points [first, first + points.size()) of the file, from any thread, at once from many.
  // Preconditions: open succeeded; 0 < points.size() <= plan.blockPoints; the blocks put
  // before finish cover [0, count) once each.
  void put(std::size_t first, std::span<const sampling::UniformPoint> points);
  // Whether a write has failed (finish says why) or the stream was abandoned; puts are then
  // dropped.
  bool failed() const;
  // Once every point is put: writes what is left and puts the file in place.
  MStatus finish();
  // Stops the writing; the file is not put in place (what went to a device or descriptor
  // stays there). No effect once finished.
  void abandon();

  // The size of the plan's file, header included, for the formats whose points take a fixed
  // size (binary PLY, .npy); nullopt for text.
  static std::optional<std::uint64_t> fileBytes(const PointStreamPlan& plan);
  // The most bytes a point of the plan's format takes encoded.
  static std::size_t pointBytes(const PointStreamPlan& plan);
  // The window for `threads` threads putting blocks: about 64 MiB of encoded points (700
  // blocks of binary, 170 of text), so that a thread the system takes off its core for a
  // while, holding the block to write next, seldom makes the others wait; at least 4 blocks a
  // thread.
  static std::size_t windowBlocks(const PointStreamPlan& plan, std::size_t threads);
  // The most bytes of encoded points a stream holds at once with `threads` threads putting.
  static std::uint64_t heldBytes(const PointStreamPlan& plan, std::size_t threads);

private:
  enum class Encoding { kDoubles, kFloats, kText };
  struct Encoded {
    std::size_t points = 0, size = 0;
    std::unique_ptr<char[]> bytes;
  };

  std::size_t encode(std::span<const sampling::UniformPoint> points, char* out) const;
  std::unique_ptr<char[]> takeBuffer();
  void waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t first);
  void writeInOrder();

  OutputFile file_;
  Encoding encoding_ = Encoding::kDoubles;
  char separator_ = ' ';
  std::size_t count_ = 0, blockPoints_ = 0, windowPoints_ = 0, bufferBytes_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable writerWake_, roomMade_;
  std::map<std::size_t, Encoded> ready_;  // by first point
  std::vector<std::unique_ptr<char[]>> free_;
  std::size_t next_ = 0;          // the first point not yet written
  std::uint64_t movements_ = 0;   // blocks put and runs written, to tell a stalled run
  bool writing_ = false;          // the writer is writing a run, the lock released
  bool stopped_ = false;          // failed or abandoned
  bool finishing_ = false;        // every point is put
  std::thread writer_;
};

}  // namespace meshfill::io
