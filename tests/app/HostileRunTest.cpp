// The program's run under hostile outputs and limits: an output naming the mesh it is made
// from, an append-only directory, a reader of standard output that goes away, counts from
// --density far out of range, a limit of threads below the cores. Every file is made here.

#include "AppTestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";

// The mesh as ASCII PLY text, a format the program reads and writes alike.
std::string plyText(const testmesh::TriMesh& mesh) {
  std::string text = "ply\nformat ascii 1.0\nelement vertex " +
                     std::to_string(mesh.vertices.size()) +
                     "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                     std::to_string(mesh.triangles.size()) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const MPoint& p : mesh.vertices)
    text += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
  for (const auto& t : mesh.triangles)
    text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
            std::to_string(t[2]) + "\n";
  return text;
}

const testmesh::TriMesh kCube = testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2));

// ----------------------------------------------------------------------------------------------
// An output that names the mesh itself, however spelled, is refused before the mesh is read:
// the rename at the end would have put the points over it.

struct SelfOutputCase {
  const char* name;
  const char* mesh;     // made in the directory
  const char* link;     // when set, a link of this name to the mesh
  std::vector<std::string> args;
};

void PrintTo(const SelfOutputCase& c, std::ostream* os) { *os << c.name; }

class OutputOverTheMesh : public ::testing::TestWithParam<SelfOutputCase> {};

TEST_P(OutputOverTheMesh, IsAUsageErrorAndLeavesTheMesh) {
  const SelfOutputCase& c = GetParam();
  apptest::TempDir dir;
  const std::string mesh =
      std::string_view(c.mesh).ends_with(".ply") ? plyText(kCube) : apptest::objText(kCube);
  apptest::writeFile(dir / c.mesh, mesh);
  if (c.link) {
    ASSERT_EQ(::symlink(c.mesh, (dir / c.link).c_str()), 0);
  }
  const std::vector<std::string> before = dir.entries();
  const apptest::ProgramRun r =
      apptest::runProgram(kProgram, c.args, dir.path(), {"MESHFILL_NO_GL=1"});
  EXPECT_EQ(r.exitCode, 2) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_NE(r.err.find("would replace the mesh '"), std::string::npos) << r;
  EXPECT_EQ(apptest::readFile(dir / c.mesh), mesh);
  EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverTheMesh,
    ::testing::Values(
        SelfOutputCase{"PlainName", "m.ply", nullptr, {"ray", "m.ply", "-n", "50", "-o", "m.ply"}},
        SelfOutputCase{"DotSlash", "m.ply", nullptr,
                       {"uniform", "m.ply", "-n", "50", "-o", "./m.ply"}},
        SelfOutputCase{"OtherDirectorySpelling", "m.ply", nullptr,
                       {"uniform", "./m.ply", "-n", "50", "-o", "sub/../m.ply"}},
        SelfOutputCase{"ThroughALink", "m.ply", "l.ply",
                       {"ray", "m.ply", "-n", "50", "-o", "l.ply"}},
        SelfOutputCase{"MeshThroughALink", "m.ply", "l.ply",
                       {"ray", "l.ply", "-n", "50", "-o", "m.ply"}},
        SelfOutputCase{"VoxelBoxesOverAnObj", "m.obj", nullptr,
                       {"voxel", "m.obj", "-r", "4", "-n", "50", "-o", "p.ply", "--voxels",
                        "./m.obj"}},
        SelfOutputCase{"VoxelCornersOverAPly", "m.ply", nullptr,
                       {"voxel", "m.ply", "-r", "4", "-n", "50", "--voxels", "m.ply"}}),
    [](const ::testing::TestParamInfo<SelfOutputCase>& p) { return p.param.name; });

