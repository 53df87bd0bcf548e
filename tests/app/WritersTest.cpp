// The point and voxel writers: exact round trips in every format, the choice of format, and the
// write through a temporary file that leaves an earlier file intact when the write fails.

#include "AppTestFiles.h"
#include "MeshImport.h"
#include "Topology.h"
#include "Writers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <thread>

namespace {

using meshfill::PointFormat;

// Values that a lossy writer would change: a sign on zero, a subnormal, the largest double,
// digits that need all 17 places.
std::vector<MPoint> awkwardPoints() {
  return {MPoint(0.1, -0.0, 1e-310),
          MPoint(DBL_MAX, -DBL_MIN, std::numbers::pi),
          MPoint(1.0 / 3.0, -2.0 / 7.0, 12345678.900000001),
          MPoint(-1e300, 5e-324, 0.0)};
}

void expectSameBits(const std::vector<std::array<double, 3>>& got,
                    const std::vector<MPoint>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double want[3] = {expected[i].x, expected[i].y, expected[i].z};
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i][k]), std::bit_cast<std::uint64_t>(want[k]))
          << "point " << i << " coordinate " << k << ": " << got[i][k] << " vs " << want[k];
  }
}

TEST(WritePoints, BinaryPlyHasTheExactHeaderAndTheDoublesBitForBit) {
  apptest::TempDir dir;
  const std::string path = dir / "points.ply";
  const auto points = awkwardPoints();
  ASSERT_TRUE(meshfill::writePoints(path, points, PointFormat::BinaryPly));

  const std::string bytes = apptest::readFile(path);
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty double x\n"
      "property double y\nproperty double z\nend_header\n";
  ASSERT_EQ(bytes.substr(0, header.size()), header);
  ASSERT_EQ(bytes.size(), header.size() + 4 * 24);
  // Little-endian bytes of each coordinate, built without relying on the machine's order.
  std::string body;
  for (const MPoint& p : points)
    for (double x : {p.x, p.y, p.z}) {
      const auto bits = std::bit_cast<std::uint64_t>(x);
      for (int b = 0; b < 8; ++b) body += static_cast<char>(bits >> (8 * b) & 0xFF);
    }
  EXPECT_EQ(bytes.substr(header.size()), body);
}

struct TextCase {
  const char* name;
  PointFormat format;
  const char* fileName;  // readPoints tells the format by the name
  const char* firstLine;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class WriteText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WriteText, ReadsBackToTheSameDoubles) {
  apptest::TempDir dir;
  const std::string path = dir / GetParam().fileName;
  const auto points = awkwardPoints();
  ASSERT_TRUE(meshfill::writePoints(path, points, GetParam().format));
  const std::string text = apptest::readFile(path);
  EXPECT_EQ(text.substr(0, text.find('\n')), GetParam().firstLine);
  EXPECT_NE(text.find("0.10000000000000001"), std::string::npos);  // %.17g, not shortest
  expectSameBits(apptest::readPoints(path), points);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, WriteText,
    ::testing::Values(TextCase{"AsciiPly", PointFormat::AsciiPly, "p.ply", "ply"},
                      TextCase{"Xyz", PointFormat::Xyz, "p.xyz",
                               "0.10000000000000001 -0 9.9999999999999694e-311"},
                      TextCase{"Csv", PointFormat::Csv, "p.csv", "x,y,z"}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return p.param.name; });

TEST(WritePoints, EmptyListGivesAValidEmptyFile) {
  apptest::TempDir dir;
  for (PointFormat format : {PointFormat::BinaryPly, PointFormat::AsciiPly}) {
    const std::string path = dir / "empty.ply";
    ASSERT_TRUE(meshfill::writePoints(path, {}, format));
    EXPECT_NE(apptest::readFile(path).find("element vertex 0\n"), std::string::npos);
    EXPECT_TRUE(apptest::readPoints(path).empty());
  }
  ASSERT_TRUE(meshfill::writePoints(dir / "empty.csv", {}, PointFormat::Csv));
  EXPECT_EQ(apptest::readFile(dir / "empty.csv"), "x,y,z\n");
}

