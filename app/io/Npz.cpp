// NumPy .npz archives: zip files of .npy members (io/Npz.h), stored or deflated, zip64 where
// a size or an offset needs it.

#include "io/Npz.h"

#include "io/Npy.h"

#include "io/OutputFile.h"

#include <common/Check.h>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace meshfill::io {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kVersionPlain = 20;  // deflate
constexpr std::uint16_t kVersionZip64 = 45;
// 1980-01-01 00:00, the earliest a zip time can say: the same bytes from every run.
constexpr std::uint16_t kDosTime = 0, kDosDate = (1 << 5) | 1;
constexpr std::uint32_t kFull32 = 0xFFFFFFFFu;
// zlib takes its lengths as 32-bit numbers: big arrays go in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

void put(std::string& out, std::uint64_t value, int bytes) { appendLittleEndian(out, value, bytes); }

// What the central directory repeats of a member.
struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0, compressedSize = 0, offset = 0;
};

std::uint32_t crcOf(std::uint32_t crc, std::span<const std::byte> bytes) {
  // zlib takes a null buffer as the request for the initial value.
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The raw deflate stream of the member's two parts; false when zlib fails (out of memory).
bool deflateMember(std::span<const std::byte> header, std::span<const std::byte> data,
                   std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.clear();
  const std::span<const std::byte> parts[] = {header, data};
  int result = Z_OK;
  for (std::size_t part = 0; part < 2 && result != Z_STREAM_ERROR; ++part) {
    std::span<const std::byte> rest = parts[part];
    do {
      const std::size_t take = std::min(rest.size(), kPiece);
      stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(rest.data()));
      stream.avail_in = static_cast<uInt>(take);
      rest = rest.subspan(take);
      const int flush = part == 1 && rest.empty() ? Z_FINISH : Z_NO_FLUSH;
      do {
        const std::size_t used = out.size();
        out.resize(used + (std::size_t{1} << 20));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = 1u << 20;
        result = deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
      } while (stream.avail_out == 0 && result != Z_STREAM_ERROR);
    } while (!rest.empty() && result != Z_STREAM_ERROR);
  }
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// A member's local header, with the zip64 field (both sizes) when either needs it.
std::string localHeader(const Member& member, std::uint64_t zip64From) {
  const bool zip64 = member.size >= zip64From || member.compressedSize >= zip64From;
  std::string out;
  put(out, kLocalSignature, 4);
  put(out, zip64 ? kVersionZip64 : kVersionPlain, 2);
  put(out, 0, 2);  // flags
  put(out, member.method, 2);
  put(out, kDosTime, 2);
  put(out, kDosDate, 2);
  put(out, member.crc, 4);
  put(out, zip64 ? kFull32 : member.compressedSize, 4);
  put(out, zip64 ? kFull32 : member.size, 4);
  put(out, member.name.size(), 2);
  put(out, zip64 ? 20 : 0, 2);
  out += member.name;
  if (zip64) {
    put(out, kZip64ExtraId, 2);
    put(out, 16, 2);
    put(out, member.size, 8);
    put(out, member.compressedSize, 8);
  }
  return out;
}

// A member's central directory entry: the zip64 field holds those of its sizes and offset
// that do not fit, in that order.
std::string centralEntry(const Member& member, std::uint64_t zip64From) {
  std::string extra;
  const auto field = [&](std::uint64_t value) -> std::uint64_t {
    if (value < zip64From) return value;
    put(extra, value, 8);
    return kFull32;
  };
  const std::uint64_t size = field(member.size);
  const std::uint64_t compressed = field(member.compressedSize);
  const std::uint64_t offset = field(member.offset);
  const bool zip64 = !extra.empty();
  std::string out;
  put(out, kCentralSignature, 4);
  put(out, (3u << 8) | kVersionZip64, 2);  // made by: Unix
  put(out, zip64 ? kVersionZip64 : kVersionPlain, 2);
  put(out, 0, 2);
  put(out, member.method, 2);
  put(out, kDosTime, 2);
  put(out, kDosDate, 2);
  put(out, member.crc, 4);
  put(out, compressed, 4);
  put(out, size, 4);
  put(out, member.name.size(), 2);
  put(out, zip64 ? 4 + extra.size() : 0, 2);
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, std::uint64_t{0100644} << 16, 4);  // a regular file, rw-r--r--
  put(out, offset, 4);
  out += member.name;
  if (zip64) {
    put(out, kZip64ExtraId, 2);
    put(out, extra.size(), 2);
    out += extra;
  }
  return out;
}

