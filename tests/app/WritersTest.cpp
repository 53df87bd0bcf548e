// The point and voxel writers: exact round trips in every format, the choice of format, and the
// write through a temporary file that leaves an earlier file intact when the write fails.

#include "AppTestFiles.h"
#include "MeshImport.h"
#include "Topology.h"
#include "Writers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

// A program stopped by a signal during a write leaves neither its temporary file nor a partial
// target. In a child: a thread there sends the signal as soon as the temporary file appears,
// long before a write of this size can finish.
class InterruptedWrite : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWrite,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

TEST_P(InterruptedWrite, RemovesItsTemporaryFile) {
  const int signal = GetParam();
  apptest::TempDir dir;
  const std::string path = dir / "points.ply";
  apptest::writeFile(path, "earlier result");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};  // SIGQUIT would dump core
    ::setrlimit(RLIMIT_CORE, &noCore);
    meshfill::installWriteSignalHandling();
    const std::vector<MPoint> many(2000000, MPoint(0.1, 0.2, 0.3));
    std::thread watcher([&] {
      while (true) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
          if (entry.path().filename().string().starts_with(".points.ply.")) {
            ::kill(::getpid(), signal);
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
  EXPECT_EQ(WTERMSIG(childStatus), signal);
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

// Where a write through each kind of name ends up. A link stays a link and the file it leads
// to gets the points; this process's descriptors, however named, are written in place with
// their offset kept; a name of 250 characters fits with its temporary name.
//
//   dir/
//     points.ply                 regular file, replaced
//     link.ply -> real.ply       the link kept, real.ply replaced
//     chain.ply -> link.ply      two hops
//     dangling.ply -> new.ply    new.ply made, the link kept
//     out -> sub/                a link to a directory: the file made inside sub/
//     fd.ply -> /proc/self/fd/N  N a pipe or an open file of this process
TEST(WritePoints, EveryKindOfTargetGetsThePointsAndStaysWhatItIs) {
  apptest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  const auto link = [&](const std::string& to, const std::string& name) {
    ASSERT_EQ(::symlink(to.c_str(), (dir / name).c_str()), 0) << std::strerror(errno);
  };
  const std::vector<MPoint> points = {MPoint(1, 2, 3), MPoint(-4, 5.5, 6)};
  const std::string expected = [&] {
    apptest::TempDir other;
    EXPECT_TRUE(meshfill::writePoints(other / "p.xyz", points, PointFormat::Xyz));
    return apptest::readFile(other / "p.xyz");
  }();

  apptest::writeFile(dir / "real.ply", "earlier");
  link("real.ply", "link.ply");
  link("link.ply", "chain.ply");
  link("new.ply", "dangling.ply");
  link("sub", "out");
  const std::string longName(250, 'n');

  struct Case {
    std::string target;
    std::string readBack;  // where the points must be
    std::vector<std::string> links;  // names that must still be links
  };
  const Case cases[] = {
      {dir / "points.ply", dir / "points.ply", {}},
      {dir / "link.ply", dir / "real.ply", {"link.ply"}},
      {dir / "chain.ply", dir / "real.ply", {"chain.ply", "link.ply"}},
      {dir / "dangling.ply", dir / "new.ply", {"dangling.ply"}},
      {dir / "out/inside.ply", dir / "sub/inside.ply", {"out"}},
      {dir / longName, dir / longName, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(meshfill::writePoints(c.target, points, PointFormat::Xyz));
    EXPECT_EQ(apptest::readFile(c.readBack), expected);
    for (const std::string& name : c.links) {
      struct stat info {};
      ASSERT_EQ(::lstat((dir / name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << name << " is no longer a link";
    }
  }
  for (const std::string& entry : dir.entries()) {
    EXPECT_EQ(entry.find(".tmp-"), std::string::npos) << "left behind: " << entry;
  }

  // An open file of this process through /proc/self/fd and through a link to /dev/fd: written
  // at the descriptor's offset, the descriptor left open.
  const std::string logged = dir / "log.txt";
  const int fd = ::open(logged.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head\n", 5), 5);
  link("/dev/fd/" + std::to_string(fd), "fd.ply");
  for (const std::string& target :
       {"/proc/self/fd/" + std::to_string(fd), dir / "fd.ply"}) {
    ASSERT_TRUE(meshfill::writePoints(target, points, PointFormat::Xyz)) << target;
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "still open";
  ::close(fd);
  EXPECT_EQ(apptest::readFile(logged), "head\n" + expected + expected);
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "fd.ply").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// "-" and a pipe reached through /proc/self/fd: written in place; a reader that has gone makes
// the write fail with a broken pipe, not kill the process.
TEST(WritePoints, PipesAndStandardOutputAreWrittenInPlace) {
  const std::vector<MPoint> points(50000, MPoint(0.25, 0.5, 0.75));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  ASSERT_TRUE(meshfill::writePoints("/proc/self/fd/" + std::to_string(fds[1]), points,
                                    PointFormat::BinaryPly));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  apptest::TempDir dir;
  ASSERT_TRUE(meshfill::writePoints(dir / "copy.ply", points, PointFormat::BinaryPly));
  EXPECT_EQ(received, apptest::readFile(dir / "copy.ply"));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int gone[2];
    if (::pipe(gone) != 0 || ::dup2(gone[1], 1) < 0) ::_exit(20);
    ::close(gone[0]);  // no reader any more
    meshfill::installWriteSignalHandling();
    const MStatus status = meshfill::writePoints("-", points, PointFormat::Xyz);
    const bool brokenPipe =
        !status && status.errorString().str() == "cannot write '-': Broken pipe";
    ::_exit(brokenPipe ? 0 : 21);
  }
  int childStatus = 0;
  ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus)) << "ended by signal " << WTERMSIG(childStatus);
  EXPECT_EQ(WEXITSTATUS(childStatus), 0);
}

TEST(WritePoints, SameOutputFileSeesThroughOtherSpellings) {
  apptest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  apptest::writeFile(dir / "a.ply", "x");
  ASSERT_EQ(::symlink("a.ply", (dir / "l.ply").c_str()), 0);
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir / "a.ply", dir / "a.ply", true},
      {dir / "a.ply", dir / "./a.ply", true},
      {dir / "a.ply", dir / "sub/../a.ply", true},
      {dir / "a.ply", dir / "l.ply", true},
      {dir / "new.ply", dir / "sub/../new.ply", true},  // not there yet
      {"-", "/dev/stdout", true},
      {"/dev/fd/1", "/proc/self/fd/1", true},
      {dir / "a.ply", dir / "b.ply", false},
      {dir / "new.ply", dir / "sub/new.ply", false},
      {"-", "/dev/stderr", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meshfill::sameOutputFile(c.a, c.b), c.same) << c.a << " and " << c.b;
  }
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
      {"points.NPY", PointFormat::Npy},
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