TEST(WritePoints, ReplacesAnEarlierFileAndLeavesNoTemporaryFile) {
  apptest::TempDir dir;
  const std::string path = dir / "points.xyz";
  apptest::writeFile(path, "old contents, much longer than the new ones will be\n");
  const std::vector<MPoint> points = {MPoint(1, 2, 3)};
  ASSERT_TRUE(meshfill::writePoints(path, points, PointFormat::Xyz));
  EXPECT_EQ(apptest::readFile(path), "1 2 3\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"points.xyz"});
  // The new file gets ordinary permissions, not a temporary file's 0600.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// A write that fails half-way (the file-size limit stands in for a full disk, which works even
// for root) leaves the earlier file as it was and no temporary file. Runs in a child so the
// limit stays there.
TEST(WritePoints, FailedWriteKeepsTheEarlierFileIntact) {
  apptest::TempDir dir;
  const std::string path = dir / "points.ply";
  const std::vector<MPoint> before = {MPoint(1, 2, 3), MPoint(4, 5, 6)};
  ASSERT_TRUE(meshfill::writePoints(path, before, PointFormat::BinaryPly));
  const std::string earlier = apptest::readFile(path);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<MPoint> many(100000, MPoint(7, 8, 9));  // 2.4 MB
    const MStatus status = meshfill::writePoints(path, many, PointFormat::BinaryPly);
    if (status) ::_exit(10);  // the write should have failed
    const std::string message = status.errorString().str();
    if (message.find("File too large") == std::string::npos) ::_exit(11);
    if (message.find(path) == std::string::npos) ::_exit(12);
    ::_exit(0);
  }
  int childStatus = 0;
  ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus)) << "child ended by signal " << WTERMSIG(childStatus);
  EXPECT_EQ(WEXITSTATUS(childStatus), 0) << "10: write succeeded; 11, 12: message incomplete";

  EXPECT_EQ(apptest::readFile(path), earlier);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"points.ply"});
}

// A program stopped by SIGTERM during a write leaves neither its temporary file nor a partial
// target. In a child: a thread there sends the signal as soon as the temporary file appears,
// long before a write of this size can finish.
TEST(WritePoints, InterruptedWriteRemovesItsTemporaryFile) {
  apptest::TempDir dir;
  const std::string path = dir / "points.ply";
  apptest::writeFile(path, "earlier result");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    meshfill::installWriteSignalHandling();
    const std::vector<MPoint> many(2000000, MPoint(0.1, 0.2, 0.3));
    std::thread watcher([&] {
      while (true) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
          if (entry.path().filename().string().starts_with(".points.ply.")) {
            ::kill(::getpid(), SIGTERM);
            return;
          }
        }
      }
    });
    watcher.detach();
    meshfill::writePoints(path, many, PointFormat::AsciiPly);
    ::_exit(10);  // the signal should have ended the process first
  }
  int childStatus = 0;
  ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFSIGNALED(childStatus)) << "child exited with " << WEXITSTATUS(childStatus);
  EXPECT_EQ(WTERMSIG(childStatus), SIGTERM);
  EXPECT_EQ(apptest::readFile(path), "earlier result");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"points.ply"});
}

// A FIFO (like /dev/null or a pipe) cannot be replaced by a rename without breaking whoever
// reads it: it is written in place and stays a FIFO.
TEST(WritePoints, SpecialFileIsWrittenInPlace) {
  apptest::TempDir dir;
  const std::string fifo = dir / "pipe.ply";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string received;
  std::thread reader([&] { received = apptest::readFile(fifo); });
  const auto points = awkwardPoints();
  const MStatus status = meshfill::writePoints(fifo, points, PointFormat::AsciiPly);
  reader.join();
  ASSERT_TRUE(status) << status.errorString();

  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"pipe.ply"});  // no temporary file left
  const std::string copy = dir / "copy.ply";
  ASSERT_TRUE(meshfill::writePoints(copy, points, PointFormat::AsciiPly));
  EXPECT_EQ(received, apptest::readFile(copy));
}

TEST(WritePoints, UnusablePathsFailBeforeWritingAnything) {
  apptest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  apptest::writeFile(dir / "file", "x");
  const std::vector<MPoint> points = {MPoint(1, 2, 3)};
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir / "missing/points.ply", "No such file or directory"},
      {dir / "sub", "is a directory"},
      {dir / "sub/", "is a directory"},
      {dir / "file/points.ply", "is not a directory"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    const MStatus checked = meshfill::checkOutputPath(c.path);
    EXPECT_FALSE(checked) << c.path;
    EXPECT_NE(checked.errorString().str().find(c.reason), std::string::npos)
        << c.path << ": " << checked.errorString();
    EXPECT_FALSE(meshfill::writePoints(c.path, points, PointFormat::BinaryPly)) << c.path;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"file", "sub"}));
  EXPECT_TRUE(meshfill::checkOutputPath(dir / "new.ply"));
}

