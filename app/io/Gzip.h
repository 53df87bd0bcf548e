#pragma once
// Gzip-compressed mesh files (name.stl.gz, name.ply.gz, ...): the file inflated into memory by
// zlib's streaming inflate, one member after another as gzip reads them, so that the readers
// see the bytes the uncompressed file would hold. The format is the extension under ".gz".
//
// What one file may unpack to is capped before it can exhaust memory: a gzip bomb of a few
// kilobytes can declare terabytes. The cap is a quarter of the memory the process has (the
// figure the run's memory check uses, lowered to its address-space limit when one is set),
// since the unpacked bytes, a reader's copy of them and the mesh made from them must all fit
// with room left for the run.

#include <maya/MStatus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meshfill::io {

// Whether the path's name ends in ".gz" (any case).
bool hasGzipSuffix(std::string_view path);
// The path without its ".gz" (which it must have).
std::string_view withoutGzipSuffix(std::string_view path);

// Whether `bytes` start with the gzip magic (1f 8b).
bool looksLikeGzip(std::string_view bytes);

// When the unpacked size is not known from memory figures: 4 GiB.
inline constexpr std::uint64_t kDefaultGzipCap = 4ull << 30;

// The cap on what one file may unpack to: a quarter of the smaller of `available` and
// `addressSpace` (either may be unknown), or kDefaultGzipCap when both are.
std::uint64_t gzipCap(std::optional<std::uint64_t> available,
                      std::optional<std::uint64_t> addressSpace);
// The cap for this process: gzipCap of availableMemoryBytes() and RLIMIT_AS.
std::uint64_t processGzipCap();

// Inflates the whole gzip file at `path` into `bytes` (replacing them). Members that follow
// each other are read as one stream; zero bytes after the last member (padding) are read past.
// Fails, leaving `bytes` empty, with a message that does not name the file: not gzip (no
// magic), unpacks to more than `cap` bytes (the cap named), corrupt (zlib's reason and the
// compressed byte), cut short, other bytes after the data, or a read error.
MStatus inflateGzipFile(const std::string& path, std::uint64_t cap, std::string& bytes);

// The same on bytes held in memory.
MStatus inflateGzip(std::string_view compressed, std::uint64_t cap, std::string& bytes);

}  // namespace meshfill::io
