// The point queries of the program: the points reader on good and hostile input (.npy, PLY,
// text), and `meshfill inside` and `meshfill distance` run end to end on a cube, their files
// read back with NumPy.

#include "AppTestFiles.h"
#include "io/QueryPoints.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <filesystem>
#include <random>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using meshfill::io::PointsFormat;

// A .npy file's bytes: version `major`, `descr`, `order` and `shape` as given (so that they
// may lie), then `data`.
std::string npy(const std::string& descr, const std::string& shape, const std::string& data,
                bool fortran = false, int major = 1) {
  // The dictionary is written as Python source, and `descr` and `shape` go in unchecked, so a case
  // can claim a type or a count that `data` does not bear out.
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': " +
                     (fortran ? "True" : "False") + ", 'shape': " + shape + ", }";
  // Six bytes of magic, two of version, then the header's length: two bytes in version 1, four in
  // later ones. Hence 10 or 12 bytes come before the dictionary.
  const std::size_t prefix = major == 1 ? 10 : 12;
  // Spaces bring the whole header, its closing newline included, up to a multiple of 64 bytes. For
  // '<f8' and (2, 3) the dictionary is 59 characters: 10 + 59 + 1 = 70 rounds up to 128, so 58
  // spaces are added. The length field is taken from `dict` afterwards, so it counts the spaces
  // and the newline.
  dict.append((prefix + dict.size() + 1 + 63) / 64 * 64 - prefix - dict.size() - 1, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  out += '\0';
  const std::size_t n = dict.size();
  // The length goes out low byte first, whatever the host's byte order. The 118 bytes of a (2, 3)
  // header become 0x76 0x00 in version 1 and 0x76 0x00 0x00 0x00 in version 2.
  for (std::size_t i = 0; i < (major == 1 ? 2u : 4u); ++i) out += static_cast<char>(n >> (8 * i));
  return out + dict + data;
}

// The values' bytes as they lie in memory, which is what '<f8' and '<f4' promise on a
// little-endian host. With `bigEndian` each element is turned round on its own and the elements
// keep their order: 1.5 as a double, 00 00 00 00 00 00 F8 3F, becomes 3F F8 00 00 00 00 00 00.
template <class T>
std::string bytesOf(const std::vector<T>& values, bool bigEndian = false) {
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), values.data(), out.size());
  if (bigEndian)
    for (std::size_t i = 0; i < out.size(); i += sizeof(T))
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                   out.begin() + static_cast<std::ptrdiff_t>(i + sizeof(T)));
  return out;
}

// Two points, flattened as x, y, z. All the values but 1e-300 are exact as floats too; that one is
// far below a float's range and shows whether a reader went through single precision on the way.
const std::vector<double> kTwo = {1.5, -2.0, 3.25, 0.0, 1e-300, -7.0};

// One input the reader must accept: `bytes` read as `format` give `expected`, the coordinates in
// x, y, z order, point after point.
struct GoodCase {
  const char* name;
  std::string bytes;
  PointsFormat format;
  std::vector<double> expected;
};