// An output beside the mesh, of another name, is written as before.
TEST(OutputOverTheMesh, AnotherNameBesideItIsWritten) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "m.ply", plyText(kCube));
  const apptest::ProgramRun r = apptest::runProgram(
      kProgram, {"ray", "m.ply", "-n", "50", "-o", "m2.ply", "--quiet"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r;
  EXPECT_EQ(apptest::readPoints(dir / "m2.ply").size(), 50u);
}

// ----------------------------------------------------------------------------------------------
// An append-only directory takes a new file but lets none be renamed or removed: the temporary
// of a write would stay behind. The run is refused before the mesh is read, leaving nothing.

class AppendOnlyDirectory : public ::testing::Test {
protected:
  void SetUp() override {
    apptest::writeFile(dir / "m.obj", apptest::objText(kCube));
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    setAppendOnly(true);
    if (!appendOnly_)
      GTEST_SKIP() << "this file system or user cannot make a directory append-only";
  }
  void TearDown() override {
    if (appendOnly_) setAppendOnly(false);
  }
  void setAppendOnly(bool on) {
    const int fd = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) appendOnly_ = on;
    }
    ::close(fd);
  }
  apptest::TempDir dir;
  bool appendOnly_ = false;
};

// The module's own line that the voxel list comes from the CPU stays under --quiet.
std::vector<std::string> programLines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : apptest::linesOf(err))
    if (!line.starts_with("voxelize: ")) lines.push_back(line);
  return lines;
}

// A preview is checked as early, and its problem told at the end beside the points written.
TEST_F(AppendOnlyDirectory, IsRefusedBeforeAnyWorkAndLeavesNoTemporary) {
  const struct {
    std::vector<std::string> args;
    const char* message;
    bool pointsWritten;
  } cases[] = {
      {{"ray", "m.obj", "-n", "50", "-o", "out/p.ply"},
       "meshfill: cannot write 'out/p.ply': directory 'out' is append-only", false},
      {{"uniform", "m.obj", "-n", "50", "-o", "out/p.xyz"},
       "meshfill: cannot write 'out/p.xyz': directory 'out' is append-only", false},
      {{"voxel", "m.obj", "-r", "4", "-n", "50", "-o", "p.ply", "--voxels", "out/v.obj"},
       "meshfill: cannot write 'out/v.obj': directory 'out' is append-only", false},
      {{"voxel", "m.obj", "-r", "4", "-n", "50", "-o", "p.ply", "--preview", "out/v.png"},
       "meshfill: no preview drawn: cannot write 'out/v.png': directory 'out' is append-only",
       true}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const apptest::ProgramRun r =
        apptest::runProgram(kProgram, args, dir.path(), {"MESHFILL_NO_GL=1"});
    EXPECT_EQ(r.exitCode, 1) << c.args.back() << ": " << r;
    EXPECT_EQ(programLines(r.err), std::vector<std::string>{c.message}) << r;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << c.args.back() << ": " << r;
    EXPECT_EQ(apptest::fileExists(dir / "p.ply"), c.pointsWritten) << c.args.back();
    std::filesystem::remove(dir / "p.ply");
  }
}

// ----------------------------------------------------------------------------------------------
// A reader of the points on standard output that has gone (`| head` having read its fill):
// with --quiet the run ends silently, and in every case by SIGPIPE, as a filter does.

struct BrokenPipeRun {
  int status = 0;  // as waitpid gives it
  std::string err;
};

// Runs the program in `dir` with standard output a pipe whose reading end is already closed.
BrokenPipeRun runIntoClosedPipe(const std::string& dir, const std::vector<std::string>& args) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("MESHFILL_NO_GL", "1", 1);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(121);
  }
  for (int fd : {out[0], out[1], err[1]}) ::close(fd);
  BrokenPipeRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  EXPECT_EQ(::waitpid(child, &run.status, 0), child);
  return run;
}

