// The point writers' encodings, a block of points at a time. The text's numbers are printed
// as %.17g by exact integer arithmetic where a double's 17 digits fit in 128 bits (all values
// from 10^-15 to 10^17 in magnitude), and by std::to_chars elsewhere.

#include "io/PointBlocks.h"

#include <common/Check.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace meshfill::io {
namespace {

__extension__ typedef unsigned __int128 U128;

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

// %.17g, as std::to_chars(..., general, 17) writes it, for any double.
char* putNumberSlowly(char* out, double value) {
  const auto result =
      std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 17);
  MF_CHECK(result.ec == std::errc());
  return result.ptr;
}

// 5^p for p <= 32 (5^32 < 2^75, so that m * 5^p < 2^128 for any m < 2^53).
constexpr std::array<U128, 33> kPowersOfFive = [] {
  std::array<U128, 33> powers{};
  powers[0] = 1;
  for (std::size_t p = 1; p < powers.size(); ++p) powers[p] = powers[p - 1] * 5;
  return powers;
}();

constexpr std::uint64_t kTenTo16 = 10'000'000'000'000'000u;
constexpr std::uint64_t kTenTo17 = 100'000'000'000'000'000u;

// The 17 significant digits of a magnitude = m * 2^q, 2^52 <= m < 2^53, and its decimal
// exponent X: digits = round(magnitude * 10^(16 - X)) in [10^16, 10^17), rounded half to even
// as to_chars rounds, computed exactly: with p = 16 - X, magnitude * 10^p = m * 5^p * 2^(q + p),
// and m * 5^p fits in 128 bits for 0 <= p <= 32, so the shift's remainder decides the
// rounding. False for zero, a subnormal, infinity or NaN, and where X is outside [-16, 16],
// which those p do not reach.
bool seventeenDigits(double magnitude, std::uint64_t& digits, int& x) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  if (biased == 0 || biased == 0x7FF) return false;  // zero, subnormal, infinite or NaN
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
  const int q = biased - 1075;
  // floor(floor(log2 magnitude) * log10(2)): X or X - 1, which the loop finds out.
  x = ((biased - 1023) * 315653) >> 20;
  if (x < -17 || x > 16) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int p = 16 - x;
    if (p < 0 || p > 32) return false;
    // 5^p < 2^64 up to p = 27, the magnitudes of most points: one 64-bit multiplication.
    const U128 five = kPowersOfFive[static_cast<std::size_t>(p)];
    const U128 product =
        p <= 27 ? U128{m} * static_cast<std::uint64_t>(five) : U128{m} * five;
    const int shift = q + p;  // |value| * 10^p = product * 2^shift
    U128 whole = 0;
    bool up = false;
    if (shift >= 0) {
      if (shift > 8) return false;  // cannot happen for X within range; kept for safety
      whole = product << shift;
    } else {
      const int drop = -shift;
      if (drop > 120) return false;
      whole = product >> drop;
      const U128 rest = product - (whole << drop);
      const U128 half = U128{1} << (drop - 1);
      // Without branches: which way a number rounds is as good as random.
      up = (rest > half) | ((rest == half) & ((whole & 1) != 0));
    }
    if (whole >= kTenTo17) {
      ++x;
      continue;
    }
    if (whole < kTenTo16) {
      --x;
      continue;
    }
    digits = static_cast<std::uint64_t>(whole) + (up ? 1 : 0);
    if (digits == kTenTo17) {  // rounded up to the next power of ten
      digits = kTenTo16;
      ++x;
    }
    return true;
  }
  return false;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 4 digits of n < 10^4, and the 8 of n < 10^8.
void writeFourDigits(std::uint32_t n, char* out) {
  std::memcpy(out, kDigitPairs + 2 * (n / 100), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (n % 100), 2);
}
void writeEightDigits(std::uint32_t n, char* out) {
  writeFourDigits(n / 10000, out);
  writeFourDigits(n % 10000, out + 4);
}

// The 17 digits of 10^16 <= n < 10^17, most significant first, in three runs that do not
// wait on each other.
void writeDigits(std::uint64_t n, char* digits) {
  const auto high = static_cast<std::uint32_t>(n / 100'000'000);  // 9 digits
  const auto low = static_cast<std::uint32_t>(n % 100'000'000);
  digits[0] = static_cast<char>('0' + high / 100'000'000);
  writeEightDigits(high % 100'000'000, digits + 1);
  writeEightDigits(low, digits + 9);
}

