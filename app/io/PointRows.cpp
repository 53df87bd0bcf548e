// Points with normals as PLY, .xyz, .csv or .npy (io/PointRows.h).

#include "io/PointRows.h"

#include "io/Npy.h"
#include "io/OutputFile.h"

#include <common/Check.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace meshfill::io {
namespace {

// Writes rows of six doubles to one file. The format fixes the header, the separator and the most
// bytes a row may take; writeBlocks then has a lambda encode ranges of rows into the buffers it
// supplies. The header goes into the file's buffer before any block, and commit gives the final
// status. The lambda only reads the state it shares, so one block's encoding does not depend on
// another's.
constexpr std::size_t kColumns = 6;
constexpr const char* kNames[kColumns] = {"x", "y", "z", "nx", "ny", "nz"};

std::string plyHeader(std::size_t count, bool binary) {
  std::string header = std::string("ply\nformat ") +
                       (binary ? "binary_little_endian" : "ascii") + " 1.0\nelement vertex " +
                       std::to_string(count) + "\n";
  for (const char* name : kNames) header += std::string("property double ") + name + "\n";
  return header + "end_header\n";
}

// One row as text, its numbers separated by `separator`.
std::size_t encodeText(std::span<const double> row, char separator, char* out) {
  std::string text;
  for (std::size_t k = 0; k < kColumns; ++k) {
    if (k) text += separator;
    appendNumber(text, row[k]);
  }
  text += '\n';
  std::copy(text.begin(), text.end(), out);
  return text.size();
}

// Shifts the lowest byte out first, so the file's order does not depend on the host: 0x3F800000 in
// 4 bytes becomes 00 00 80 3F. Returns the position after the last byte.
char* putLittleEndian(std::uint64_t bits, int bytes, char* at) {
  for (int k = 0; k < bytes; ++k) *at++ = static_cast<char>((bits >> (8 * k)) & 0xFF);
  return at;
}

}  // namespace

MStatus writePointNormalRows(const std::string& path, std::span<const double> rows,
                             PointFormat format, PointType type) {
  MF_CHECK_EQ(rows.size() % kColumns, std::size_t{0});
  const std::size_t count = rows.size() / kColumns;
  OutputFile file;
  if (MStatus status = file.open(path); !status) return status;
  // The type counts for .npy alone: the PLY header declares doubles, so its rows stay 8 bytes a
  // number.
  const bool narrow = format == PointFormat::Npy && type == PointType::kFloat32;
  std::size_t rowBytes = kColumns * 8;
  char separator = ' ';
  switch (format) {
    case PointFormat::BinaryPly: file.buffer() += plyHeader(count, true); break;
    case PointFormat::AsciiPly: file.buffer() += plyHeader(count, false); break;
    case PointFormat::Xyz: break;
    case PointFormat::Csv: file.buffer() += "x,y,z,nx,ny,nz\n"; separator = ','; break;
    case PointFormat::Npy: {
      const std::size_t shape[] = {count, kColumns};
      file.buffer() += npyArrayHeader(narrow ? "<f4" : "<f8", shape);
      if (narrow) rowBytes = kColumns * 4;
      break;
    }
  }
  const bool text = format == PointFormat::AsciiPly || format == PointFormat::Xyz ||
                    format == PointFormat::Csv;
  // 17 digits, a sign, a point and an exponent, and the separator.
  if (text) rowBytes = kColumns * 26;
  // About 1 MiB a block: 21845 rows of doubles, 43690 of floats or 6721 of text.
  const OutputFile::BlockPlan plan{count, std::max<std::size_t>(1, (std::size_t{1} << 20) / rowBytes),
                                   rowBytes};
  file.writeBlocks(plan, [&](std::size_t first, std::size_t n, char* out) {
    char* at = out;
    for (std::size_t i = first; i < first + n; ++i) {
      const std::span<const double> row = rows.subspan(i * kColumns, kColumns);
      if (text) {
        at += encodeText(row, separator, at);
      } else {
        for (double value : row) {
          if (narrow) at = putLittleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4, at);
          else at = putLittleEndian(std::bit_cast<std::uint64_t>(value), 8, at);
        }
      }
    }
    // Text rows are usually shorter than rowBytes, so the block reports what it really used.
    return static_cast<std::size_t>(at - out);
  });
  return file.commit();
}

}  // namespace meshfill::io
