// The point writers' encodings, a block of points at a time.

#include "io/PointBlocks.h"

#include <host/Check.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace meshfill::io {
namespace {

template <typename Bits>
Bits littleEndian(Bits bits) {
  if constexpr (std::endian::native == std::endian::little) {
    return bits;
  } else {
    Bits swapped = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i, bits >>= 8)
      swapped = static_cast<Bits>(swapped << 8 | (bits & 0xFFu));
    return swapped;
  }
}

template <typename Number>
char* put(char* out, Number value) {
  using Bits = std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>;
  const Bits bits = littleEndian(std::bit_cast<Bits>(value));
  std::memcpy(out, &bits, sizeof bits);
  return out + sizeof bits;
}

char* putNumber(char* out, double value) {
  const auto result =
      std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 17);
  MF_CHECK(result.ec == std::errc());
  return result.ptr;
}

}  // namespace

std::size_t encodeDoublesLE(std::span<const MPoint> points, char* out) {
  char* at = out;
  for (const MPoint& p : points) {
    at = put(at, p.x);
    at = put(at, p.y);
    at = put(at, p.z);
  }
  return static_cast<std::size_t>(at - out);
}

std::size_t encodeFloatsLE(std::span<const MPoint> points, char* out) {
  char* at = out;
  for (const MPoint& p : points) {
    at = put(at, static_cast<float>(p.x));
    at = put(at, static_cast<float>(p.y));
    at = put(at, static_cast<float>(p.z));
  }
  return static_cast<std::size_t>(at - out);
}

std::size_t encodeTextLines(std::span<const MPoint> points, char separator, char* out) {
  char* at = out;
  for (const MPoint& p : points) {
    at = putNumber(at, p.x);
    *at++ = separator;
    at = putNumber(at, p.y);
    *at++ = separator;
    at = putNumber(at, p.z);
    *at++ = '\n';
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace meshfill::io