// Nearly every case is kTwo in another dress, so a new format or layout needs only its bytes here.
// The exceptions are the single point of shape (3,) and the file of no points.
std::vector<GoodCase> goodCases() {
  const std::vector<float> twoFloats(kTwo.begin(), kTwo.end());
  // What a '<f4' file can give back: the doubles after a trip through float, in which 1e-300 has
  // become 0. Comparing that case with kTwo itself would fail.
  std::vector<double> asFloats(twoFloats.begin(), twoFloats.end());
  // Fortran order: every x, then every y, then every z.
  const std::vector<double> columns = {kTwo[0], kTwo[3], kTwo[1], kTwo[4], kTwo[2], kTwo[5]};
  // Properties stand before and after the coordinates, so the reader has to find x, y and z by
  // their offsets. A record is 4 + 24 + 1 = 29 bytes, with x at byte 4, and a reader that took
  // records of 24 bytes would go wrong from the first point.
  const std::string binaryPly =
      "ply\nformat binary_little_endian 1.0\ncomment made here\nelement vertex 2\n"
      "property float nx\nproperty double x\nproperty double y\nproperty double z\n"
      "property uchar label\nend_header\n";
  std::string plyBody;
  // Each record follows the header's order of properties: the float, three doubles of kTwo, the
  // label byte. Changing the header above means changing this loop with it.
  for (int i = 0; i < 2; ++i) {
    plyBody += bytesOf(std::vector<float>{9.0f});
    plyBody += bytesOf(std::vector<double>(kTwo.begin() + 3 * i, kTwo.begin() + 3 * i + 3));
    plyBody += '\1';
  }
  return {
      {"npy_f8", npy("<f8", "(2, 3)", bytesOf(kTwo)), PointsFormat::kNpy, kTwo},
      {"npy_f4", npy("<f4", "(2, 3)", bytesOf(twoFloats)), PointsFormat::kNpy, asFloats},
      {"npy_f8_big_endian", npy(">f8", "(2, 3)", bytesOf(kTwo, true)), PointsFormat::kNpy, kTwo},
      {"npy_fortran", npy("<f8", "(2, 3)", bytesOf(columns), true), PointsFormat::kNpy, kTwo},
      {"npy_version_2", npy("<f8", "(2, 3)", bytesOf(kTwo), false, 2), PointsFormat::kNpy, kTwo},
      {"npy_one_point", npy("<f8", "(3,)", bytesOf(std::vector<double>{1, 2, 3})),
       PointsFormat::kNpy, {1, 2, 3}},
      {"npy_no_points", npy("<f8", "(0, 3)", ""), PointsFormat::kNpy, {}},
      {"ply_binary_with_other_properties", binaryPly + plyBody, PointsFormat::kPly, kTwo},
      {"ply_ascii",
       "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\n"
       "property double z\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n"
       "1.5 -2 3.25\n0 1e-300 -7\n",
       PointsFormat::kPly, kTwo},
      {"xyz", "1.5 -2 3.25\n0\t1e-300 -7\n", PointsFormat::kText, kTwo},
      {"xyz_with_normals_comments_and_blank_lines",
       "# points\n\n1.5 -2 3.25 0 0 1\r\n  +0 1e-300 -7 0 1 0\n\n", PointsFormat::kText, kTwo},
      {"csv_with_header", "x,y,z\n1.5,-2,3.25\n0,1e-300,-7", PointsFormat::kText, kTwo},
  };
}

class ReadsPoints : public testing::TestWithParam<GoodCase> {};

// The vector starts with a stray 42, so the reader must replace what it is given and not append to
// it. The case of no points shows this best, since there the result has to be empty. The
// comparison is exact, as neither the text nor the binary forms may lose a bit.
TEST_P(ReadsPoints, GivesEachCoordinateExactly) {
  const GoodCase& c = GetParam();
  std::vector<double> xyz = {42};
  const MStatus status = meshfill::io::parsePoints(c.bytes, c.format, xyz);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(xyz, c.expected);
  // "-" (standard input) tells the format from the bytes.
  PointsFormat told{};
  ASSERT_TRUE(meshfill::io::pointsFormatFor("-", c.bytes, told));
  EXPECT_EQ(told, c.format);
}

// The case's name becomes the test's name, so it must be unique in the list and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Formats, ReadsPoints, testing::ValuesIn(goodCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// One input the reader must refuse, with a piece of the message it must give. The piece is
// searched for, so the rest of the wording may change without touching the case.
struct BadCase {
  const char* name;
  std::string bytes;
  PointsFormat format;
  const char* says;  // a part of the message
};

