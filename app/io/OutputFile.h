#pragma once
// Where the program's output files go, and the file every writer writes through.
//
// A writer writes to a new temporary file beside the target and renames it into place only
// once everything is written and flushed to disk, so a failed or interrupted write leaves no
// partial file and keeps an earlier file of that name as it was. On failure the temporary file
// is removed and the status says why ("No space left on device", ...). A name that is a link
// is followed to the file it leads to, which is the one replaced (in its own directory): the
// link stays a link. What must stay what it is is written in place: a device (/dev/null), a
// FIFO or socket, "-" (standard output), and this process's descriptors however they are
// reached (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one of them), written through
// a copy of the descriptor so its offset and append mode hold.

#include <maya/MStatus.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace meshfill {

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
// A text that two output paths share exactly when they lead to the same file (as for
// sameOutputFile, but one look at the file system per path, for many paths at once).
std::string outputFileKey(const std::string& path);

// Whether `path` names something that exists and is neither a regular file nor a directory:
// a device (/dev/null) or a FIFO, which a rename would replace instead of writing to.
bool isSpecialFile(const std::string& path);

// The text after the last dot of the file name, in lower case; empty when there is no dot.
std::string lowerExtension(std::string_view path);

// Whether a file can be made at `path`: its directory exists and is a directory, and `path`
// itself is not a directory. Checked before any work, so a run fails early, not at the end.
MStatus checkOutputPath(const std::string& path);

// A file written under a temporary name and renamed to its target by commit(). Destroyed
// without a successful commit, it removes the temporary file. A special file is written in
// place: it holds nothing to keep, and it must stay what it is.
class OutputFile {
public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  MStatus open(const std::string& path);
  // The bytes still to write; append to it, then call maybeFlush.
  std::string& buffer() { return buffer_; }
  void maybeFlush() {
    if (buffer_.size() >= kFlushSize) flush();
  }

  // Items encoded in blocks, for writeBlocks: `count` items, `itemsPerBlock` to a block, each
  // item at most `maxItemBytes` bytes.
  struct BlockPlan {
    std::size_t count = 0;
    std::size_t itemsPerBlock = 0;
    std::size_t maxItemBytes = 0;
  };
  // Puts the bytes of items [first, first + n) at `out` and returns how many it put there, at
  // most n * maxItemBytes.
  using BlockEncoder = std::function<std::size_t(std::size_t first, std::size_t n, char* out)>;
  // Writes what the buffer holds, then the plan's items, block after block in their order.
  // The blocks are encoded on oneTBB's threads, several at once, while the ones before them
  // are written; a write that fails stops the encoding (commit reports it). `encode` is called
  // from many threads at once. Precondition: open succeeded; itemsPerBlock > 0.
  void writeBlocks(const BlockPlan& plan, const BlockEncoder& encode);
  // Writes what the buffer holds, then `size` bytes from `bytes`, without copying them.
  // Precondition: open succeeded.
  void write(const char* bytes, std::size_t size) {
    flush();
    writeAll(bytes, size);
  }
  // Whether a write has failed; commit says why.
  bool failed() const { return error_ != 0; }
  // Writes what is left, and puts the file in place. Precondition: open succeeded.
  MStatus commit();
  // Closes the file and removes the temporary file, leaving the target as it was (what went
  // to a device or descriptor stays there). No effect once committed.
  void discard();

private:
  static constexpr std::size_t kFlushSize = std::size_t{1} << 20;
  static constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

  void flush();
  void writeAll(const char* bytes, std::size_t size);

  std::string target_;  // as the user named it
  std::string final_;   // the file a rename replaces: the target, links followed
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  bool direct_ = false;  // writing a descriptor, device or pipe in place; no temporary file
  std::uint64_t written_ = 0;        // bytes written to the temporary file
  std::uint64_t writebackFrom_ = 0;  // where the bytes whose writeback has not started begin
  std::string buffer_;
};

// `value` with 17 significant digits (%.17g), which reads back to the same double.
void appendNumber(std::string& out, double value);
// The bytes of `value`, least significant first.
void appendLittleEndian(std::string& out, std::uint64_t bits, int bytes);
inline void appendDoubleLE(std::string& out, double value) {
  appendLittleEndian(out, std::bit_cast<std::uint64_t>(value), 8);
}
inline void appendFloatLE(std::string& out, float value) {
  appendLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
}

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of a write in progress
// before the process ends as the signal's default would end it, and makes a write beyond the
// file size limit fail with EFBIG and a write to a pipe whose reader has gone fail with EPIPE,
// instead of killing the process (SIGXFSZ and SIGPIPE ignored). For the program's main; call
// once.
void installWriteSignalHandling();

}  // namespace meshfill
