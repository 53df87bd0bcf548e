// A point file written while its points are made: blocks encoded on the threads that make them,
// written in their order by the stream's own thread.

#include "io/PointStream.h"

#include "io/Npy.h"
#include "io/Ply.h"
#include "io/PointBlocks.h"

#include <common/Check.h>

#include <algorithm>
#include <chrono>

namespace meshfill::io {
namespace {

// How long a block waits for room without anything moving before it takes it anyway. Blocks
// are made every few tens of microseconds while a run goes; a pause this long means the
// block the writer waits for will never come.
constexpr std::chrono::milliseconds kStall{200};
// The most blocks the writer takes in one turn, so that waiting blocks get room soon.
constexpr std::size_t kRunBlocks = 32;

}  // namespace

MStatus PointStream::open(const std::string& path, const PointStreamPlan& plan) {
  MF_CHECK(plan.blockPoints > 0 && plan.windowBlocks > 0);
  MStatus status = file_.open(path);
  if (!status) return status;
  count_ = plan.count;
  blockPoints_ = plan.blockPoints;
  windowPoints_ = plan.blockPoints * plan.windowBlocks;
  std::string& header = file_.buffer();
  encoding_ = Encoding::kText;
  switch (plan.format) {
    case PointFormat::BinaryPly:
      header += plyPointsHeader(true, count_);
      encoding_ = Encoding::kDoubles;
      break;
    case PointFormat::AsciiPly: header += plyPointsHeader(false, count_); break;
    case PointFormat::Xyz: break;
    case PointFormat::Csv:
      header += "x,y,z\n";
      separator_ = ',';
      break;
    case PointFormat::Npy: {
      const bool wide = plan.type == PointType::kFloat64;
      header += npyPointsHeader(wide ? NpyFloat::kFloat64 : NpyFloat::kFloat32, count_);
      encoding_ = wide ? Encoding::kDoubles : Encoding::kFloats;
      break;
    }
  }
  bufferBytes_ = blockPoints_ * pointBytes(plan);
  if (count_ > 0) writer_ = std::thread([this] { writeInOrder(); });
  return MStatus::kSuccess;
}

std::size_t PointStream::encode(std::span<const sampling::UniformPoint> points, char* out) const {
  switch (encoding_) {
    case Encoding::kDoubles: return encodeDoublesLE(points, out);
    case Encoding::kFloats: return encodeFloatsLE(points, out);
    case Encoding::kText: return encodeTextLines(points, separator_, out);
  }
  return 0;
}

std::unique_ptr<char[]> PointStream::takeBuffer() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<char[]> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  return std::make_unique_for_overwrite<char[]>(bufferBytes_);
}

void PointStream::waitForRoom(std::unique_lock<std::mutex>& lock, std::size_t first) {
  std::uint64_t seen = movements_;
  auto deadline = std::chrono::steady_clock::now() + kStall;
  while (!stopped_ && first >= next_ + windowPoints_) {
    if (roomMade_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // Stalled with the writer idle: a block before this one is not coming. (A writer held by a
    // slow reader of a pipe is waited for, however long.)
    if (movements_ == seen && !writing_) return;
    seen = movements_;
    deadline = std::chrono::steady_clock::now() + kStall;
  }
}

void PointStream::put(std::size_t first, std::span<const sampling::UniformPoint> points) {
  MF_CHECK(!points.empty() && points.size() <= blockPoints_);
  MF_CHECK_LE(first + points.size(), count_);
  {
    std::unique_lock lock(mutex_);
    waitForRoom(lock, first);
    if (stopped_) return;
  }
  Encoded block;
  block.points = points.size();
  block.bytes = takeBuffer();
  block.size = encode(points, block.bytes.get());
  MF_CHECK_LE(block.size, bufferBytes_);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    wake = first == next_;
    ready_.emplace(first, std::move(block));
    ++movements_;
  }
  if (wake) writerWake_.notify_one();
}

void PointStream::writeInOrder() {
  std::vector<Encoded> run;
  std::unique_lock lock(mutex_);
  for (;;) {
    writerWake_.wait(lock, [&] {
      return stopped_ || finishing_ || next_ == count_ ||
             (!ready_.empty() && ready_.begin()->first == next_);
    });
    if (stopped_ || next_ == count_) return;
    std::size_t end = next_;
    while (run.size() < kRunBlocks && !ready_.empty() && ready_.begin()->first == end) {
      auto node = ready_.extract(ready_.begin());
      end += node.mapped().points;
      run.push_back(std::move(node.mapped()));
    }
    if (run.empty()) return;  // finishing, and the next block never came
    writing_ = true;
    lock.unlock();
    for (const Encoded& block : run) file_.write(block.bytes.get(), block.size);
    lock.lock();
    writing_ = false;
    next_ = end;
    ++movements_;
    for (Encoded& block : run) free_.push_back(std::move(block.bytes));
    run.clear();
    if (file_.failed()) stopped_ = true;
    roomMade_.notify_all();
  }
}

bool PointStream::failed() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

MStatus PointStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  writerWake_.notify_one();
  if (writer_.joinable()) writer_.join();
  // A failed write leaves points unwritten; commit says why.
  if (!file_.failed()) MF_CHECK_EQ(next_, count_);
  return file_.commit();
}

void PointStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  writerWake_.notify_one();
  roomMade_.notify_all();
  if (writer_.joinable()) writer_.join();
  file_.discard();
}

std::optional<std::uint64_t> PointStream::fileBytes(const PointStreamPlan& plan) {
  std::string header;
  if (plan.format == PointFormat::BinaryPly) {
    header = plyPointsHeader(true, plan.count);
  } else if (plan.format == PointFormat::Npy) {
    header = npyPointsHeader(
        plan.type == PointType::kFloat32 ? NpyFloat::kFloat32 : NpyFloat::kFloat64, plan.count);
  } else {
    return std::nullopt;
  }
  return header.size() + static_cast<std::uint64_t>(plan.count) * pointBytes(plan);
}

std::size_t PointStream::pointBytes(const PointStreamPlan& plan) {
  switch (plan.format) {
    case PointFormat::BinaryPly: return kDoublePointBytes;
    case PointFormat::Npy:
      return plan.type == PointType::kFloat32 ? kFloatPointBytes : kDoublePointBytes;
    case PointFormat::AsciiPly:
    case PointFormat::Xyz:
    case PointFormat::Csv: return kMaxTextPointBytes;
  }
  return kMaxTextPointBytes;
}

std::size_t PointStream::windowBlocks(const PointStreamPlan& plan, std::size_t threads) {
  return std::max((std::size_t{64} << 20) / (plan.blockPoints * pointBytes(plan)), 4 * threads);
}

std::uint64_t PointStream::heldBytes(const PointStreamPlan& plan, std::size_t threads) {
  // The window's blocks (the writer's run among them until it is written), and one more being
  // encoded on each thread.
  const std::uint64_t blocks = plan.windowBlocks + threads;
  return blocks * plan.blockPoints * pointBytes(plan);
}

}  // namespace meshfill::io