std::vector<BadCase> badCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> withNan(30, 0.5);
  // Index 3 * 7 + 2 = 23 is the z of row 7, counted from 0. The message expected below names that
  // row, after seven good ones.
  withNan[3 * 7 + 2] = nan;
  std::vector<double> withInf(30, 0.5);
  withInf[3 * 9] = -inf;
  return {
      {"npy_no_magic", "\x93NUMPX\x01\x00", PointsFormat::kNpy, "not a NumPy array"},
      {"npy_cut_in_the_header", npy("<f8", "(2, 3)", bytesOf(kTwo)).substr(0, 40),
       PointsFormat::kNpy, "a header of"},
      {"npy_count_beyond_the_file", npy("<f8", "(1000000000000000000, 3)", bytesOf(kTwo)),
       PointsFormat::kNpy, "needs more than 48 bytes of data; the file holds 48"},
      {"npy_count_that_overflows", npy("<f8", "(18446744073709551615, 3)", bytesOf(kTwo)),
       PointsFormat::kNpy, "the file holds 48"},
      {"npy_cut_in_the_data", npy("<f8", "(2, 3)", bytesOf(kTwo).substr(0, 40)),
       PointsFormat::kNpy, "the file holds 40"},
      {"npy_bytes_beyond_the_shape", npy("<f8", "(1, 3)", bytesOf(kTwo)), PointsFormat::kNpy,
       "needs 24 bytes of data; the file holds 48"},
      {"npy_integers", npy("<i8", "(2, 3)", bytesOf(kTwo)), PointsFormat::kNpy, "dtype '<i8'"},
      {"npy_four_columns", npy("<f8", "(1, 4)", bytesOf(std::vector<double>{1, 2, 3, 4})),
       PointsFormat::kNpy, "shape (1, 4) is not (N, 3)"},
      {"npy_negative_count", npy("<f8", "(-2, 3)", bytesOf(kTwo)), PointsFormat::kNpy,
       "is not (N, 3)"},
      {"npy_version_9", npy("<f8", "(2, 3)", bytesOf(kTwo), false, 9), PointsFormat::kNpy,
       "format version 9"},
      {"npy_nan", npy("<f8", "(10, 3)", bytesOf(withNan)), PointsFormat::kNpy,
       "row 7 (0.5, 0.5, nan) has a non-finite coordinate"},
      {"npy_infinity", npy("<f8", "(10, 3)", bytesOf(withInf)), PointsFormat::kNpy,
       "row 9 (-inf, 0.5, 0.5)"},
      {"ply_count_beyond_the_file",
       "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty double x\n"
       "property double y\nproperty double z\nend_header\n" + bytesOf(kTwo),
       PointsFormat::kPly, "the file ends before its 4000000000 'vertex' records"},
      {"ply_nan",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n0 0 0\n1 1 1\n2 nan 2\n",
       PointsFormat::kPly, "vertex 2 (2, nan, 2) has a non-finite coordinate"},
      {"ply_without_xyz",
       "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n0\n",
       PointsFormat::kPly, "no x, y and z"},
      {"text_two_numbers", "1 2 3\n1 2\n", PointsFormat::kText,
       "line 2 has 2 numbers where the lines before it have 3"},
      {"text_short_first_line", "1 2\n", PointsFormat::kText, "line 1 has 2 numbers"},
      {"text_word", "1 2 3\n4 five 6\n", PointsFormat::kText, "line 2 holds something"},
      {"text_infinity", "1 2 3\n4 5 6\ninf 0 0\n", PointsFormat::kText,
       "line 3 has a non-finite coordinate"},
      {"text_out_of_range", "1 2 1e999\n", PointsFormat::kText,
       "line 1 has a non-finite coordinate"},
      {"text_nan", "x y z\nnan 1 2\n", PointsFormat::kText, "line 2 has a non-finite"},
  };
}

class RefusesPoints : public testing::TestWithParam<BadCase> {};

