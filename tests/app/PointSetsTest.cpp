// The point sets beside the fills: the .npz archive read back by NumPy, the occupancy set's
// split, labels, noise and reproducibility on a box and a torus, and the surface and occupancy
// commands run end to end.

#include "AppTestFiles.h"
#include "TempDir.h"
#include "TestMeshes.h"
#include "commands/PointSets.h"
#include "io/Npz.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>

namespace {

using meshfill::OccupancyPlan;
using meshfill::OccupancySet;

// ----------------------------------------------------------------------------------------------
// The archive

// Every member as NumPy sees it (key, dtype, shape, values), and zipfile's CRC check.
const char* const kReadNpz =
    "import sys, zipfile, numpy as np\n"
    "assert zipfile.ZipFile(sys.argv[1]).testzip() is None\n"
    "with np.load(sys.argv[1]) as a:\n"
    "    for key in a.files:\n"
    "        v = a[key]\n"
    "        print(key, v.dtype.str, v.shape, ' '.join(repr(x) for x in v.ravel().tolist()))\n";

// One archive to write: the writer's options, and whether the result is expected to hold zip64
// records. The name becomes the end of the test's name.
struct NpzCase {
  const char* name;
  meshfill::io::NpzOptions options;
  bool zip64;
};

class NpzArchive : public ::testing::TestWithParam<NpzCase> {};

TEST_P(NpzArchive, NumpyReadsEveryMemberBack) {
  // The values show a change of bits in the printed text. 1e-3f has no exact float, so Python,
  // which widens it to a double, prints 0.0010000000474974513, and -0.0 must keep its sign.
  const std::vector<float> points = {0.5f, -0.25f, 1e-3f, 3.0f, -0.0f, 65504.0f};
  const std::vector<std::uint8_t> packed = {0xA5, 0x80};
  const std::array<double, 3> loc = {0.1, -2.0, 1.0 / 3.0};
  const double scale = 2.5;
  using meshfill::io::bytesOf;
  // Each entry is a key, a NumPy dtype, a shape and the raw bytes. The two odd shapes matter here:
  // {} is a scalar with one value, which NumPy shows as (), and {0, 3} has no elements and so no
  // bytes.
  const std::vector<meshfill::io::NpzArray> arrays = {
      {"points", "<f4", {2, 3}, bytesOf(std::span<const float>(points))},
      {"occupancies", "|u1", {2}, bytesOf(std::span<const std::uint8_t>(packed))},
      {"loc", "<f8", {3}, bytesOf(std::span<const double>(loc))},
      {"scale", "<f8", {}, bytesOf(std::span<const double>(&scale, 1))},
      {"empty", "<f4", {0, 3}, {}}};
  apptest::TempDir dir;
  const std::string path = dir / "a.npz";
  ASSERT_TRUE(meshfill::io::writeNpz(path, arrays, GetParam().options));
  // The script puts a line per member in the archive's order, so the order of the arrays is
  // checked too. The packed bytes 0xA5 and 0x80 print as 165 and 128. The last line ends in a
  // space because print still puts its separator before the empty list of values.
  EXPECT_EQ(apptest::runNumpy(kReadNpz, path),
            "points <f4 (2, 3) 0.5 -0.25 0.0010000000474974513 3.0 -0.0 65504.0\n"
            "occupancies |u1 (2,) 165 128\n"
            "loc <f8 (3,) 0.1 -2.0 0.3333333333333333\n"
            "scale <f8 () 2.5\n"
            "empty <f4 (0, 3) \n");
  // The zip64 end record's signature, which only an archive past the limits holds.
  EXPECT_EQ(apptest::readFile(path).find("PK\x06\x06") != std::string::npos, GetParam().zip64);
}

// Both compressions run with the default limit and with a limit of 100, so the zip64 fields are
// read back by NumPy without an archive of gigabytes.
INSTANTIATE_TEST_SUITE_P(
    Npz, NpzArchive,
    ::testing::Values(NpzCase{"stored", {meshfill::io::NpzCompression::kStored}, false},
                      NpzCase{"deflated", {meshfill::io::NpzCompression::kDeflated}, false},
                      // Every size and offset from 100 bytes on takes the zip64 fields.
                      NpzCase{"stored_zip64", {meshfill::io::NpzCompression::kStored, 100}, true},
                      NpzCase{"deflated_zip64", {meshfill::io::NpzCompression::kDeflated, 100},
                              true}),
    [](const auto& param) { return std::string(param.param.name); });

// ----------------------------------------------------------------------------------------------
// The occupancy set

TEST(OccupancySplit, UniformShareThenEvenlyOverTheSigmas) {
  // The uniform share is rounded down and the rest goes to the sigmas. In the last case floor(1 *
  // 0.5) is 0, so the single point goes to the first sigma and the second gets none. A sigma
  // without points keeps its entry of 0, as the share of 1.0 shows with {0, 0}.
  const struct {
    std::size_t count;
    double share;
    std::size_t sigmas;
    std::size_t uniform;
    std::vector<std::size_t> near;
  } cases[] = {
      {10, 0.5, 0, 10, {}},          // no sigmas: all uniform, whatever the share
      {10, 0.5, 1, 5, {5}},
      {11, 0.5, 2, 5, {3, 3}},       // floor(5.5) uniform, 6 over two
      {10, 0.0, 3, 0, {4, 3, 3}},    // the first sigmas take the remainder
      {10, 1.0, 2, 10, {0, 0}},
      {1, 0.5, 2, 0, {1, 0}},
  };
  for (const auto& c : cases) {
    const meshfill::OccupancySplit split = meshfill::splitOccupancyCount(c.count, c.share, c.sigmas);
    EXPECT_EQ(split.uniform, c.uniform) << c.count << " " << c.share << " " << c.sigmas;
    EXPECT_EQ(split.nearSurface, c.near) << c.count << " " << c.share << " " << c.sigmas;
  }
}

// A mesh as the point sets read it.
struct Plain {
  // Flat arrays: x, y, z for each vertex, and three vertex indices for each triangle, both in the
  // mesh's order.
  std::vector<double> positions;
  std::vector<int> triangles;
  explicit Plain(const testmesh::TriMesh& mesh) {
    for (const MPoint& p : mesh.vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
    for (const auto& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  }
  // The tests keep the Plain in a named variable for as long as the view is in use, so the view
  // may refer to these vectors.
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
};

// Undoes the set's normalization: stored value times scale plus loc, worked out in double. With
// scale 2 and loc (1, 0.5, 0.5), a stored x of 0.5 becomes 0.5 * 2 + 1 = 2.
MPoint worldPoint(const OccupancySet& set, std::size_t i) {
  double p[3];
  for (std::size_t k = 0; k < 3; ++k)
    p[k] = static_cast<double>(set.points[3 * i + k]) * set.scale + set.loc[k];
  return MPoint(p[0], p[1], p[2]);
}

// Expects the set to be made without a failure. The check is an EXPECT because an ASSERT returns
// without a value and so cannot stand in a function that returns the set; after a failure the
// caller still gets the set and its own checks run.
OccupancySet makeSet(const testmesh::TriMesh& mesh, const OccupancyPlan& plan, std::uint64_t seed,
                     int threads) {
  const Plain plain(mesh);
  OccupancySet set;
  const sampling::SampleFailure failure =
      meshfill::makeOccupancySet(plain.view(), plan, seed, threads, set);
  EXPECT_FALSE(failure) << failure.message;
  return set;
}

// A box 1 x 2 x 0.5 off the origin, and a torus: labels against the brute-force parity of a
// ray, at every point farther than rounding from the surface.
TEST(OccupancySet, LabelsAreTheInsideOfThePointsAsStored) {
  const testmesh::TriMesh meshes[] = {
      testmesh::box(MPoint(3, -1, 0.25), MPoint(4, 1, 0.75)),
      testmesh::torus(MPoint(0.5, 0, 0), 1.0, 0.3, 32, 16)};
  for (const testmesh::TriMesh& mesh : meshes) {
    OccupancyPlan plan;
    plan.count = 20000;
    plan.sigmas = {0.01, 0.002};
    plan.sdf = true;
    const OccupancySet set = makeSet(mesh, plan, 7, 0);
    // One label a point, not yet packed into bits as in the archive. The loop below indexes by
    // point, so a wrong size must end the test here.
    ASSERT_EQ(set.occupancies.size(), plan.count);
    std::size_t checked = 0, inside = 0;
    for (std::size_t i = 0; i < plan.count; ++i) {
      // Labels are 0 or 1, so their sum is the number of inside points, compared with the set's
      // own count after the loop.
      inside += set.occupancies[i];
      // The sign of the distance is the label's.
      ASSERT_EQ(set.sdf[i] < 0, set.occupancies[i] == 1) << i;
      // Stored distances are in units of the scale, so the product is in the mesh's units. For the
      // box, whose longest side is 2, the limit of 1e-7 is a stored distance of 5e-8. Nearer
      // points may fall on either side by rounding alone, and the ray's parity would then say
      // nothing about the label.
      if (std::abs(static_cast<double>(set.sdf[i])) * set.scale < 1e-7) continue;
      ++checked;
      ASSERT_EQ(set.occupancies[i] == 1, testmesh::insideByParity(mesh, worldPoint(set, i)))
          << "point " << i << " of " << plan.count;
    }
    // Keeps the skip above from hollowing out the test: were the distances all near zero, no label
    // would be compared. Of 20000 points more than 19800 must have been checked.
    EXPECT_GT(checked, plan.count * 99 / 100);
    EXPECT_EQ(set.inside, inside);
    // More than 2000 points must be inside, so a set with almost no inside points cannot pass.
    EXPECT_GT(inside, plan.count / 10);
  }
}

// Uniform points fill the cube of side 1 + padding about the box's centre, in units of its
// longest side; near-surface points lie at the noise's distance: for sigma s (of the
// diagonal) the mean distance to a face is s d sqrt(2 / pi).
TEST(OccupancySet, UniformCubeAndNoiseInUnitsOfTheDiagonal) {
  // Chosen for its plain numbers: centre (1, 0.5, 0.5), longest side 2, and diagonal sqrt(4 + 1 +
  // 1) = sqrt(6), which the noise is measured by.
  const testmesh::TriMesh box = testmesh::box(MPoint(0, 0, 0), MPoint(2, 1, 1));
  OccupancyPlan plan;
  plan.count = 40000;
  plan.sigmas = {0.004};
  plan.padding = 0.2;
  plan.uniformShare = 0.25;
  plan.sdf = true;
  const OccupancySet set = makeSet(box, plan, 11, 0);
  EXPECT_EQ(set.scale, 2.0);
  EXPECT_EQ(set.loc, (std::array<double, 3>{1.0, 0.5, 0.5}));
  // A share of 0.25 of 40000 points. The loops below rely on the order of the set, uniform points
  // first and near-surface points after them, so this count is where one kind ends and the other
  // begins.
  ASSERT_EQ(set.split.uniform, 10000u);
  // Each starts past the opposite end of the range, so the first coordinate replaces both.
  float lo = 1, hi = -1;
  for (std::size_t i = 0; i < 3 * set.split.uniform; ++i) {
    lo = std::min(lo, set.points[i]);
    hi = std::max(hi, set.points[i]);
  }
  // The cube's side is 1 + 0.2 in stored units, so coordinates reach 0.6 either way. These two
  // bounds say that no point leaves the cube, and the next two that the points fill it: among
  // 30000 even draws, one within 0.01 of each end is all but certain.
  EXPECT_GE(lo, -0.6f);
  EXPECT_LE(hi, 0.6f);
  EXPECT_LT(lo, -0.59f);
  EXPECT_GT(hi, 0.59f);
  double sum = 0.0;
  for (std::size_t i = set.split.uniform; i < plan.count; ++i)
    sum += std::abs(static_cast<double>(set.sdf[i])) * set.scale;
  const double mean = sum / static_cast<double>(plan.count - set.split.uniform);
  // A normal variable of deviation t has the mean absolute value t sqrt(2 / pi). Here t = 0.004 *
  // sqrt(6), about 0.0098, which gives about 0.0078. The 5 percent allowed below covers the
  // scatter of 30000 samples and the points by an edge, which may lie nearer to another face than
  // to their own.
  const double expected = 0.004 * std::sqrt(6.0) * std::sqrt(2.0 / std::numbers::pi);
  EXPECT_NEAR(mean, expected, 0.05 * expected);
}

// The set made on one thread is the reference, and other thread counts must give equal points,
// labels and distances, with no tolerance.
TEST(OccupancySet, TheSeedAloneDecidesTheSet) {
  const testmesh::TriMesh torus = testmesh::torus(MPoint(0, 0, 0), 1.0, 0.4, 24, 12);
  OccupancyPlan plan;
  plan.count = 300000;  // several blocks of each kind, and several pieces of surface samples
  plan.sigmas = {0.02, 0.005};
  plan.sdf = true;
  const OccupancySet one = makeSet(torus, plan, 5, 1);
  for (const int threads : {2, 7, 0}) {
    const OccupancySet many = makeSet(torus, plan, 5, threads);
    EXPECT_EQ(one.points, many.points) << threads;
    EXPECT_EQ(one.occupancies, many.occupancies) << threads;
    EXPECT_EQ(one.sdf, many.sdf) << threads;
  }
  // Another seed must give other points; otherwise a set that ignored its seed would pass the
  // comparisons above.
  EXPECT_NE(makeSet(torus, plan, 6, 0).points, one.points);
}

TEST(OccupancySet, RefusesWhatHasNoSurfaceOrNoInside) {
  // Three triangles on a line (no area), a flat sheet (no inside), a point (no box).
  testmesh::TriMesh line;
  // No triangle uses the fourth vertex. It gives the vertices a box with some size along every
  // axis, so the mesh is refused for its missing area and not for being flat.
  line.vertices = {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(2, 0, 0), MPoint(0, 1, 1)};
  line.triangles = {{0, 1, 2}};
  testmesh::TriMesh point;
  point.vertices = {MPoint(1, 1, 1), MPoint(1, 1, 1), MPoint(1, 1, 1)};
  point.triangles = {{0, 1, 2}};
  // Only the mesh without area asks for near-surface points, which have to be drawn from the
  // surface. The other two have no sigmas, so all their points are uniform and the refusal comes
  // from the mesh's box.
  const struct {
    const char* name;
    testmesh::TriMesh mesh;
    std::vector<double> sigmas;
    const char* says;
  } cases[] = {{"no area", line, {0.01}, "no area"},
               {"flat", testmesh::sheet(1.0, 0.0), {}, "flat"},
               {"one point", point, {}, "no size"}};
  for (const auto& c : cases) {
    const Plain plain(c.mesh);
    OccupancyPlan plan;
    plan.count = 100;
    plan.sigmas = c.sigmas;
    OccupancySet set;
    const sampling::SampleFailure failure =
        meshfill::makeOccupancySet(plain.view(), plan, 1, 0, set);
    EXPECT_NE(failure.message.find(c.says), std::string::npos) << c.name << ": " << failure.message;
    // A refusal must leave no points behind, so a caller that overlooks the message finds an empty
    // set.
    EXPECT_TRUE(set.points.empty()) << c.name;
  }
}

TEST(OccupancySet, AStopDropsTheSet) {
  // Plain copies the mesh into its own vectors, so the temporary box may go at the end of this
  // line.
  const Plain plain(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)));
  OccupancyPlan plan;
  plan.count = 50000;
  OccupancySet set;
  const sampling::SampleFailure failure =
      meshfill::makeOccupancySet(plain.view(), plan, 1, 0, set, [] { return true; });
  // The callback asks for a stop at its first call. A stop is reported as a failure with this
  // text, and the labels are dropped rather than left half made.
  EXPECT_EQ(failure.message, "stopped on request");
  EXPECT_TRUE(set.occupancies.empty());
}

// ----------------------------------------------------------------------------------------------
// The commands, end to end

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";

// Gives each test a directory of its own with three small meshes, and runs the program in it, so
// the tests name their inputs and outputs by relative paths.
class PointSetProgram : public ::testing::Test {
protected:
  void SetUp() override {
    apptest::writeFile(dir / "box.obj",
                       apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(1, 2, 3))));
    apptest::writeFile(dir / "torus.obj",
                       apptest::objText(testmesh::torus(MPoint(0, 0, 0), 1.0, 0.3, 24, 12)));
    testmesh::TriMesh line;
    line.vertices = {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(2, 0, 0)};
    line.triangles = {{0, 1, 2}};
    // OBJ counts vertices from 1, so the face takes the three vertices on the x axis and leaves
    // out the fourth, which is off it.
    apptest::writeFile(dir / "line.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 1\nf 1 2 3\n");
  }
  apptest::ProgramRun run(const std::vector<std::string>& args) {
    return apptest::runProgram(kProgram, args, dir.path());
  }
  apptest::TempDir dir;
};

