// The values of the command line's options, parsed from their text (the command line itself is
// parsed in cli/Options.cpp).

#include "Args.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace meshfill {
namespace {

// Plain decimal digits, at most `limit`. No sign, point, exponent or spaces.
bool parseWhole(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  // The largest 64-bit value has 20 digits, so longer text is refused even when it is mostly
  // leading zeros.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits sets the error code, so it is refused rather than wrapped. One
  // that fits but exceeds `limit` has already been stored in `value`, so callers must use `value`
  // only on true.
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value <= limit;
}

}  // namespace

// For example, "2.50k" gives the digits "250", 2 fraction digits and exponent 3, so one zero is
// appended and the count is 2500. `count` is written only on success.
MStatus parseCount(std::string_view text, int& count) {
  // Digits, an optional fraction, then an exponent or a suffix: the value is the digits as a
  // whole number times 10^(exponent - fraction digits), which must come out whole.
  const auto refused = [&] { return countRefused(text); };
  std::size_t at = 0;
  std::string digits;
  int fraction = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') digits += text[at++];
  // At least one digit must stand before the point, so ".5k" is refused. The loop that drops
  // fraction zeros relies on this digit.
  if (digits.empty()) return refused();
  if (at < text.size() && text[at] == '.') {
    ++at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fraction)
      digits += text[at];
    if (fraction == 0) return refused();
  }
  int exponent = 0;
  if (at < text.size()) {
    const char c = text[at++];
    if (c == 'e' || c == 'E') {
      std::uint64_t e = 0;
      // The rest of the text must be the exponent's digits alone, so "1e", "1e-3" and "1e+6" are
      // refused. The cap of 99 keeps the scale small.
      if (!parseWhole(text.substr(at), 99, e)) return refused();
      exponent = static_cast<int>(e);
      at = text.size();
    } else if (c == 'k' || c == 'K') {
      exponent = 3;
    } else if (c == 'M') {
      exponent = 6;
    } else if (c == 'G') {
      exponent = 9;
    } else {
      return refused();
    }
  }
  // Catches anything after a suffix, such as "10kk".
  if (at != text.size()) return refused();
  // Fraction digits beyond the exponent must be zeros; the rest of the exponent multiplies.
  int scale = exponent - fraction;
  // "1.0" has scale -1 and loses its zero to become "1"; "1.5" is refused at its 5. At most the
  // fraction digits are popped, so the digit before the point remains and back() never meets an
  // empty string.
  while (scale < 0) {
    if (digits.back() != '0') return refused();
    digits.pop_back();
    ++scale;
  }
  // Leading zeros go first so that the length below measures the size of the number: "0.0001e4" is
  // reduced from "00001" to "1".
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return refused();  // zero
  digits = digits.substr(first);
  // The largest int has 10 digits, so a longer result is refused before any zeros are appended.
  // "1e10" stops here, while "3e9" has 10 digits and is refused by the limit below.
  if (digits.size() + static_cast<std::size_t>(scale) > 10) return refused();
  digits.append(static_cast<std::size_t>(scale), '0');
  std::uint64_t value = 0;
  if (!parseWhole(digits, static_cast<std::uint64_t>(std::numeric_limits<int>::max()), value))
    return refused();
  count = static_cast<int>(value);
  return MStatus::kSuccess;
}

MStatus parseDensity(std::string_view text, double& density) {
  // Plain decimal notation: digits with an optional fraction and exponent, no sign.
  const std::string copy(text);
  // Stays null when strtod is not called, which makes the end check below refuse empty text and a
  // bad first character.
  char* end = nullptr;
  // strtod itself would skip leading spaces and take a sign, "inf" or "nan"; the test of the first
  // character keeps these out.
  const double value = copy.empty() || !(std::isdigit(static_cast<unsigned char>(copy[0])) ||
                                         copy[0] == '.')
                           ? 0.0
                           : std::strtod(copy.c_str(), &end);
  // strtod must have consumed the whole text. It also reads hexadecimal such as "0x1p3", which
  // passes the first-character test and is refused here by its letters.
  if (end != copy.c_str() + copy.size() || copy.find_first_of("xXpPnN") != std::string::npos)
    return densityRefused(text);
  // Zero, and the infinity strtod returns for "1e999", get this far and are left to checkDensity.
  return checkDensity(value, text, density);
}

MStatus parseSeed(std::string_view text, std::uint32_t& seed) {
  std::uint64_t value = 0;
  // The limit is that of the signed type, so the cast below cannot change the value. A number too
  // large for a seed but within 64 bits goes on to checkSeed.
  if (!parseWhole(text, std::numeric_limits<std::int64_t>::max(), value)) return seedRefused(text);
  return checkSeed(static_cast<std::int64_t>(value), text, seed);
}