// In one line that says what is wrong, and nothing read.
TEST_P(RefusesPoints, InOneLine) {
  const BadCase& c = GetParam();
  // Starts empty, so the last check shows that a refusal leaves no partial result, even where good
  // rows came before the bad one.
  std::vector<double> xyz;
  const MStatus status = meshfill::io::parsePoints(c.bytes, c.format, xyz);
  ASSERT_FALSE(status);
  const std::string message = status.errorString().str();
  EXPECT_NE(message.find(c.says), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_TRUE(xyz.empty());
}

// These names follow the same rule as the good cases': unique, and of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Formats, RefusesPoints, testing::ValuesIn(badCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// The fuzz target's seeds (tests/fuzz/corpus/points/) are the same three points in each format,
// and what a fuzz run failed on (tests/fuzz/regressions/points/, when there is any) is refused
// in one line or read.
TEST(FuzzPoints, SeedsReadAsThreePointsAndRegressionsFailCleanly) {
  const std::filesystem::path fuzz = MESHFILL_SOURCE_DIR "/tests/fuzz";
  std::size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz / "corpus" / "points")) {
    std::vector<double> xyz;
    const MStatus status = meshfill::io::readPoints(entry.path().string(), xyz);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(xyz, (std::vector<double>{0.5, 0.5, 0.5, 2, 0, 1, -1, 0.25, 3})) << entry.path();
    ++seeds;
  }
  // Without a lower bound an emptied seed directory would pass, since the loop above would check
  // nothing.
  EXPECT_GE(seeds, 4u);
  const std::filesystem::path regressions = fuzz / "regressions" / "points";
  if (!std::filesystem::exists(regressions)) return;
  for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
    const std::string bytes = apptest::readFile(entry.path().string());
    // Each saved input is tried as every format, whatever it was meant to be. Both outcomes are
    // accepted: a refusal must fit on one line, and coordinates that were read must be finite.
    for (const auto format : {PointsFormat::kNpy, PointsFormat::kPly, PointsFormat::kText}) {
      std::vector<double> xyz;
      const MStatus status = meshfill::io::parsePoints(bytes, format, xyz);
      if (!status) {
        EXPECT_EQ(status.errorString().str().find('\n'), std::string::npos);
      }
      for (const double x : xyz) ASSERT_TRUE(std::isfinite(x)) << entry.path();
    }
  }
}

// ----------------------------------------------------------------------------------------------
// The commands, run as a user runs them

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";

// Gives each test its own directory with a unit cube and 8000 query points, and runs the program
// there, so the tests can name files without a path. Expected answers come from inCube and
// cubeDistance, which use no code of the program.
class Queries : public testing::Test {
protected:
  // Along each axis the lattice runs from -0.45 to 1.45 in steps of 0.1, and its coordinates
  // nearest a face are 0.05 away from it. Rounding therefore cannot change which side a point is
  // on. Steps 5 to 14 fall inside, ten an axis. Point (i, j, k) is row 400 i + 20 j + k, an order
  // the tests rely on.
  void SetUp() override {
    apptest::writeFile(dir / "cube.obj",
                       apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1))));
    // A lattice over -0.5..1.5 that keeps off the cube's faces.
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j)
        for (int k = 0; k < 20; ++k)
          points.insert(points.end(), {-0.45 + 0.1 * i, -0.45 + 0.1 * j, -0.45 + 0.1 * k});
    apptest::writeFile(dir / "pts.npy",
                       npy("<f8", "(" + std::to_string(points.size() / 3) + ", 3)",
                           bytesOf(points)));
  }
  apptest::ProgramRun run(const std::vector<std::string>& args) {
    return apptest::runProgram(kProgram, args, dir.path());
  }
  // NumPy's reading of `file`, by `expression` over `a` (the array), printed.
  std::string numpy(const std::string& file, const std::string& expression) {
    // The file name and the expression are pasted into Python source, so a name with a single
    // quote would break it. print ends its output with a newline, which the expected strings have
    // to include.
    const apptest::ProgramRun r = apptest::runProgram(
        MESHFILL_NUMPY_PYTHON,
        {"-c", "import numpy as np; a = np.load('" + file + "'); print(" + expression + ")"},
        dir.path());
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(r.exitCode, 0) << r;
    return r.out;
  }
  static bool inCube(const double* p) {
    return p[0] > 0 && p[0] < 1 && p[1] > 0 && p[1] < 1 && p[2] > 0 && p[2] < 1;
  }
  // The distance from p to the cube's surface, by hand.
  static double cubeDistance(const double* p) {
    // Outside, each axis adds how far p lies beyond the cube's extent, as a square: (1.45, 0.55,
    // 1.05) gives 0.45, 0 and 0.05, so the root of 0.205, about 0.453. Inside, the nearest face
    // counts: (0.05, 0.55, 0.95) gives 0.05. Both are gathered in one pass and the one that does
    // not apply is dropped. The result has no sign.
    double outside = 0, inside = 1;
    for (int i = 0; i < 3; ++i) {
      const double d = std::max({-p[i], p[i] - 1.0, 0.0});
      outside += d * d;
      inside = std::min({inside, p[i], 1.0 - p[i]});
    }
    return inCube(p) ? inside : std::sqrt(outside);
  }

  apptest::TempDir dir;
  std::vector<double> points;
};