TEST(PointFormat, NamesAndExtensions) {
  for (PointFormat f :
       {PointFormat::BinaryPly, PointFormat::AsciiPly, PointFormat::Xyz, PointFormat::Csv})
    EXPECT_EQ(meshfill::pointFormatFromName(meshfill::pointFormatName(f)), f);
  EXPECT_EQ(meshfill::pointFormatFromName("ply"), std::nullopt);
  EXPECT_EQ(meshfill::pointFormatFromName("Binary"), std::nullopt);

  const struct {
    const char* path;
    PointFormat format;
  } cases[] = {
      {"points.ply", PointFormat::BinaryPly}, {"points.xyz", PointFormat::Xyz},
      {"points.XYZ", PointFormat::Xyz},       {"out/points.csv", PointFormat::Csv},
      {"points", PointFormat::BinaryPly},     {"dir.xyz/points", PointFormat::BinaryPly},
      {"points.csv.ply", PointFormat::BinaryPly}, {".csv", PointFormat::Csv},
  };
  for (const auto& c : cases) EXPECT_EQ(meshfill::pointFormatForPath(c.path), c.format) << c.path;
}

// Three voxels apart from each other, so that their boxes share no corner.
std::vector<MPoint> voxelList() {
  return {MPoint(0, 0, 0),   MPoint(1, 1, 1),       // volume 1
          MPoint(2, 0, 0),   MPoint(3, 0.5, 1),     // 0.5
          MPoint(0, 2, -1),  MPoint(0.5, 2.5, -0.5)};  // 0.125
}

TEST(WriteVoxels, CornerPlyKeepsTheListOrder) {
  apptest::TempDir dir;
  const auto corners = voxelList();
  ASSERT_TRUE(meshfill::writeVoxelCorners(dir / "voxels.ply", corners));
  const std::string bytes = apptest::readFile(dir / "voxels.ply");
  EXPECT_NE(bytes.find("element vertex 6\n"), std::string::npos);
  expectSameBits(apptest::readPoints(dir / "voxels.ply"), corners);
}

TEST(WriteVoxels, ObjBoxesAreClosedOutwardBoxesOfTheVoxels) {
  apptest::TempDir dir;
  const std::string path = dir / "voxels.obj";
  ASSERT_TRUE(meshfill::writeVoxelBoxesObj(path, voxelList()));

  meshfill::ImportedMesh mesh;
  const MStatus status = meshfill::importMesh(path, mesh);
  ASSERT_TRUE(status) << status.errorString();
  EXPECT_EQ(mesh.vertices.size(), 3u * 8);
  EXPECT_EQ(mesh.triangles.size(), 3u * 12);
  const auto topology = meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles);
  EXPECT_TRUE(topology.closed());
  EXPECT_EQ(topology.misorientedEdges, 0u);
  EXPECT_EQ(topology.eulerCharacteristic(), 3 * 2);

  double sixVolume = 0.0;  // positive only when every quad faces outwards
  for (const auto& t : mesh.triangles) {
    const MPoint& a = mesh.vertices[static_cast<std::size_t>(t[0])];
    const MPoint& b = mesh.vertices[static_cast<std::size_t>(t[1])];
    const MPoint& c = mesh.vertices[static_cast<std::size_t>(t[2])];
    sixVolume += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) +
                 a.z * (b.x * c.y - b.y * c.x);
  }
  EXPECT_NEAR(sixVolume / 6.0, 1.625, 1e-12);

  const auto bounds = meshfill::computeBounds(mesh.vertices);
  EXPECT_EQ(bounds.min, MPoint(0, 0, -1));
  EXPECT_EQ(bounds.max, MPoint(3, 2.5, 1));
}

TEST(WriteVoxels, FileKindFollowsTheExtension) {
  apptest::TempDir dir;
  const auto corners = voxelList();
  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "boxes.OBJ", corners));
  meshfill::ImportedMesh boxes;
  ASSERT_TRUE(meshfill::importMesh(dir / "boxes.OBJ", boxes));
  EXPECT_EQ(boxes.vertices.size(), 3u * 8);

  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "corners.xyz", corners));
  expectSameBits(apptest::readPoints(dir / "corners.xyz"), corners);
  ASSERT_TRUE(meshfill::writeVoxelFile(dir / "corners", corners));
  EXPECT_EQ(apptest::readFile(dir / "corners").rfind("ply\nformat binary_little_endian", 0), 0u);
  expectSameBits(apptest::readPoints(dir / "corners"), corners);
}

TEST(WriteVoxels, EmptyListGivesEmptyFiles) {
  apptest::TempDir dir;
  ASSERT_TRUE(meshfill::writeVoxelCorners(dir / "none.ply", {}));
  EXPECT_TRUE(apptest::readPoints(dir / "none.ply").empty());
  ASSERT_TRUE(meshfill::writeVoxelBoxesObj(dir / "none.obj", {}));
  EXPECT_EQ(apptest::readFile(dir / "none.obj").find("\nv "), std::string::npos);
}

}  // namespace