namespace {

// A whole number from 1 to `limit` in plain decimal digits; the refusal is `what` followed by
// the range and the text.
MStatus parseOneTo(std::string_view text, int limit, const std::string& what, int& number) {
  std::uint64_t value = 0;
  if (!parseWhole(text, static_cast<std::uint64_t>(limit), value) || value == 0) {
    return MStatus(MStatus::kInvalidParameter, what + " a whole number from 1 to " +
                                                   std::to_string(limit) + ", not '" +
                                                   std::string(text) + "'");
  }
  number = static_cast<int>(value);
  return MStatus::kSuccess;
}

}  // namespace

MStatus parseThreads(std::string_view text, int& threads) {
  std::uint64_t value = 0;
  if (!parseWhole(text, std::numeric_limits<std::int64_t>::max(), value))
    return threadsRefused(text);
  return checkThreads(static_cast<std::int64_t>(value), text, threads);
}

MStatus parseJobs(std::string_view text, int& jobs) {
  // The phrase runs straight into the shared ending: "-j takes the number of meshes to run at
  // once, a whole number from 1 to 1024, not '0'".
  return parseOneTo(text, kMaxJobs, "-j takes the number of meshes to run at once,", jobs);
}

// The pointer refers into `invocation`, so changes made through it land there and it is valid only
// as long as that object.
FillOptions* fillOptions(Invocation& invocation) {
  switch (invocation.command) {
    case Command::Ray: return &invocation.ray;
    case Command::Voxel: return &invocation.voxel;
    case Command::Uniform: return &invocation.uniform;
    case Command::Surface: return &invocation.surface;
    case Command::Occupancy: return &invocation.occupancy;
    // Inside and Distance end here too, as their options are not FillOptions; callers must expect
    // null.
    default: return nullptr;
  }
}

const FillOptions* fillOptions(const Invocation& invocation) {
  // Casting const away is sound because the other overload only takes addresses, and the result is
  // const again.
  return fillOptions(const_cast<Invocation&>(invocation));
}

MStatus parseResolution(std::string_view text, std::array<int, 3>& resolution) {
  std::array<int, 3> parts{};
  std::size_t count = 0;
  bool good = true;
  for (std::size_t start = 0; good;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the length is huge and substr cuts it to the rest of the text. After
    // a trailing comma, as in "64,", the part is empty and parseWhole refuses it.
    const std::string_view part = text.substr(start, comma - start);
    std::uint64_t value = 0;
    // The count is tested first, so a fourth part is refused before it could be stored past the
    // array's end.
    good = count < parts.size() &&
           parseWhole(part, static_cast<std::uint64_t>(kMaxResolution), value) &&
           value >= static_cast<std::uint64_t>(kMinResolution);
    if (good) parts[count++] = static_cast<int>(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Two parts, as in "64,32", are each valid but still refused.
  if (!good || (count != 1 && count != 3)) return resolutionRefused(text);
  resolution = count == 1 ? std::array<int, 3>{parts[0], parts[0], parts[0]} : parts;
  return MStatus::kSuccess;
}

MStatus parsePreviewSize(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  std::uint64_t w = 0, h = 0;
  const auto side = [](std::string_view part, std::uint64_t& value) {
    return parseWhole(part, static_cast<std::uint64_t>(kMaxPreviewSide), value) &&
           value >= static_cast<std::uint64_t>(kMinPreviewSide);
  };
  // The test for a missing 'x' must come first, since npos + 1 would wrap to 0. In "640x480x2" the
  // second side is "480x2", which is refused.
  if (x == std::string_view::npos || !side(text.substr(0, x), w) || !side(text.substr(x + 1), h)) {
    return MStatus(MStatus::kInvalidParameter,
                   "the preview size must be WxH, whole numbers from " +
                       std::to_string(kMinPreviewSide) + " to " +
                       std::to_string(kMaxPreviewSide) + ", not '" + std::string(text) + "'");
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return MStatus::kSuccess;
}

MStatus parseView(std::string_view text, std::array<double, 2>& view) {
  const std::size_t comma = text.find(',');
  double parts[2] = {0.0, 0.0};
  bool good = comma != std::string_view::npos;
  for (int i = 0; good && i < 2; ++i) {
    const std::string_view part = i == 0 ? text.substr(0, comma) : text.substr(comma + 1);
    // from_chars takes a minus sign but no plus sign or leading space. It also accepts "inf" and
    // "nan", hence the isfinite test.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    good = !part.empty() && error == std::errc() && end == part.data() + part.size() &&
           std::isfinite(parts[i]);
  }
  // Only the elevation is bounded; an azimuth of 720 is kept as given.
  if (!good || std::abs(parts[1]) > 89.0) {
    return MStatus(MStatus::kInvalidParameter,
                   "the view must be AZ,EL in degrees, the elevation from -89 to 89, not '" +
                       std::string(text) + "'");
  }
  view = {parts[0], parts[1]};
  return MStatus::kSuccess;
}

}  // namespace meshfill