// Rows of numbers, a line each.
std::vector<std::vector<double>> rowsOf(const std::string& text) {
  // A row ends at the line's end or at the first text that is not a number, so a damaged line
  // shows only as a short row. Callers must check a row's size before indexing it.
  std::vector<std::vector<double>> rows;
  for (const std::string& line : apptest::linesOf(text)) {
    std::istringstream in(line);
    std::vector<double> row;
    for (double v; in >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(PointSetProgram, SurfaceWritesExactlyNPointsOnTheFacesWithTheirNormals) {
  const apptest::ProgramRun r =
      run({"surface", "box.obj", "-n", "3000", "--normals", "-o", "s.xyz", "--seed", "4"});
  ASSERT_EQ(r.exitCode, 0) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0],
                                   "meshfill: wrote 3000 points with normals to 's.xyz' (XYZ, "))
      << r;
  const auto rows = rowsOf(apptest::readFile(dir / "s.xyz"));
  ASSERT_EQ(rows.size(), 3000u);
  const double hi[3] = {1, 2, 3};
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    // The normal is an axis, and the point lies on that face of the box.
    std::size_t axis = 3;
    // The first three numbers are the point and the last three its normal. For a row 0.3 2 1.1 0 1
    // 0 the axis is 1 and the normal is positive, so y must be 2, the box's upper side; a negative
    // normal would ask for 0. The axis stays 3 when no component is exactly 1 or -1, and the
    // assertion stops there before it is used as an index.
    for (std::size_t k = 0; k < 3; ++k)
      if (std::abs(row[3 + k]) == 1.0) axis = k;
    ASSERT_LT(axis, 3u) << row[3] << " " << row[4] << " " << row[5];
    // To the rounding of a + u (b - a) + v (c - a).
    EXPECT_NEAR(row[axis], row[3 + axis] > 0 ? hi[axis] : 0.0, 1e-15 * hi[axis]);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_GE(row[k], -1e-15);
      EXPECT_LE(row[k], hi[k] * (1 + 1e-15));
    }
  }
}

