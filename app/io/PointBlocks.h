#pragma once
// The bytes of a run of points in the point writers' encodings: little-endian doubles or
// floats (x, y, z of each point; w is not written), or lines of text with each coordinate in
// 17 significant digits (%.17g), which reads back to the same double. Each encoder fills a
// caller's buffer and returns the bytes it wrote, so that OutputFile::writeBlocks can run it on
// many blocks of points at once.

#include "sampling/UniformSampler.h"

#include <maya/MPoint.h>

#include <cstddef>
#include <span>

namespace meshfill::io {

// The points of one block of a writer whose points take at most `pointBytes` each: 2 MiB at
// most, large writes that still leave many blocks for the threads and make the first block
// ready soon (binary doubles: 87381 points; text: 23045, about 1.4 MB of numbers in [-1, 1)).
constexpr std::size_t pointsPerBlock(std::size_t pointBytes) {
  constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
  return pointBytes >= kBlockBytes ? 1 : kBlockBytes / pointBytes;
}

// The most bytes one point takes in each encoding. A %.17g number is at most 24 characters:
// a sign, 17 digits, the point and a three-digit exponent ("-1.2345678901234567e-308").
inline constexpr std::size_t kDoublePointBytes = 24;
inline constexpr std::size_t kFloatPointBytes = 12;
inline constexpr std::size_t kMaxNumberChars = 24;
// The text encoder copies digits in runs of fixed length, which may write this many bytes past
// the end of a number's text (and so past its last line); the room it needs includes them.
inline constexpr std::size_t kTextSlack = 16;
inline constexpr std::size_t kMaxTextPointBytes = 3 * kMaxNumberChars + 3 + kTextSlack;

// Precondition for all: `out` has room for points.size() times the encoding's most bytes.
// x, y, z of each point as little-endian doubles.
std::size_t encodeDoublesLE(std::span<const MPoint> points, char* out);
// x, y, z of each point rounded to float, little-endian.
std::size_t encodeFloatsLE(std::span<const MPoint> points, char* out);
// "x<separator>y<separator>z\n" for each point.
std::size_t encodeTextLines(std::span<const MPoint> points, char separator, char* out);
// The same for the uniform sampler's points, as it hands them out block by block.
std::size_t encodeDoublesLE(std::span<const sampling::UniformPoint> points, char* out);
std::size_t encodeFloatsLE(std::span<const sampling::UniformPoint> points, char* out);
std::size_t encodeTextLines(std::span<const sampling::UniformPoint> points, char separator,
                            char* out);

}  // namespace meshfill::io