TEST(ReaderOfStandardOutputGone, EndsAsSigpipeAndSilentlyWithQuiet) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "m.obj", apptest::objText(kCube));
  const struct {
    std::vector<std::string> args;
    bool quiet;
  } cases[] = {
      {{"ray", "m.obj", "-n", "20000", "-o", "-", "--quiet"}, true},
      {{"uniform", "m.obj", "-n", "20000", "-o", "-", "--format", "xyz", "-q"}, true},
      {{"voxel", "m.obj", "-r", "4", "-n", "20000", "-o", "/dev/stdout", "--quiet"}, true},
      {{"uniform", "m.obj", "-n", "20000", "-o", "-"}, false},
  };
  for (const auto& c : cases) {
    const BrokenPipeRun r = runIntoClosedPipe(dir.path(), c.args);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << c.args[0] << " exited " << WEXITSTATUS(r.status)
                                       << ": " << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGPIPE) << c.args[0];
    if (c.quiet) {
      EXPECT_TRUE(programLines(r.err).empty()) << c.args[0] << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "meshfill: cannot write '-': Broken pipe\n");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"m.obj"});
  }
}

// ----------------------------------------------------------------------------------------------
// Counts from --density that no run can make: one short line with the numbers as %g.

TEST(DensityOutOfRange, IsOneShortLineWithReadableNumbers) {
  apptest::TempDir dir;
  apptest::writeFile(dir / "m.obj", apptest::objText(kCube));  // volume 8
  const struct {
    const char* density;
    const char* expected;
  } cases[] = {
      {"1e-9", "--density 1e-09 over a volume of 8 gives 0 points; COUNT must be"},
      {"1e300", "--density 1e+300 over a volume of 8 gives 8e+300 points; COUNT must be"},
      {"0.01", "--density 0.01 over a volume of 8 gives 0 points; COUNT must be"},
  };
  for (const auto& c : cases) {
    const apptest::ProgramRun r = apptest::runProgram(
        kProgram, {"ray", "m.obj", "--density", c.density, "-o", "p.ply"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << r;
    ASSERT_EQ(r.errLines().size(), 1u) << r;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r;
    EXPECT_LT(r.err.size(), 160u) << r;
  }
  // A mesh turned inside out: its negative volume in the same form.
  testmesh::TriMesh inverted = kCube;
  for (auto& t : inverted.triangles) std::swap(t[1], t[2]);
  apptest::writeFile(dir / "inv.obj", apptest::objText(inverted));
  const apptest::ProgramRun r = apptest::runProgram(
      kProgram, {"uniform", "inv.obj", "--density", "5", "-o", "p.ply", "-q"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("has a signed volume of -8 (inside out?)"), std::string::npos) << r;
}

// ----------------------------------------------------------------------------------------------
// A limit of processes per user (ulimit -u) below the threads the pools would start: the run
// starts fewer threads and makes the points an unlimited run makes (a failed thread start
// aborted it). The limit binds only a user other than root, so the run is nobody's.

// Runs the program in `dir` as nobody with RLIMIT_NPROC `processes`; gives its exit status
// (128 + a signal that ended it) and its error stream.
apptest::ProgramRun runAsNobodyWithin(const std::string& dir,
                                      const std::vector<std::string>& args, rlim_t processes) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    const rlimit limit{processes, processes};
    if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
        ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0)
      ::_exit(120);
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(121);
  }
  ::close(err[1]);
  apptest::ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
    run.err.append(buffer, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  run.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return run;
}

TEST(FewThreadsAllowed, TheRunStartsFewerAndMakesTheSamePoints) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak checker starts a thread of its own at the exit, which the limit "
                  "refuses: no program of this build ends cleanly under it";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "the test runs the program as nobody, which needs root";
  apptest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  apptest::writeFile(dir / "m.obj",
                     apptest::objText(testmesh::sphere(MPoint(0, 0, 0), 1, 16, 24)));
  // 7 leaves the program a thread or two once the libraries' own have started at its load.
  for (const rlim_t processes : {rlim_t{7}, rlim_t{10}, rlim_t{16}}) {
    for (const char* command : {"ray", "voxel", "uniform"}) {
      const std::vector<std::string> common = {command, "m.obj", "-n", "20000", "--seed", "9",
                                               "--quiet"};
      std::vector<std::string> free = common, limited = common;
      free.insert(free.end(), {"-o", "free.ply"});
      limited.insert(limited.end(), {"-o", "limited.ply"});
      ASSERT_EQ(apptest::runProgram(kProgram, free, dir.path()).exitCode, 0);
      const apptest::ProgramRun r = runAsNobodyWithin(dir.path(), limited, processes);
      ASSERT_EQ(r.exitCode, 0) << command << " within " << processes << ": " << r.err;
      EXPECT_EQ(apptest::readFile(dir / "limited.ply"), apptest::readFile(dir / "free.ply"))
          << command << " within " << processes;
    }
  }
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Boxes single precision cannot hold on the GPU: a unit cube at 10^7 and a 10-unit one at 10^8.
// The pass voxelizes them on the CPU and says so, so that the program with OpenGL writes the
// points and voxels it writes without (where the voxel list was a quarter of the cube's).
namespace {

TEST(VoxelOfABoxFloatsCannotHold, WritesWhatTheCpuPathWritesWithOneLine) {
  for (const auto& [name, lo, side] : {std::tuple{"at1e7", 1e7, 1.0},
                                       std::tuple{"tenAt1e8", 1e8, 10.0}}) {
    apptest::TempDir dir;
    apptest::writeFile(dir / "cube.ply",
                       plyText(testmesh::box(MPoint(lo, lo, lo),
                                             MPoint(lo + side, lo + side, lo + side))));
    const std::vector<std::string> args = {"voxel", "cube.ply", "-n", "500", "--seed", "3",
                                           "-r", "16", "-o", "p.npy", "--voxels", "v.npy"};
    const apptest::ProgramRun gl = apptest::runProgram(kProgram, args, dir.path());
    ASSERT_EQ(gl.exitCode, 0) << name << gl;
    const std::string points = apptest::readFile(dir / "p.npy");
    const std::string voxels = apptest::readFile(dir / "v.npy");
    const apptest::ProgramRun cpu =
        apptest::runProgram(kProgram, args, dir.path(), {"MESHFILL_NO_GL=1"});
    ASSERT_EQ(cpu.exitCode, 0) << name << cpu;
    EXPECT_EQ(apptest::readFile(dir / "p.npy"), points) << name;
    EXPECT_EQ(apptest::readFile(dir / "v.npy"), voxels) << name;
    EXPECT_NE(gl.err.find("voxelize: single precision cannot hold 16 x 16 x 16 cells"),
              std::string::npos)
        << name << gl;
  }
}

// Ctrl-C during info of a large mesh ends the program by the signal, at once: info writes
// nothing, so no handler holds the signal back.
TEST(InfoOfALargeMesh, EndsBySigintAtOnce) {
  apptest::TempDir dir;
  const testmesh::TriMesh sphere = testmesh::sphere(MPoint(0, 0, 0), 1.0, 1000, 1000);
  std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                    std::to_string(sphere.vertices.size()) +
                    "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                    std::to_string(sphere.triangles.size()) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const MPoint& p : sphere.vertices) {
    const double xyz[3] = {p.x, p.y, p.z};
    ply.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
  }
  for (const auto& t : sphere.triangles) {
    const int corners[3] = {t[0], t[1], t[2]};
    ply.push_back('\3');
    ply.append(reinterpret_cast<const char*>(corners), sizeof corners);
  }
  apptest::writeFile(dir / "sphere.ply", ply);
  const std::string outPath = dir / "stdout.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::signal(SIGINT, SIG_DFL);  // as a shell starts a command in the foreground
    ::execl(kProgram.c_str(), kProgram.c_str(), "info", "sphere.ply",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The program itself running (not this process's copy before the exec), then well into info.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  int status = 0;
  for (std::error_code error;
       !std::filesystem::equivalent(std::filesystem::read_symlink(exe, error), kProgram, error);) {
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended before the program ran";
    ::usleep(10000);
  }
  ::usleep(500000);
  ASSERT_EQ(::kill(child, SIGINT), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(apptest::readFile(outPath), "");
}

}  // namespace
