// What a fill run tells its user on the error stream: the line of what it wrote (with the
// sizes of the files as they are on disk), --quiet, and the progress line, which only a
// terminal gets. And the preview written as the other outputs are, through links.

#include "AppTestFiles.h"
#include "Png.h"
#include "Progress.h"

#include <host/Progress.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using apptest::ProgramRun;

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";
const std::string kKnot = MESHFILL_SOURCE_DIR "/examples/knot.obj";

class Run : public ::testing::Test {
protected:
  void SetUp() override {
    apptest::writeFile(dir / "cube.obj",
                       apptest::objText(testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1))));
    apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                             MPoint(0, 0, 0), MPoint(1, 1, 1), true, false)));
    // Open at the side: vertical lines still cross it twice, so the uniform filler fills it.
    apptest::writeFile(dir / "open-side.obj", apptest::objText(testmesh::openBox(
                                                  MPoint(0, 0, 0), MPoint(1, 1, 1), false, true)));
  }
  ProgramRun run(const std::vector<std::string>& args,
                 const std::vector<std::string>& environment = {}) {
    return apptest::runProgram(kProgram, args, dir.path(), environment);
  }
  // "N B" for a file under 1000 bytes, as the line gives its size.
  std::string smallSize(const std::string& name) {
    const auto bytes = fs::file_size(dir / name);
    EXPECT_LT(bytes, 1000u) << name;
    return std::to_string(bytes) + " B";
  }

  apptest::TempDir dir;
};

// ----------------------------------------------------------------------------------------------
// The line of what was written

struct WroteCase {
  const char* name;
  std::vector<std::string> args;
  // The line's text before " in <time> s"; "@name" stands for that file's size ("359 B").
  std::string line;
};

void PrintTo(const WroteCase& c, std::ostream* os) { *os << c.name; }

class WroteLine : public Run, public ::testing::WithParamInterface<WroteCase> {};

TEST_P(WroteLine, NamesEveryOutputWithItsFormatAndSize) {
  const WroteCase& c = GetParam();
  const ProgramRun r = run(c.args, {"MESHFILL_NO_GL=1"});
  ASSERT_EQ(r.exitCode, 0) << r;
  std::string expected = c.line;
  for (std::size_t at; (at = expected.find('@')) != std::string::npos;) {
    const std::size_t end = expected.find(')', at);
    expected.replace(at, end - at, smallSize(expected.substr(at + 1, end - at - 1)));
  }
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0], expected + " in ")) << expected << "\n" << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WroteLine,
    ::testing::Values(
        WroteCase{"RayBinaryPly",
                  {"ray", "cube.obj", "-n", "10", "-o", "p.ply"},
                  "meshfill: wrote 10 points to 'p.ply' (binary PLY, @p.ply)"},
        WroteCase{"UniformCsv",
                  {"uniform", "cube.obj", "-n", "7", "-o", "p.csv"},
                  "meshfill: wrote 7 points to 'p.csv' (CSV, @p.csv)"},
        WroteCase{"RayAsciiPly",
                  {"ray", "cube.obj", "-n", "5", "-o", "p.ply", "--format", "ascii"},
                  "meshfill: wrote 5 points to 'p.ply' (ASCII PLY, @p.ply)"},
        WroteCase{"NpyFloat32",
                  {"ray", "cube.obj", "-n", "10", "-o", "p.npy", "--dtype", "float32"},
                  "meshfill: wrote 10 points to 'p.npy' (NPY float32, @p.npy)"},
        WroteCase{"PointsOnStandardOutputHaveNoSize",
                  {"ray", "cube.obj", "-n", "10", "-o", "-"},
                  "meshfill: wrote 10 points to standard output (binary PLY)"},
        WroteCase{"ADeviceHasNoSize",
                  {"uniform", "cube.obj", "-n", "10", "-o", "/dev/null"},
                  "meshfill: wrote 10 points to '/dev/null' (binary PLY)"}),
    [](const ::testing::TestParamInfo<WroteCase>& p) { return p.param.name; });

// The voxel command names its voxel file too, with the count of voxels that file holds.
TEST_F(Run, TheVoxelLineNamesTheVoxelFile) {
  const ProgramRun r = run({"voxel", "cube.obj", "-r", "2", "-n", "10", "-o", "p.xyz", "--voxels",
                            "v.ply"});
  ASSERT_EQ(r.exitCode, 0) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  const std::string expected = "meshfill: wrote 10 points to 'p.xyz' (XYZ, " +
                               smallSize("p.xyz") + ") and 4 voxels to 'v.ply' (corners as " +
                               "binary PLY, " + smallSize("v.ply") + ") in ";
  EXPECT_TRUE(apptest::isWroteLine(r.errLines()[0], expected)) << expected << "\n" << r;
}