TEST_F(Queries, InsideWritesOneLabelPerPoint) {
  const std::size_t n = points.size() / 3;
  // One character a point in the lattice's order, so that all 8000 labels compare as a single
  // string in each of the formats below.
  std::string expected;
  for (std::size_t i = 0; i < n; ++i) expected += inCube(&points[3 * i]) ? '1' : '0';
  const apptest::ProgramRun r = run({"inside", "cube.obj", "pts.npy", "-o", "l.npy"});
  ASSERT_EQ(r.exitCode, 0) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0], "meshfill: wrote 8000 labels to 'l.npy' (NPY bool, "))
      << r.err;
  EXPECT_EQ(numpy("l.npy", "a.dtype.str, a.shape"), "|b1 (8000,)\n");
  // astype(int) is needed because a boolean would print as a word; the uint8 labels further down
  // print as digits without it.
  EXPECT_EQ(numpy("l.npy", "''.join(map(str, a.astype(int)))"), expected + "\n");

  ASSERT_EQ(run({"inside", "cube.obj", "pts.npy", "-o", "u.npy", "--labels", "uint8", "-q"})
                .exitCode, 0);
  EXPECT_EQ(numpy("u.npy", "a.dtype.str, ''.join(map(str, a))"), "|u1 " + expected + "\n");

  // PLY: the points with their labels.
  ASSERT_EQ(run({"inside", "cube.obj", "pts.npy", "-o", "l.ply", "-q"}).exitCode, 0);
  const std::string ply = apptest::readFile(dir / "l.ply");
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 8000\nproperty double x\n"
      "property double y\nproperty double z\nproperty uchar label\nend_header\n";
  ASSERT_EQ(ply.substr(0, header.size()), header);
  // Three doubles and one label byte make 25 bytes a record, with no padding. The exact size also
  // rules out bytes after the last point.
  ASSERT_EQ(ply.size(), header.size() + n * 25);
  for (std::size_t i = 0; i < n; ++i) {
    double x = 0;
    // Records of 25 bytes leave most of the doubles unaligned, so the value is copied out and not
    // read through a cast pointer.
    std::memcpy(&x, ply.data() + header.size() + 25 * i, 8);
    ASSERT_EQ(x, points[3 * i]);
    // The label is the byte 0 or 1, not a digit character, hence the subtraction from the expected
    // '0' or '1'.
    ASSERT_EQ(ply[header.size() + 25 * i + 24], expected[i] - '0') << "point " << i;
  }
}