// The end records: the zip64 record and its locator first when a count, size or offset
// needs them (the classic record then holds its all-ones values).
std::string endRecords(std::size_t entries, std::uint64_t directorySize,
                       std::uint64_t directoryOffset, bool zip64) {
  std::string out;
  if (zip64) {
    const std::uint64_t recordOffset = directoryOffset + directorySize;
    put(out, kZip64EndSignature, 4);
    put(out, 44, 8);
    put(out, (3u << 8) | kVersionZip64, 2);
    put(out, kVersionZip64, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, entries, 8);
    put(out, entries, 8);
    put(out, directorySize, 8);
    put(out, directoryOffset, 8);
    put(out, kZip64LocatorSignature, 4);
    put(out, 0, 4);
    put(out, recordOffset, 8);
    put(out, 1, 4);
  }
  put(out, kEndSignature, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, zip64 ? 0xFFFF : entries, 2);
  put(out, zip64 ? 0xFFFF : entries, 2);
  put(out, zip64 ? kFull32 : directorySize, 4);
  put(out, zip64 ? kFull32 : directoryOffset, 4);
  put(out, 0, 2);
  return out;
}

// Appends `bytes` to the file through its buffer, a piece at a time.
void append(OutputFile& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const std::size_t take = std::min<std::size_t>(bytes.size(), std::size_t{1} << 20);
    file.buffer().append(reinterpret_cast<const char*>(bytes.data()), take);
    file.maybeFlush();
    bytes = bytes.subspan(take);
  }
}

std::span<const std::byte> bytesOfText(const std::string& text) {
  return std::as_bytes(std::span<const char>(text));
}

}  // namespace

MStatus writeNpz(const std::string& path, std::span<const NpzArray> arrays,
                 const NpzOptions& options) {
  OutputFile file;
  if (MStatus status = file.open(path); !status) return status;
  std::vector<Member> members;
  std::uint64_t offset = 0;
  bool zip64 = false;
  std::string deflated;
  for (const NpzArray& array : arrays) {
    const std::string header = npyArrayHeader(array.descr, array.shape);
    Member member;
    member.name = array.key + ".npy";
    member.offset = offset;
    member.size = header.size() + array.bytes.size();
    member.crc = crcOf(crcOf(0, bytesOfText(header)), array.bytes);
    const bool deflate = options.compression == NpzCompression::kDeflated;
    if (deflate && !deflateMember(bytesOfText(header), array.bytes, deflated))
      return MStatus(MStatus::kFailure, "cannot compress '" + member.name + "' for '" + path + "'");
    member.method = deflate ? 8 : 0;
    member.compressedSize = deflate ? deflated.size() : member.size;
    const std::string local = localHeader(member, options.zip64From);
    zip64 = zip64 || member.size >= options.zip64From ||
            member.compressedSize >= options.zip64From || member.offset >= options.zip64From;
    append(file, bytesOfText(local));
    if (deflate) {
      append(file, bytesOfText(deflated));
    } else {
      append(file, bytesOfText(header));
      append(file, array.bytes);
    }
    offset += local.size() + member.compressedSize;
    members.push_back(std::move(member));
  }
  std::string directory;
  for (const Member& member : members) directory += centralEntry(member, options.zip64From);
  zip64 = zip64 || members.size() >= 0xFFFF || directory.size() >= options.zip64From ||
          offset >= options.zip64From;
  append(file, bytesOfText(directory));
  append(file, bytesOfText(endRecords(members.size(), directory.size(), offset, zip64)));
  return file.commit();
}

}  // namespace meshfill::io