// %.17g: 17 significant digits, trailing zeros dropped, fixed for exponents -4 to 16 and in
// exponent form (at least two exponent digits) otherwise; the digits by seventeenDigits where
// it reaches, else by to_chars.
char* putNumber(char* out, double value) {
  std::uint64_t n = 0;
  int x = 0;
  if (!seventeenDigits(std::fabs(value), n, x)) return putNumberSlowly(out, value);

  // The digits are copied in runs of fixed length, which may reach up to kTextSlack bytes past
  // the number's text; the next number, or the room the caller gives, takes them.
  char digits[17 + 16];  // and room for a fixed-length copy from any of the 17
  writeDigits(n, digits);
  std::memset(digits + 17, '0', 16);
  int significant = 17;
  while (digits[significant - 1] == '0') --significant;
  if (std::signbit(value)) *out++ = '-';
  if (x >= 0 && x < 17) {  // ddd.ddd, or ddd
    std::memcpy(out, digits, 17);
    if (significant <= x + 1) return out + x + 1;
    out[x + 1] = '.';
    std::memcpy(out + x + 2, digits + x + 1, 16);
    return out + significant + 1;
  }
  if (x < 0 && x >= -4) {  // 0.000ddd
    std::memcpy(out, "0.000", 5);
    std::memcpy(out + 1 - x, digits, 17);
    return out + 1 - x + significant;
  }
  std::memcpy(out + 1, digits, 17);  // d.ddde-XX: digit i > 0 at i + 1
  out[0] = digits[0];
  out[1] = '.';
  out += significant > 1 ? significant + 1 : 1;
  const int magnitude = x < 0 ? -x : x;  // 5 to 16 here
  out[0] = 'e';
  out[1] = x < 0 ? '-' : '+';
  out[2] = static_cast<char>('0' + magnitude / 10);
  out[3] = static_cast<char>('0' + magnitude % 10);
  return out + 4;
}

// The encoders over any point with x, y and z.
template <typename Point>
std::size_t doublesLE(std::span<const Point> points, char* out) {
  char* at = out;
  for (const Point& p : points) {
    at = put(at, p.x);
    at = put(at, p.y);
    at = put(at, p.z);
  }
  return static_cast<std::size_t>(at - out);
}

template <typename Point>
std::size_t floatsLE(std::span<const Point> points, char* out) {
  char* at = out;
  for (const Point& p : points) {
    at = put(at, static_cast<float>(p.x));
    at = put(at, static_cast<float>(p.y));
    at = put(at, static_cast<float>(p.z));
  }
  return static_cast<std::size_t>(at - out);
}

template <typename Point>
std::size_t textLines(std::span<const Point> points, char separator, char* out) {
  char* at = out;
  for (const Point& p : points) {
    at = putNumber(at, p.x);
    *at++ = separator;
    at = putNumber(at, p.y);
    *at++ = separator;
    at = putNumber(at, p.z);
    *at++ = '\n';
  }
  return static_cast<std::size_t>(at - out);
}

}  // namespace

std::size_t encodeDoublesLE(std::span<const MPoint> points, char* out) {
  return doublesLE(points, out);
}
std::size_t encodeFloatsLE(std::span<const MPoint> points, char* out) {
  return floatsLE(points, out);
}
std::size_t encodeTextLines(std::span<const MPoint> points, char separator, char* out) {
  return textLines(points, separator, out);
}

std::size_t encodeDoublesLE(std::span<const sampling::UniformPoint> points, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    // Three doubles and nothing else: the points' own bytes.
    static_assert(sizeof(sampling::UniformPoint) == 3 * sizeof(double));
    std::memcpy(out, points.data(), points.size_bytes());
    return points.size_bytes();
  } else {
    return doublesLE(points, out);
  }
}
std::size_t encodeFloatsLE(std::span<const sampling::UniformPoint> points, char* out) {
  return floatsLE(points, out);
}
std::size_t encodeTextLines(std::span<const sampling::UniformPoint> points, char separator,
                            char* out) {
  return textLines(points, separator, out);
}

}  // namespace meshfill::io