TEST_F(Queries, DistanceWritesTheColumns) {
  // No -o is given, so this run also pins the default output name, distances.npy, which the JSON
  // must list.
  const apptest::ProgramRun r = run({"distance", "cube.obj", "pts.npy", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r;
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["command"], "distance");
  EXPECT_EQ(json["ok"], true);
  EXPECT_EQ(json["points"], 8000);
  EXPECT_EQ(json["triangles"], 12);
  EXPECT_EQ(json["outputs"], nlohmann::json::array({"distances.npy"}));
  EXPECT_EQ(json["inside"], 1000);  // the lattice's points inside: 10 x 10 x 10
  // Eight doubles a row, as the checks below take them: the distance, the nearest point's x, y and
  // z, the triangle's index, and three weights that sum to 1. The index is stored as a double like
  // the rest.
  EXPECT_EQ(numpy("distances.npy", "a.dtype.str, a.shape"), "<f8 (8000, 8)\n");
  // Each row against the distance by hand, its sign, and the nearest point on the triangle.
  const std::string check = numpy(
      "distances.npy",
      "'\\n'.join('%.17g %.17g %.17g %.17g %d %.17g' % (r[0], r[1], r[2], r[3], r[4], "
      "r[5] + r[6] + r[7]) for r in a)");
  // The rows travel as text with 17 significant digits, enough to give back each double exactly,
  // so the tolerances below measure the program and not the printing.
  const std::vector<std::string> rows = apptest::linesOf(check);
  ASSERT_EQ(rows.size(), 8000u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double d, x, y, z, sum;
    int triangle;
    ASSERT_EQ(std::sscanf(rows[i].c_str(), "%lf %lf %lf %lf %d %lf", &d, &x, &y, &z, &triangle,
                          &sum), 6);
    const double* p = &points[3 * i];
    // Negative inside the cube, positive outside.
    ASSERT_NEAR(d, inCube(p) ? -cubeDistance(p) : cubeDistance(p), 1e-12) << "point " << i;
    // The reported point must lie as far from p as the reported distance says. Its position is not
    // compared with a fixed answer because it may not be unique: (0.05, 0.05, 0.55) is equally
    // near two faces. For the same reason the triangle is checked only for its range, 0 to 11.
    ASSERT_NEAR(std::hypot(x - p[0], y - p[1], z - p[2]), std::abs(d), 1e-12);
    ASSERT_GE(triangle, 0);
    ASSERT_LT(triangle, 12);
    ASSERT_NEAR(sum, 1.0, 1e-12);
  }
  // Unsigned: the same magnitudes, none negative.
  ASSERT_EQ(run({"distance", "cube.obj", "pts.npy", "--unsigned", "-o", "u.npy", "-q"}).exitCode,
            0);
  EXPECT_EQ(numpy("u.npy", "(a[:, 0] >= 0).all()"), "True\n");
}

// Points from standard input, the labels to standard output.
TEST_F(Queries, StandardInputAndOutput) {
  apptest::writeFile(dir / "pts.xyz", "0.5 0.5 0.5\n2 2 2\n0.25 0.75 0.5\n");
  // A shell is used for the two redirections, and the program's path is quoted in case it holds
  // spaces. Inside, outside, inside is the answer expected for the three points.
  const apptest::ProgramRun r = apptest::runProgram(
      "/bin/sh", {"-c", "'" + kProgram + "' inside cube.obj - -o - -q < pts.xyz > out.npy"},
      dir.path());
  ASSERT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(numpy("out.npy", "list(a)"), "[True, False, True]\n");
}

// Bad points, bad options and outputs that would replace an input: one line, nothing written.
TEST_F(Queries, RefusalsWriteNothing) {
  std::vector<double> bad = points;
  // Row 1234 is 400 * 3 + 20 * 1 + 14, so its point is (-0.15, -0.35, 0.95). Replacing the y gives
  // exactly the row quoted in the first case's message; changing the lattice or the row changes
  // that text.
  bad[3 * 1234 + 1] = std::numeric_limits<double>::quiet_NaN();
  apptest::writeFile(dir / "bad.npy", npy("<f8", "(8000, 3)", bytesOf(bad)));
  // Put there before the runs, so that a refusal that had already opened or emptied its output
  // would show.
  apptest::writeFile(dir / "l.npy", "earlier");
  // Exit code 1 is for points that cannot be read or used, 2 for a command line that is refused.
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* says;
  } cases[] = {
      {{"inside", "cube.obj", "bad.npy", "-o", "l.npy"}, 1,
       "meshfill: bad.npy: .npy: row 1234 (-0.15, nan, 0.95) has a non-finite coordinate; no "
       "point was read\n"},
      {{"distance", "cube.obj", "missing.npy", "-o", "l.npy"}, 1,
       "meshfill: cannot read the points of missing.npy: No such file or directory\n"},
      {{"inside", "cube.obj"}, 2, "missing POINTS"},
      {{"inside", "cube.obj", "pts.npy", "more.npy"}, 2, "unexpected argument 'more.npy'"},
      {{"inside", "cube.obj", "pts.npy", "-o", "l.txt"}, 2, "written as .npy or .ply"},
      {{"inside", "cube.obj", "pts.npy", "-o", "l.ply", "--labels", "uint8"}, 2,
       "--labels is for .npy labels"},
      {{"inside", "cube.obj", "pts.npy", "--labels", "int"}, 2, "bool or uint8"},
      {{"distance", "cube.obj", "pts.npy", "-o", "pts.npy"}, 2,
       "the output would replace the points"},
      {{"distance", "cube.obj", "pts.npy", "--stats", "--json"}, 2, "give one"},
      {{"distance", "cube.obj", "pts.npy", "--labels", "bool"}, 2, "unknown option '--labels'"},
  };
  for (const auto& c : cases) {
    const apptest::ProgramRun r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << r;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r;
    EXPECT_EQ(r.errLines().size(), 1u) << r;
    // Checked after every case and not once at the end, so the trace points to the command that
    // touched a file.
    EXPECT_EQ(apptest::readFile(dir / "l.npy"), "earlier");
    EXPECT_EQ(apptest::readFile(dir / "l.ply"), "");
  }
}