// --stats replaces the line (on standard output, or on the error stream when the points take
// standard output); a run that fails has none.
TEST_F(Run, StatsAndFailuresHaveNoWroteLine) {
  const ProgramRun stats = run({"ray", "cube.obj", "-n", "10", "-o", "p.ply", "--stats"});
  ASSERT_EQ(stats.exitCode, 0) << stats;
  EXPECT_EQ(stats.err, "");
  EXPECT_NE(stats.out.find("\nseed: "), std::string::npos) << stats;

  const ProgramRun piped = run({"ray", "cube.obj", "-n", "10", "-o", "-", "--stats"});
  ASSERT_EQ(piped.exitCode, 0) << piped;
  EXPECT_EQ(piped.err.find("wrote"), std::string::npos) << piped;
  EXPECT_NE(piped.err.find("\nseed: "), std::string::npos) << piped;
  EXPECT_TRUE(piped.out.starts_with("ply\n")) << piped;

  apptest::writeFile(dir / "sheet.obj", apptest::objText(testmesh::sheet(2.0, 0.5)));
  const ProgramRun failed = run({"ray", "sheet.obj", "-n", "10", "-o", "p.ply"});
  EXPECT_EQ(failed.exitCode, 1) << failed;
  EXPECT_EQ(failed.err.find("wrote"), std::string::npos) << failed;
}

// ----------------------------------------------------------------------------------------------
// --quiet: no warnings, no line of what was written; errors still print

struct QuietCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  int exitCode;
  std::size_t loudLines;  // what the run prints without --quiet
  std::string err;        // all it prints with it
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class Quiet : public Run, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(Quiet, DropsWarningsAndTheWroteLineButNotErrors) {
  const QuietCase& c = GetParam();
  // Without --quiet the run prints its warnings and the line of what it wrote.
  std::vector<std::string> loud = c.args;
  loud.erase(std::find(loud.begin(), loud.end(), "--quiet"));
  const ProgramRun said = run(loud, c.environment);
  EXPECT_EQ(said.exitCode, c.exitCode) << said;
  EXPECT_EQ(said.errLines().size(), c.loudLines) << said;

  const ProgramRun r = run(c.args, c.environment);
  EXPECT_EQ(r.exitCode, c.exitCode) << r;
  EXPECT_EQ(r.err, c.err) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quiet,
    ::testing::Values(
        QuietCase{"OpenMeshWarning", {"ray", "open.obj", "-n", "50", "-o", "p.ply", "--quiet"},
                  {}, 0, 2, ""},
        QuietCase{"UniformOpenMeshWarning",
                  {"uniform", "open-side.obj", "-n", "50", "-o", "p.ply", "--quiet"}, {}, 0, 2, ""},
        QuietCase{"BinvoxWarning",
                  {"voxel", kKnot, "-r", "8", "-n", "10", "-o", "p.ply", "--voxels", "v.binvox",
                   "--quiet"},
                  {}, 0, 2, ""},
        QuietCase{"NoOpenGLNoticeButThePreviewsError",
                  {"ray", "cube.obj", "-n", "10", "-o", "p.ply", "--preview", "p.png", "--quiet"},
                  {"MESHFILL_NO_GL=1"}, 1, 2,
                  "meshfill: no preview drawn: no OpenGL context (MESHFILL_NO_GL is set)\n"},
        QuietCase{"ImportError",
                  {"ray", "missing.obj", "-o", "p.ply", "--quiet"}, {}, 1, 1,
                  "meshfill: cannot import 'missing.obj': No such file or directory\n"}),
    [](const ::testing::TestParamInfo<QuietCase>& p) { return p.param.name; });

// ----------------------------------------------------------------------------------------------
// Progress

