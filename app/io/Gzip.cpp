// Gzip inflate through zlib's streaming interface (inflate with a gzip-only window,
// 16 + MAX_WBITS), reset at each member's end as gzip(1) reads concatenated members.

#include "io/Gzip.h"

#include "Memory.h"

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace meshfill::io {
namespace {

// Unpacks gzip data from a file or from memory into one string, giving up once the output passes a
// cap the caller supplies. Both entry points wrap their source in a `next` callback that hands out
// compressed chunks and ends with an empty view. inflateFrom looks for the magic in the first
// bytes, then lets an Inflater pull chunks until the source is dry. The cap is worked out
// separately, by gzipCap from memory figures, and has to be passed in.
constexpr std::size_t kChunk = 256 * 1024;

MStatus gzipError(const std::string& reason) { return MStatus(MStatus::kFailure, reason); }

// Feeds the compressed bytes that `next` hands out (an empty view at the end) through one
// inflate stream into `bytes`.
class Inflater {
public:
  explicit Inflater(std::uint64_t cap) : cap_(cap) {}
  ~Inflater() {
    if (open_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would then call inflateEnd on
  // it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The outer loop fetches chunks and decides what may follow a finished member; the inner loop
  // inflates the current chunk. Output from all members gathers in `bytes`, so the cap covers
  // their sum. Meant for one call per object, since it sets up stream_ afresh.
  MStatus run(const std::function<MStatus(std::string_view&)>& next, std::string& bytes) {
    bytes.clear();
    stream_ = z_stream{};
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
      return gzipError("zlib cannot start inflating");
    open_ = true;
    std::string_view input;
    bool inMember = true;   // inside a member (false: between members, after a Z_STREAM_END)
    bool padding = false;   // zero bytes seen after the last member
    std::uint64_t consumed = 0;  // compressed bytes before `input`
    for (;;) {
      if (input.empty()) {
        if (MStatus status = next(input); !status) return status;
        // The end of the source is not yet success: inMember decides that after the loop.
        if (input.empty()) break;
      }
      if (!inMember) {
        // What follows a member: another member, or zero padding to the end.
        if (padding || input.front() == '\0') {
          // Once padding has begun, later chunks must be all zeros too. A member of 100 bytes
          // followed by three zeros and an `x` is reported at byte 103.
          const auto nonZero = input.find_first_not_of('\0');
          if (nonZero != std::string_view::npos) {
            return gzipError("bytes after the gzip data at byte " +
                             std::to_string(consumed + nonZero) + " are not gzip");
          }
          padding = true;
          consumed += input.size();
          input = {};
          continue;
        }
        // Only the first magic byte is tested, because the second may lie in the next chunk;
        // inflate itself rejects a wrong one as a bad header.
        if (static_cast<unsigned char>(input.front()) != 0x1f) {
          return gzipError("bytes after the gzip data at byte " + std::to_string(consumed) +
                           " are not gzip");
        }
        // The reset keeps the gzip-only window setting and leaves `bytes` alone, so the next
        // member's output is appended.
        if (inflateReset(&stream_) != Z_OK) return gzipError("zlib cannot restart inflating");
        inMember = true;
      }
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
      stream_.avail_in = static_cast<uInt>(input.size());
      // Running out of input while output is still pending loses nothing: a member's trailer
      // follows its data, so more input has to come before it can end.
      while (stream_.avail_in > 0) {
        const std::size_t before = bytes.size();
        const std::uint64_t room = cap_ - std::min<std::uint64_t>(cap_, before);
        // One byte past the cap tells a file of exactly the cap from a larger one.
        const std::size_t grow =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, room + 1));
        // With a cap of 10 and nothing unpacked yet, grow is 11: a file of 10 bytes leaves one
        // byte unused and passes, while one of 11 fills it and is refused. next_out must be set
        // after this resize, which may move the string's storage.
        bytes.resize(before + grow);
        stream_.next_out = reinterpret_cast<Bytef*>(bytes.data() + before);
        stream_.avail_out = static_cast<uInt>(grow);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        // Trims to what inflate really wrote, so that bytes.size() is the true unpacked size for
        // the cap check and the next round.
        bytes.resize(before + grow - stream_.avail_out);
        const std::uint64_t at = consumed + (input.size() - stream_.avail_in);
        // Tested before the result code, or a member that ends in the same call that crosses the
        // cap would be accepted.
        if (bytes.size() > cap_) {
          return gzipError("it unpacks to more than " + std::to_string(cap_) + " bytes (" +
                           formatGiB(cap_) + ", the cap on a gzipped mesh) from its first " +
                           std::to_string(at) + " compressed bytes; nothing read");
        }
        if (result == Z_STREAM_END) {
          inMember = false;
          break;
        }
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR) {
          return gzipError("corrupt gzip data near compressed byte " + std::to_string(at) +
                           ": " + (stream_.msg ? stream_.msg : "invalid data"));
        }
        if (result == Z_MEM_ERROR) return gzipError("zlib ran out of memory");
        // Z_BUF_ERROR only means that no progress was possible this time; the next round brings
        // fresh output space or the next chunk.
        if (result != Z_OK && result != Z_BUF_ERROR)
          return gzipError("zlib failed (" + std::to_string(result) + ")");
      }
      // After a member's end the unread rest stays in `input`. If a member ends at byte 1000 of a
      // 262144-byte chunk, the other 261144 bytes go back through the between-members check.
      const std::size_t used = input.size() - stream_.avail_in;
      consumed += used;
      input.remove_prefix(used);
    }
    if (inMember) {
      return gzipError("the gzip data is cut short after " + std::to_string(consumed) +
                       " compressed bytes (" + std::to_string(bytes.size()) + " unpacked)");
    }
    return MStatus::kSuccess;
  }

private:
  std::uint64_t cap_;
  z_stream stream_{};
  // Set only after inflateInit2 succeeds, so the destructor never ends a stream that was not
  // started.
  bool open_ = false;
};

// `head` is only inspected, not consumed: the first call of `next` must hand out those same bytes
// again.
MStatus inflateFrom(std::string_view head, const std::function<MStatus(std::string_view&)>& next,
                    std::uint64_t cap, std::string& bytes) {
  if (!looksLikeGzip(head)) {
    bytes.clear();
    return gzipError("named .gz but not gzip data (no 1f 8b at its start)");
  }
  Inflater inflater(cap);
  MStatus status = inflater.run(next, bytes);
  // Swapping with an empty string gives back the storage, which clear() would usually keep and
  // which may be very large by now.
  if (!status) std::string().swap(bytes);
  return status;
}

}  // namespace