// Ctrl-C during the queries: the program ends by the signal, says so in one line and leaves
// an earlier output as it was.
TEST(QueryStop, EndsByTheSignalWithNothingWritten) {
  apptest::TempDir dir;
  // Three million points: seconds of distances on one thread.
  std::vector<double> many(9'000'000);
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> box(-3.0, 3.0);
  for (double& x : many) x = box(random);
  // The shape must agree with the vector's 9,000,000 values, or the reader would refuse the file
  // and the signal would find no queries to stop.
  apptest::writeFile(dir / "many.npy", npy("<f8", "(3000000, 3)", bytesOf(many)));
  apptest::writeFile(dir / "d.npy", "earlier result");
  const std::string errPath = dir / "stderr.txt";
  const std::string knot = MESHFILL_SOURCE_DIR "/examples/knot.obj";
  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through exec or _exit. A plain return or exit would run the test
    // program's own cleanup a second time, the temporary directory's included. 127 marks a failure
    // before the program started.
    if (child == 0) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The messages go to a file the parent reads after the child has ended. O_TRUNC above clears
      // the first signal's line before the second run. The signal is then set back to its default
      // action, since an ignored signal stays ignored across exec.
      if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::signal(signal, SIG_DFL);
      ::execl(kProgram.c_str(), kProgram.c_str(), "distance", knot.c_str(), "many.npy", "-o",
              "d.npy", "--threads", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(700000);
    // The wait before this has to be long enough for the program to be inside the queries and
    // shorter than the queries take. If the child has already ended, kill still succeeds, because
    // it has not been waited for, and the check of its status fails instead.
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string err = apptest::readFile(errPath);
    // Dying by the signal is different from exiting with an error code: a calling shell can then
    // tell that the run was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << err;
    EXPECT_EQ(WTERMSIG(status), signal);
    // sigabbrev_np is a glibc function that gives the name without its prefix, "INT" for SIGINT,
    // so "SIG" is put in front. The whole of stderr is compared, which rules out a second line.
    EXPECT_EQ(err, std::string("meshfill: stopped by SIG") + sigabbrev_np(signal) +
                       " during the distance queries; nothing written\n");
    EXPECT_EQ(apptest::readFile(dir / "d.npy"), "earlier result");
  }
}

}  // namespace