TEST_F(PointSetProgram, SameFilesOnOneThreadAndOnMany) {
  const std::vector<std::vector<std::string>> commands = {
      {"surface", "torus.obj", "-n", "20000", "--normals", "-o", "OUT.npy"},
      {"occupancy", "torus.obj", "-n", "20000", "--near-surface", "0.01,0.001", "--sdf", "-o",
       "OUT.npz"}};
  for (std::vector<std::string> args : commands) {
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> with = args;
      const std::string out = std::string("t") + std::to_string(i) + "." +
                              (args[0] == "surface" ? "npy" : "npz");
      // The output is the last argument, so its placeholder is found by value and replaced. The
      // two runs write t0 and t1, so the second cannot overwrite the first.
      std::replace(with.begin(), with.end(), std::string(args.back()), out);
      with.insert(with.end(), {"--seed", "9", "--threads", i == 0 ? "1" : "8"});
      const apptest::ProgramRun r = run(with);
      ASSERT_EQ(r.exitCode, 0) << r;
      files[i] = apptest::readFile(dir / out);
    }
    // Two empty files would be equal as well, so the first must hold something.
    EXPECT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]) << args[0];
  }
}

// The archive as occupancy pipelines read it, its labels against the box's inside.
TEST_F(PointSetProgram, OccupancyArchiveReadsBackWithTheKeysAndTheLabels) {
  // The odd count tests two roundings at once: 5000 points are uniform and 5001 near the surface,
  // and 10001 labels do not fill whole bytes.
  const apptest::ProgramRun r =
      run({"occupancy", "box.obj", "-n", "10001", "--near-surface", "0.01", "--sdf", "-o",
           "o.npz", "--seed", "3", "--json", "--compress"});
  ASSERT_EQ(r.exitCode, 0) << r;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["command"], "occupancy");
  EXPECT_EQ(report["uniform"], 5000);
  EXPECT_EQ(report["near_surface"], nlohmann::json::array({5001}));
  EXPECT_EQ(report["written"], 10001);
  EXPECT_EQ(report["outputs"], nlohmann::json::array({"o.npz"}));
  // Restores the points to the box's coordinates and labels them anew by comparing with its
  // corners. The count given to unpackbits drops the 7 padding bits: 1251 bytes hold 10008 bits
  // for 10001 labels. Points within 1e-7 of the surface are left out of the count of differing
  // labels, but the sign of the distance must agree with the label at every point.
  const std::string script =
      "import sys, numpy as np\n"
      "a = np.load(sys.argv[1])\n"
      "print(sorted(a.files), a['points'].dtype, a['points'].shape, a['occupancies'].shape)\n"
      "p = a['points'].astype(np.float64) * a['scale'] + a['loc']\n"
      "occ = np.unpackbits(a['occupancies'], count=len(p)).astype(bool)\n"
      "inside = (p > 0).all(1) & (p < [1, 2, 3]).all(1)\n"
      "far = np.abs(a['sdf']) * a['scale'] > 1e-7\n"
      "print(int((occ != inside)[far].sum()), int(occ.sum()) == " +
      std::to_string(static_cast<int>(report["inside"])) +
      ", bool(((a['sdf'] < 0) == occ).all()), a['loc'].tolist(), float(a['scale']))\n";
  // The 0 is the number of differing labels. The loc is the centre of the 1 x 2 x 3 box and the
  // scale its longest side.
  EXPECT_EQ(apptest::runNumpy(script, dir / "o.npz"),
            "['loc', 'occupancies', 'points', 'scale', 'sdf'] float32 (10001, 3) (1251,)\n"
            "0 True True [0.5, 1.0, 1.5] 3.0\n");
}

