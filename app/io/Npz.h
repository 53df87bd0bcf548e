#pragma once
// NumPy's .npz archive: a zip file whose members are .npy arrays ("points.npy", ...), as
// numpy.savez (stored) and numpy.savez_compressed (deflated) write it, read by numpy.load.
//
// Each member is a local header, the array's bytes (an .npy header, io/Npy.h, then the data)
// and, after the last member, the central directory and its end record. A member of 4 GiB or
// more, or one that starts past 4 GiB, gets the zip64 extra field, and the archive the zip64
// end records (APPNOTE 4.5.3, 4.3.14): the 32-bit fields then hold 0xFFFFFFFF and the real
// values sit in the extra field. Deflated members are raw deflate streams (zlib, no header),
// each compressed whole in memory before it is written, so its sizes go in its local header.

#include <maya/MStatus.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace meshfill::io {

// One array of an archive: its key (the member is KEY.npy), its NumPy type ("<f4", "|u1"),
// its shape (empty: a scalar) and its bytes in C order, which the caller keeps alive.
struct NpzArray {
  std::string key;
  std::string descr;
  std::vector<std::size_t> shape;
  std::span<const std::byte> bytes;
};

enum class NpzCompression { kStored, kDeflated };

struct NpzOptions {
  NpzCompression compression = NpzCompression::kStored;
  // Sizes and offsets from which the zip64 fields are used; below 2^32 - 1 only for tests.
  std::uint64_t zip64From = 0xFFFFFFFFu;
};

// Writes the arrays, in order, as one archive at `path` (through OutputFile). Precondition:
// each array's bytes hold the product of its shape times its item size; keys are distinct.
MStatus writeNpz(const std::string& path, std::span<const NpzArray> arrays,
                 const NpzOptions& options = {});

// The bytes of a span of trivially copyable values.
template <typename T>
std::span<const std::byte> bytesOf(std::span<const T> values) {
  return std::as_bytes(values);
}

}  // namespace meshfill::io