bool hasGzipSuffix(std::string_view path) {
  if (path.size() < 3) return false;
  const std::string_view tail = path.substr(path.size() - 3);
  return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') && (tail[2] == 'z' || tail[2] == 'Z');
}

std::string_view withoutGzipSuffix(std::string_view path) {
  return path.substr(0, path.size() - 3);
}

bool looksLikeGzip(std::string_view bytes) {
  // The casts matter where char is signed: 0x8b would otherwise compare as a negative number.
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::uint64_t gzipCap(std::optional<std::uint64_t> available,
                      std::optional<std::uint64_t> addressSpace) {
  if (!available && !addressSpace) return kDefaultGzipCap;
  // An unknown figure counts as the largest value, so the known one wins. With 16 GiB available
  // and an 8 GiB address-space limit the cap is 2 GiB.
  const std::uint64_t memory =
      std::min(available.value_or(UINT64_MAX), addressSpace.value_or(UINT64_MAX));
  return memory / 4;
}

std::uint64_t processGzipCap() {
  std::optional<std::uint64_t> addressSpace;
  rlimit limit{};
  // A failed query or an unlimited setting leaves addressSpace unknown rather than zero.
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    addressSpace = static_cast<std::uint64_t>(limit.rlim_cur);
  return gzipCap(availableMemoryBytes(), addressSpace);
}

MStatus inflateGzipFile(const std::string& path, std::uint64_t cap, std::string& bytes) {
  bytes.clear();
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                              &std::fclose);
  if (!file) return gzipError(std::strerror(errno));
  std::string buffer(kChunk, '\0');
  std::size_t length = std::fread(buffer.data(), 1, buffer.size(), file.get());
  if (std::ferror(file.get())) return gzipError(std::strerror(errno));
  bool first = true;
  // The first call hands out the chunk already read for the magic check. Later calls overwrite the
  // same buffer, which is fine because run asks again only when its view is used up. At the end of
  // the file fread returns 0, giving the empty view that stops the loop.
  auto next = [&](std::string_view& chunk) -> MStatus {
    if (!first) {
      length = std::fread(buffer.data(), 1, buffer.size(), file.get());
      if (std::ferror(file.get())) return gzipError(std::strerror(errno));
    }
    first = false;
    chunk = std::string_view(buffer.data(), length);
    return MStatus::kSuccess;
  };
  return inflateFrom(std::string_view(buffer.data(), length), next, cap, bytes);
}

MStatus inflateGzip(std::string_view compressed, std::uint64_t cap, std::string& bytes) {
  bool given = false;
  auto next = [&](std::string_view& chunk) -> MStatus {
    chunk = given ? std::string_view() : compressed;
    given = true;
    return MStatus::kSuccess;
  };
  return inflateFrom(compressed, next, cap, bytes);
}

}  // namespace meshfill::io