TEST_F(PointSetProgram, AnOpenMeshIsLabelledByItsWindingNumberAndSaysSo) {
  apptest::writeFile(dir / "open.obj",
                     apptest::objText(testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), true,
                                                        false)));
  const apptest::ProgramRun r = run({"occupancy", "open.obj", "-n", "2000", "-o", "o.npz"});
  ASSERT_EQ(r.exitCode, 0) << r;
  // An open mesh is a warning and not an error: the run ends with 0, and the warning comes before
  // the one other line.
  ASSERT_EQ(r.errLines().size(), 2u) << r;
  EXPECT_EQ(r.errLines()[0],
            "meshfill: warning: 'open.obj' is not closed (4 open edges, 0 non-manifold edges); "
            "occupancy labels its points by its generalized winding number (inside above 1/2), "
            "closing over its holes");
}

// With several inputs the output names a directory, which the test does not create beforehand, and
// each archive takes the name of its mesh.
TEST_F(PointSetProgram, ManyMeshesEachGetTheirArchive) {
  const apptest::ProgramRun r =
      run({"occupancy", "box.obj", "torus.obj", "-n", "500", "-o", "out/", "-j", "2", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r;
  EXPECT_TRUE(apptest::fileExists(dir / "out/box.npz"));
  EXPECT_TRUE(apptest::fileExists(dir / "out/torus.npz"));
}

TEST_F(PointSetProgram, BadInputGetsOneLineAndNoFile) {
  // Exit code 1 is for a mesh that was read but cannot be sampled, 2 for a command line that is
  // refused. The last case shows that --sdf belongs to occupancy and is not known to surface.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"surface", "line.obj", "-n", "10", "-o", "x.ply"}, 1, "no area"},
      {{"occupancy", "line.obj", "-n", "10", "--near-surface", "0.1", "-o", "x.npz"}, 1,
       "no area"},
      {{"surface", "box.obj", "-n", "0", "-o", "x.ply"}, 2, "COUNT must be"},
      {{"occupancy", "box.obj", "--near-surface", "0.1,,0.2", "-o", "x.npz"}, 2,
       "sigmas must be"},
      {{"occupancy", "box.obj", "--near-surface", "-0.1", "-o", "x.npz"}, 2, "sigmas must be"},
      {{"occupancy", "box.obj", "--near-surface", "nan", "-o", "x.npz"}, 2, "sigmas must be"},
      {{"occupancy", "box.obj", "--padding", "-1", "-o", "x.npz"}, 2, "padding must be"},
      {{"occupancy", "box.obj", "--uniform-share", "0.5", "-o", "x.npz"}, 2, "needs --near"},
      {{"occupancy", "box.obj", "-o", "x.ply"}, 2, ".npz archive"},
      {{"surface", "box.obj", "--sdf", "-o", "x.ply"}, 2, "unknown option"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-q");  // the open mesh's warning left out
    const apptest::ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r;
    ASSERT_EQ(r.errLines().size(), 1u) << r;
    EXPECT_NE(r.errLines()[0].find(c.says), std::string::npos) << r;
    // Both names are looked for after every case, since the cases write to one or the other and
    // share the directory.
    EXPECT_FALSE(apptest::fileExists(dir / "x.ply") || apptest::fileExists(dir / "x.npz")) << r;
  }
}

// A signal while the set is made stops it at its next poll: one line, nothing written (an
// earlier file of the output's name stays), and the program ends by the signal.
TEST_F(PointSetProgram, ASignalStopsTheSetWithNothingWritten) {
  // The fine torus, five million points and a single thread keep the program at work well past the
  // moment the signal is sent.
  apptest::writeFile(dir / "big.obj",
                     apptest::objText(testmesh::torus(MPoint(0, 0, 0), 1.0, 0.3, 300, 150)));
  for (const int signal : {SIGINT, SIGTERM}) {
    apptest::writeFile(dir / "o.npz", "earlier result");
    const std::string errPath = dir / "stderr.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit when something fails, so it neither runs the test program's exit
    // handlers nor writes its copied output buffers a second time. Its standard error goes to a
    // file that the parent reads after the end.
    if (child == 0) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::signal(signal, SIG_DFL);  // as a shell starts a command in the foreground
      // Seconds of distances on one thread.
      ::execl(kProgram.c_str(), kProgram.c_str(), "occupancy", "big.obj", "-n", "5e6", "--sdf",
              "--threads", "1", "-o", "o.npz", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Once the child runs the program, and a while for it to read the mesh.
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    // Until exec succeeds the link names the test program, and a signal sent then would end the
    // forked copy before it had become the program under test. An error while reading the link
    // counts as not yet, and the loop asks again after 10 ms.
    for (std::error_code error;
         !std::filesystem::equivalent(std::filesystem::read_symlink(exe, error), kProgram, error);)
      ::usleep(10000);
    ::usleep(1500000);
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string err = apptest::readFile(errPath);
    // The program must die of the signal itself and not return an exit code of its own, so that a
    // shell or script which started it can tell that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << ": " << err;
    EXPECT_EQ(WTERMSIG(status), signal);
    // sigabbrev_np gives the name without its prefix, INT or TERM, so the text reads SIGINT or
    // SIGTERM. Comparing the whole of the output also rules out any other line.
    EXPECT_EQ(err, std::string("meshfill: stopped by SIG") + sigabbrev_np(signal) +
                       " during the sampling; nothing written\n");
    EXPECT_EQ(apptest::readFile(dir / "o.npz"), "earlier result");
  }
  // The whole listing is compared, so a temporary file left behind by a stopped run would show as
  // an extra name.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.obj", "box.obj", "line.obj", "o.npz",
                                                     "stderr.txt", "torus.obj"}));
}

}  // namespace
