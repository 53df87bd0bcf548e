// The point writers' bytes: each format and number type over one fixed array of points, pinned
// by their digests (taken from the writers as they were before they encoded in blocks), and at
// the counts around the writers' block size, against an encoder of a point at a time written
// here with snprintf and shifts, which shares no code with the writers.

#include "AppTestFiles.h"
#include "Sha256.h"
#include "Writers.h"
#include "io/OutputFile.h"
#include "io/PointBlocks.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using meshfill::PointFormat;
using meshfill::PointType;

// `count` points (100,003 for the digests): first the doubles that print in unusual forms
// (signed zero, subnormals, the extremes, the edges of %.17g's switch between fixed and
// exponent forms, infinities and NaNs), then a fixed sequence of points of a fill's kind (in
// [-1, 1)), of whole numbers and of any bit pattern at all, so that every block of the writers
// holds points of each kind.
std::vector<MPoint> fixedPoints(std::size_t count = 100003) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (The order is part of the digests below.)
  const double specials[] = {
      0.0, -0.0, 1.0, -1.0, 0.1,                     // plain
      1e-310, 5e-324, DBL_MAX, -DBL_MIN,             // the extremes
      1e16, 1e17, -9.999999999999998e16,             // fixed or exponent form
      1e-4, 9.9999e-5, 123456789012345678.0,         // the same, and 18 digits
      inf, -inf, nan, -nan, 0.5, 2.0 / 3.0,
  };
  std::vector<MPoint> points;
  constexpr std::size_t kSpecials = std::size(specials);
  for (std::size_t i = 0; i < kSpecials; ++i)
    points.emplace_back(specials[i], specials[(i + 7) % kSpecials],
                        specials[(i + 13) % kSpecials]);

  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  const auto coordinate = [&](std::size_t kind) {
    const std::uint64_t bits = next();
    switch (kind) {
      case 0: return static_cast<double>(bits >> 11) * 0x1p-52 - 1.0;  // as a fill makes them
      case 1: return static_cast<double>(static_cast<std::int64_t>(bits) >> 40);  // whole
      default: return std::bit_cast<double>(bits);                              // anything
    }
  };
  points.resize(std::min(points.size(), count));
  while (points.size() < count) {
    const std::size_t kind = points.size() % 7 == 0 ? 2 : points.size() % 5 == 0 ? 1 : 0;
    // Drawn z, y, x in turn, each in a statement of its own (the order of a call's arguments
    // is the compiler's: the digests were pinned with z drawn first).
    const double z = coordinate(kind);
    const double y = coordinate(kind);
    const double x = coordinate(kind);
    points.emplace_back(x, y, z, static_cast<double>(points.size()));  // w is not written
  }
  return points;
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  std::string text;
  for (std::uint8_t byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

struct DigestCase {
  const char* name;
  const char* fileName;
  PointFormat format;
  PointType type;
  const char* comment;
  const char* sha256;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class FixedPointsDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FixedPointsDigest, MatchesTheDigestPinnedEarlier) {
  static const std::vector<MPoint> points = fixedPoints();
  const DigestCase& c = GetParam();
  apptest::TempDir dir;
  const std::string path = dir / c.fileName;
  const MStatus status = meshfill::writePoints(path, points, c.format, c.comment, c.type);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(hex(meshfill::sha256(apptest::readFile(path))), c.sha256);
}

const char* const kComment = "voxel list: a comment line";

INSTANTIATE_TEST_SUITE_P(
    Formats, FixedPointsDigest,
    ::testing::Values(
        DigestCase{"BinaryPly", "p.ply", PointFormat::BinaryPly, PointType::kFloat64, "",
                   "99d2f12f50802bf70de41504fbcbcd479a9ebfae7d6698060b850a21ae71f80f"},
        DigestCase{"BinaryPlyWithComment", "p.ply", PointFormat::BinaryPly, PointType::kFloat64,
                   kComment,
                   "9456365251d55eb1ae93414ec5386494155ffaa535de9678cd74d9bf984a86ad"},
        DigestCase{"AsciiPly", "p.ply", PointFormat::AsciiPly, PointType::kFloat64, "",
                   "5ad59c4a208d37303f2abe235ba61dd95757d869d3b43f25f9b734bc5020e5ee"},
        DigestCase{"AsciiPlyWithComment", "p.ply", PointFormat::AsciiPly, PointType::kFloat64,
                   kComment,
                   "7417c17cb9a7d6f53d3f3c458c10253f3628b274812ef52f5a035667321d14f9"},
        DigestCase{"Xyz", "p.xyz", PointFormat::Xyz, PointType::kFloat64, "",
                   "dc7ddbae18f1da2722bdf185ba2f86a89c34a07a53c88f0714b5b3785a969ee6"},
        DigestCase{"Csv", "p.csv", PointFormat::Csv, PointType::kFloat64, "",
                   "5985ebde614514b970ca93c37bbdadca0c38d64f27cbb0cf135eb27ab515673d"},
        DigestCase{"NpyFloat64", "p.npy", PointFormat::Npy, PointType::kFloat64, "",
                   "03d3af53c77181b6445e83179ba75fd824c3b05703cb7a0d5fa1a4e6d5414b54"},
        DigestCase{"NpyFloat32", "p.npy", PointFormat::Npy, PointType::kFloat32, "",
                   "c6e2b9ac574aebcd371c70e2835e4b97cc3d167eb43ed0b13674b1af0c4086ae"}),
    [](const ::testing::TestParamInfo<DigestCase>& p) { return p.param.name; });

// What each format's file holds, a point at a time, by other means than the writers': printf
// for the text, shifts for the bytes.
std::string littleEndianBytes(std::uint64_t bits, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
  return out;
}

std::string expectedBody(const std::vector<MPoint>& points, PointFormat format, PointType type) {
  std::string body;
  for (const MPoint& p : points) {
    for (int k = 0; k < 3; ++k) {
      const double value = k == 0 ? p.x : k == 1 ? p.y : p.z;
      if (format == PointFormat::BinaryPly ||
          (format == PointFormat::Npy && type == PointType::kFloat64)) {
        body += littleEndianBytes(std::bit_cast<std::uint64_t>(value), 8);
      } else if (format == PointFormat::Npy) {
        body += littleEndianBytes(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        body += text;
        body += k < 2 ? (format == PointFormat::Csv ? ',' : ' ') : '\n';
      }
    }
  }
  return body;
}

// The file's bytes after its header: after "end_header\n" (PLY), the first line (.csv), the
// header's padded length (.npy); .xyz has none.
std::string bodyOf(const std::string& file, PointFormat format) {
  switch (format) {
    case PointFormat::BinaryPly:
    case PointFormat::AsciiPly: {
      const std::size_t end = file.find("end_header\n");
      return end == std::string::npos ? "(no header)" : file.substr(end + 11);
    }
    case PointFormat::Csv: return file.substr(file.find('\n') + 1);
    case PointFormat::Npy: {
      if (file.size() < 10) return "(no header)";
      const std::size_t length = static_cast<unsigned char>(file[8]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(file[9])) << 8;
      return file.substr(10 + length);
    }
    case PointFormat::Xyz: return file;
  }
  return {};
}

struct BodyCase {
  const char* name;
  const char* fileName;
  PointFormat format;
  PointType type;
  std::size_t pointBytes;  // the most bytes of a point in this encoding
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BlockBoundaries : public ::testing::TestWithParam<BodyCase> {};

// Each count around the block size, on one thread, on three and on all: a block lost, written
// twice, out of order or cut at its end shows as a difference at that block.
TEST_P(BlockBoundaries, EveryCountGivesEachPointOnceInOrder) {
  const BodyCase& c = GetParam();
  const std::size_t kBlock = meshfill::io::pointsPerBlock(c.pointBytes);
  const std::vector<MPoint> all = fixedPoints(3 * kBlock + 7);
  apptest::TempDir dir;
  for (const int threads : {1, 3, 0}) {
    std::optional<tbb::global_control> cap;
    if (threads > 0) cap.emplace(tbb::global_control::max_allowed_parallelism, threads);
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7}) {
      SCOPED_TRACE(testing::Message() << count << " points on " << threads << " threads");
      const std::vector<MPoint> points(all.begin(),
                                       all.begin() + static_cast<std::ptrdiff_t>(count));
      const std::string path = dir / c.fileName;
      const MStatus status = meshfill::writePoints(path, points, c.format, "", c.type);
      ASSERT_TRUE(status) << status.errorString();
      const std::string body = bodyOf(apptest::readFile(path), c.format);
      const std::string expected = expectedBody(points, c.format, c.type);
      ASSERT_EQ(body.size(), expected.size());
      // The first differing byte, not two files' worth of text.
      const auto [got, want] = std::mismatch(body.begin(), body.end(), expected.begin());
      EXPECT_TRUE(got == body.end()) << "first difference at byte " << got - body.begin();
    }
  }
}

constexpr std::size_t kDouble = meshfill::io::kDoublePointBytes;
constexpr std::size_t kText = meshfill::io::kMaxTextPointBytes;

INSTANTIATE_TEST_SUITE_P(
    Formats, BlockBoundaries,
    ::testing::Values(
        BodyCase{"BinaryPly", "p.ply", PointFormat::BinaryPly, PointType::kFloat64, kDouble},
        BodyCase{"AsciiPly", "p.ply", PointFormat::AsciiPly, PointType::kFloat64, kText},
        BodyCase{"Xyz", "p.xyz", PointFormat::Xyz, PointType::kFloat64, kText},
        BodyCase{"Csv", "p.csv", PointFormat::Csv, PointType::kFloat64, kText},
        BodyCase{"NpyFloat64", "p.npy", PointFormat::Npy, PointType::kFloat64, kDouble},
        BodyCase{"NpyFloat32", "p.npy", PointFormat::Npy, PointType::kFloat32,
                 meshfill::io::kFloatPointBytes}),
    [](const ::testing::TestParamInfo<BodyCase>& p) { return p.param.name; });

// The text encoder's numbers against printf's %.17g, one per family of doubles that its exact
// arithmetic treats differently: every decimal exponent it covers and those beyond, halves
// that round to even (m / 2^k has a short exact expansion, so its 18th digit is often a final
// 5), the neighbours of powers of ten (where the exponent's estimate is one low and the
// rounding may carry into the next power), and whole numbers up to 10^17.
TEST(TextEncoding, EveryNumberIsPrintfs17Digits) {
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  const auto next = [&state] {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
  };
  const auto mantissa = [&] { return (next() >> 11) | std::uint64_t{1} << 52; };  // 53 bits
  const struct {
    const char* name;
    std::function<double()> make;
    int count;
  } families[] = {
      {"any decimal exponent from -20 to 20",
       [&] {
         const int exponent = static_cast<int>(next() % 41) - 20;
         const double unit = static_cast<double>(next() >> 11) * 0x1p-53 + 0.1;
         return (next() & 1 ? -1.0 : 1.0) * unit * std::pow(10.0, exponent);
       },
       400000},
      {"m / 2^k, exact expansions",
       [&] {
         return std::ldexp(static_cast<double>(mantissa()), -static_cast<int>(next() % 110));
       },
       400000},
      {"odd m / 4 near 10^15, ties at the 18th digit",
       [&] { return static_cast<double>((next() % 500000000000000u) * 2 + 4000000000000001u) / 4; },
       100000},
      {"whole numbers up to 10^17",
       [&] { return static_cast<double>(next() % 100000000000000000u); }, 100000},
      {"any bit pattern", [&] { return std::bit_cast<double>(next()); }, 200000},
  };
  std::vector<double> values;
  for (int k = -25; k <= 25; ++k) {  // each power of ten and its neighbours
    double at = std::pow(10.0, k);
    for (int step = 0; step < 4; ++step) at = std::nextafter(at, 0.0);
    for (int step = 0; step < 8; ++step) values.push_back(at = std::nextafter(at, 1e300));
  }
  for (const auto& family : families)
    for (int i = 0; i < family.count; ++i) values.push_back(family.make());

  std::vector<MPoint> points;
  for (std::size_t i = 0; i + 2 < values.size(); i += 3)
    points.emplace_back(values[i], values[i + 1], values[i + 2]);
  std::vector<char> text(points.size() * meshfill::io::kMaxTextPointBytes);
  const std::size_t size = meshfill::io::encodeTextLines(points, ' ', text.data());
  std::size_t at = 0;
  int wrong = 0;
  for (std::size_t i = 0; i < points.size() && wrong < 10; ++i) {
    for (const double value : {points[i].x, points[i].y, points[i].z}) {
      char expected[64];
      const auto length =
          static_cast<std::size_t>(std::snprintf(expected, sizeof expected, "%.17g", value));
      const std::string_view got(text.data() + at, std::min(length, size - at));
      if (got != expected) {
        ADD_FAILURE() << std::hexfloat << value << ": " << got << " instead of " << expected;
        ++wrong;
      }
      at += length + 1;  // and the separator or line end
    }
  }
  EXPECT_EQ(at, size);
}

// A write that fails stops the encoding: of 1000 blocks for a pipe whose reader has gone, only
// those already handed to the threads are encoded, and the commit says why.
TEST(WriteBlocks, AFailedWriteStopsTheEncoding) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // no reader: the first write fails with EPIPE
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::atomic<std::size_t> encoded{0};
  MStatus status;
  {
    meshfill::OutputFile file;
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    ASSERT_TRUE(file.open(path));
    const meshfill::OutputFile::BlockPlan plan{1000 * 4096, 4096, 8};
    file.writeBlocks(plan, [&](std::size_t, std::size_t n, char* out) {
      encoded.fetch_add(1);
      std::memset(out, 'x', n * 8);
      return n * 8;
    });
    status = file.commit();
  }
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("Broken pipe"), std::string::npos)
      << status.errorString();
  const auto inFlight = 2 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  EXPECT_LE(encoded.load(), inFlight + 1) << "blocks encoded after the write failed";
}

}  // namespace