struct TextCase {
  const char* name;
  std::string what;
  std::uint64_t done, total;
  double seconds;
  unsigned int tick;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, SaysHowFarAndHowLong) {
  const TextCase& c = GetParam();
  EXPECT_EQ(meshfill::progressText(c.what, c.done, c.total, c.seconds, c.tick), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(
        TextCase{"CountedWithRateAndTimeLeft", "UniformFiller1.outSamples", 1200000, 5000000,
                 2.0, 0, "meshfill: 1200000 of 5000000 points (24%), 600.0k/s, 6 s left"},
        TextCase{"MinutesLeft", "", 1000, 1000000, 1.0, 0,
                 "meshfill: 1000 of 1000000 points (0%), 1.0k/s, 16 min 39 s left"},
        TextCase{"DoneHasNoTimeLeft", "", 50, 50, 0.5, 0, "meshfill: 50 of 50 points (100%), 100/s"},
        TextCase{"NothingYetHasNoRate", "", 0, 80, 1.0, 0, "meshfill: 0 of 80 points (0%)"},
        TextCase{"UncountedSpins", "RayFiller1.outSamples", 0, 0, 3.25, 1,
                 "meshfill: RayFiller1.outSamples / 3.2 s"},
        TextCase{"SpinnerTurns", "reading knot.obj", 0, 0, 1.0, 6,
                 "meshfill: reading knot.obj - 1.0 s"},
        TextCase{"LongNamesAreCut", std::string(200, 'x'), 0, 0, 1.0, 0,
                 "meshfill: " + std::string(68, 'x')}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return p.param.name; });

// The line follows the host's progress: a compute that counts is shown counting, a message
// written meanwhile erases the line first, and the end erases it.
TEST(ProgressLine, ShowsTheHostsComputeAndErasesItselfForMessagesAndAtTheEnd) {
  std::ostringstream terminal;
  {
    meshfill::ProgressLine line(meshfill::ProgressShown::kAfterDelay, terminal, {std::chrono::milliseconds(0),
                                                 std::chrono::milliseconds(10)});
    const host::ComputeProgress compute("UniformFiller1.outSamples");
    host::setProgressTotal(400);
    host::advanceProgress(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    line.stream() << "meshfill: warning: a message\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    line.stop();
  }
  const std::string text = terminal.str();
  const std::string counting = "\rmeshfill: 100 of 400 points (25%)";
  const std::size_t first = text.find(counting);
  ASSERT_NE(first, std::string::npos) << text;
  const std::size_t message = text.find("\r\033[Kmeshfill: warning: a message\n");
  ASSERT_NE(message, std::string::npos) << text;
  EXPECT_LT(first, message);
  EXPECT_NE(text.find(counting, message), std::string::npos) << "drawn again below: " << text;
  EXPECT_TRUE(text.ends_with("\033[K\r\033[K")) << text;
}

// The timing the program's line takes: one second, four redraws a second, unless
// MESHFILL_PROGRESS_TIMING gives two numbers of milliseconds; anything else keeps the
// defaults and says so.
TEST(ProgressLine, TimingFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    long after, redraw;
    bool warns;
  } cases[] = {
      {nullptr, 1000, 250, false}, {"0,10", 0, 10, false},  {"1500,1", 1500, 1, false},
      {"", 1000, 250, true},       {"10", 1000, 250, true}, {"0,0", 1000, 250, true},
      {"-1,10", 1000, 250, true},  {"5,x", 1000, 250, true}, {"5,10,", 1000, 250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("MESHFILL_PROGRESS_TIMING", c.value, 1);
    else
      ::unsetenv("MESHFILL_PROGRESS_TIMING");
    std::string warning = "left over";
    const meshfill::ProgressTiming timing = meshfill::progressTimingFromEnvironment(warning);
    EXPECT_EQ(timing.after.count(), c.after);
    EXPECT_EQ(timing.redraw.count(), c.redraw);
    if (c.warns) {
      EXPECT_EQ(warning, "meshfill: warning: MESHFILL_PROGRESS_TIMING is '" +
                             std::string(c.value) +
                             "', not AFTER,REDRAW in milliseconds (REDRAW from 1); the progress "
                             "line keeps 1000,250");
    } else {
      EXPECT_EQ(warning, "");
    }
  }
  // The program's line says it once, on the stream it draws on.
  ::setenv("MESHFILL_PROGRESS_TIMING", "soon", 1);
  std::ostringstream terminal;
  { meshfill::ProgressLine line(meshfill::ProgressShown::kAfterDelay, terminal); }
  ::unsetenv("MESHFILL_PROGRESS_TIMING");
  EXPECT_EQ(terminal.str(),
            "meshfill: warning: MESHFILL_PROGRESS_TIMING is 'soon', not AFTER,REDRAW in "
            "milliseconds (REDRAW from 1); the progress line keeps 1000,250\n");
}

TEST(ProgressLine, DisabledWritesOnlyTheMessages) {
  std::ostringstream err;
  {
    meshfill::ProgressLine line(meshfill::ProgressShown::kNever, err, {std::chrono::milliseconds(0),
                                             std::chrono::milliseconds(10)});
    const host::ComputeProgress compute("RayFiller1.outSamples");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line.stream() << "meshfill: warning: a message\n";
  }
  EXPECT_EQ(err.str(), "meshfill: warning: a message\n");
}

// The program on a terminal: a fill shows its node counting the points made of those asked,
// and ends with the line erased and the line of what was written. The line is asked to show
// at once and redraw every 10 ms (MESHFILL_PROGRESS_TIMING), so that a count part way is drawn
// whatever the machine's speed: each fill runs for hundreds of redraws.
struct TerminalCase {
  const char* name;
  std::vector<std::string> args;
  std::string count;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class OnATerminal : public Run, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(OnATerminal, ALongFillShowsThePointsMadeOfAsked) {
  const TerminalCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.begin() + 1, kKnot);
  for (const char* arg : {"-n", c.count.c_str(), "-o", "/dev/null"}) args.emplace_back(arg);
  const ProgramRun shown = apptest::runProgramOnTerminal(kProgram, args, dir.path(),
                                                          {"MESHFILL_PROGRESS_TIMING=0,10"});
  ASSERT_EQ(shown.exitCode, 0) << shown;
  // "\rmeshfill: 1200000 of <count> points (24%)", with a count part way.
  const std::string of = " of " + c.count + " points (";
  bool partWay = false;
  for (std::size_t at = shown.err.find(of); at != std::string::npos && !partWay;
       at = shown.err.find(of, at + 1)) {
    const std::size_t line = shown.err.rfind("\rmeshfill: ", at);
    if (line == std::string::npos) continue;
    const std::string done = shown.err.substr(line + 11, at - line - 11);
    partWay = !done.empty() && done != "0" && done != c.count &&
              std::all_of(done.begin(), done.end(), [](char d) { return d >= '0' && d <= '9'; });
  }
  EXPECT_TRUE(partWay) << "no count part way: " << shown;
  // The terminal turns the line end into \r\n.
  const std::size_t end =
      shown.err.rfind("\r\033[Kmeshfill: wrote " + c.count + " points to '/dev/null'");
  ASSERT_NE(end, std::string::npos) << shown;
  EXPECT_TRUE(shown.err.ends_with(" s\r\n")) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Fills, OnATerminal,
    ::testing::Values(TerminalCase{"Ray", {"ray"}, "6000000"},
                      TerminalCase{"Voxel", {"voxel"}, "25000000"},
                      // One thread, so that the fill lasts as long as the others.
                      TerminalCase{"Uniform", {"uniform", "--threads", "1"}, "15000000"}),
    [](const ::testing::TestParamInfo<TerminalCase>& p) { return p.param.name; });

// --quiet shows nothing on a terminal; on a file or pipe, as in every other test here, there is
// no progress: their error streams hold no carriage return.
TEST_F(Run, OnATerminalQuietShowsNoProgressAndAPipeGetsNone) {
  const std::vector<std::string> args = {"ray", kKnot, "-n", "6000000", "-o", "/dev/null"};
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const ProgramRun none = apptest::runProgramOnTerminal(kProgram, quiet, dir.path());
  ASSERT_EQ(none.exitCode, 0) << none;
  EXPECT_EQ(none.err, "") << none;

  const ProgramRun piped = run(args);
  ASSERT_EQ(piped.exitCode, 0) << piped;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped;
}

// ----------------------------------------------------------------------------------------------
// The preview, written as the other outputs are

// A link is written through (it stays a link, its file gets the picture), a device in place.
TEST_F(Run, APreviewIsWrittenThroughALinkAndInPlaceOnADevice) {
  fs::create_directory(dir / "pictures");
  fs::create_symlink("pictures/real.png", dir / "view.png");
  fs::create_symlink("view.png", dir / "again.png");  // a link to the link
  for (const char* name : {"view.png", "again.png"}) {
    fs::remove(dir / "pictures/real.png");
    const ProgramRun r = run({"ray", "cube.obj", "-n", "20", "-o", "p.ply", "--preview", name,
                              "--size", "64x48"});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r;
    EXPECT_TRUE(fs::is_symlink(dir / "view.png")) << name;
    EXPECT_TRUE(fs::is_symlink(dir / "again.png")) << name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(testpng::read(dir / "pictures/real.png", width, height, pixels)) << name;
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // No temporary file left beside the picture.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pictures"), fs::directory_iterator()),
              1);
  }
  const ProgramRun device =
      run({"ray", "cube.obj", "-n", "20", "-o", "p.ply", "--preview", "/dev/null"});
  EXPECT_EQ(device.exitCode, 0) << device;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A link that leads to another output's file is that file: refused before any work.
TEST_F(Run, APreviewThroughALinkToThePointsIsRefused) {
  fs::create_symlink("p.png", dir / "view.png");
  const ProgramRun r =
      run({"ray", "cube.obj", "-n", "20", "-o", "p.png", "--format", "xyz", "--preview",
           "view.png"});
  EXPECT_EQ(r.exitCode, 2) << r;
  ASSERT_EQ(r.errLines().size(), 1u) << r;
  EXPECT_NE(r.err.find("the points and the preview cannot both go to 'view.png'"),
            std::string::npos)
      << r;
  EXPECT_FALSE(fs::exists(dir / "p.png"));
}

}  // namespace
