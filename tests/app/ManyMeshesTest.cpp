// Many meshes in one call: stems, output templates and seeds as functions, tasks in child
// processes, then the built program on a few boxes and a broken file: a failure reported and
// the others written, outputs by directory and {stem}, the plan's refusals before any work,
// -j giving the files of a run one mesh at a time, --json reports against the files, info of
// many, and a stop signal leaving no partial file.

#include "AppTestFiles.h"
#include "Args.h"
#include "ChildRuns.h"
#include "MeshBatch.h"
#include "Sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>
#include <thread>

namespace {

using apptest::ProgramRun;
// Keys in the order written.
using json = nlohmann::ordered_json;

// ----------------------------------------------------------------------------------------------
// Names, templates and seeds

TEST(MeshStem, IsTheFileNameWithoutItsExtension) {
  // One extension comes off, after a closing .gz in either case: 'a.obj.gz' gives 'a', but
  // 'a.b.ply' keeps 'a.b'. A dot that starts the file name or sits in a directory's name marks no
  // extension, and a path ending in '/' has an empty stem.
  const struct {
    const char* mesh;
    const char* stem;
  } cases[] = {
      {"a.obj", "a"},          {"dir/sub/a.obj", "a"},  {"a.obj.gz", "a"},
      {"A.STL.GZ", "A"},       {"a", "a"},              {"x.gz", "x"},
      {"a.b.ply", "a.b"},      {"dir/.hidden", ".hidden"}, {"dir.d/mesh", "mesh"},
      {"./a.off", "a"},        {"dir/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(meshfill::meshStem(c.mesh), c.stem) << c.mesh;
}

// outputTemplate looks at the disk as well as the text, so the test makes a real directory and a
// real file for the names without a slash to meet.
TEST(OutputTemplate, DirectoriesStandForStemAndExtension) {
  apptest::TempDir dir;
  std::filesystem::create_directory(dir / "existing");
  apptest::writeFile(dir / "file.ply", "x");
  // A closing '/' or an existing directory makes the name a directory, and only then does the
  // extension matter: 'out/' with ply becomes 'out/{stem}.ply', while 'o/{stem}-pts.csv' keeps its
  // csv though ply is passed. '-' goes through unchanged.
  const struct {
    std::string name, extension, templ;
  } cases[] = {
      {"out/", "ply", "out/{stem}.ply"},
      {dir / "existing", "xyz", dir / "existing/{stem}.xyz"},
      {dir / "existing/", "png", dir / "existing/{stem}.png"},
      {dir / "file.ply", "ply", dir / "file.ply"},
      {dir / "missing", "ply", dir / "missing"},  // no '/': a file
      {"-", "ply", "-"},
      {"o/{stem}-pts.csv", "ply", "o/{stem}-pts.csv"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meshfill::outputTemplate(c.name, c.extension), c.templ) << c.name;
  // Each {stem} in the name is replaced, not just the first, and a name without one comes back as
  // it is.
  EXPECT_EQ(meshfill::expandTemplate("{stem}/{stem}.ply", "knot"), "knot/knot.ply");
  EXPECT_EQ(meshfill::expandTemplate("plain.ply", "knot"), "plain.ply");
}

TEST(OutputBraces, OnlyStemIsAPlaceholder) {
  for (const char* good : {"out.ply", "{stem}", "a{stem}b{stem}.ply", "dir/{stem}/p.ply"})
    EXPECT_TRUE(meshfill::checkOutputBraces(good, "-o")) << good;
  // Characters count from 1 and the first brace out of place is the one named. In '{stem}}' the
  // placeholder takes characters 1 to 6, so the stray brace is the seventh; in '{{stem}}' the
  // first brace already fails, as no 'stem}' follows it directly.
  const struct {
    const char* name;
    const char* message;
  } bad[] = {
      {"{name}.ply", "-o '{name}.ply' has a '{' at character 1"},
      {"out/{stem", "-o 'out/{stem' has a '{' at character 5"},
      {"stem}.ply", "-o 'stem}.ply' has a '}' at character 5"},
      {"{{stem}}", "-o '{{stem}}' has a '{' at character 1"},
      {"{stem}}", "-o '{stem}}' has a '}' at character 7"},
  };
  for (const auto& c : bad) {
    const MStatus status = meshfill::checkOutputBraces(c.name, "-o");
    // The error text is read only after the status is known to be a failure.
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.errorString().str(),
              std::string(c.message) + ": {stem} is the only placeholder in an output name");
  }
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  std::string text;
  // Two digits and the terminating zero. The zero padding in the format matters: without it a byte
  // such as 0x0a would give one digit and the text would fall short of 64.
  char byte[3];
  for (std::uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

// The standard's examples (one block, two blocks, the padding spilling into a second block)
// and a long message.
TEST(Sha256, GivesTheKnownDigests) {
  // The padding needs a byte for its marker and 8 for the length, so the 56-byte message comes to
  // 65 and runs over a 64-byte block. The 1000 bytes fill 15 blocks and leave 40, which with the 9
  // fit in a sixteenth.
  const struct {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(meshfill::sha256(c.message)), c.digest) << c.message.size() << " bytes";
}

// The seeds Python's hashlib gives for seed_for(base, name), so that the program and the
// Python batch fill a mesh alike.
TEST(MeshSeed, IsPythonsSeedForOfTheBaseAndTheFileName) {
  // The bases include 0 and the largest 32-bit value, and some seeds lie above 2147483647, so a
  // signed type anywhere on the way would show. The two rows for knot.obj differ only in the
  // directory and share a seed.
  const struct {
    std::uint32_t base;
    std::string mesh;
    std::uint32_t seed;
  } cases[] = {
      {3, "knot.obj", 1629980321u},
      {3, "some/dir/knot.obj", 1629980321u},  // the directory does not count
      {3, "k2.obj", 2273319781u},
      {0, "a.obj", 784828341u},
      {7, "cube.obj", 1552436950u},
      {12345, "dir with space.ply", 3084878072u},
      {4294967295u, std::string(100, 'x') + ".stl", 2959279021u},
  };
  for (const auto& c : cases) EXPECT_EQ(meshfill::meshSeed(c.base, c.mesh), c.seed) << c.mesh;
}

// Parses a command line and plans it as the program would, without starting a run. A failure is
// recorded but does not stop the caller, which gets whatever runs there are; hence the size is
// asserted before a run is indexed.
std::vector<meshfill::MeshRun> plan(std::vector<std::string_view> args) {
  meshfill::Invocation invocation;
  const MStatus parsed = meshfill::parseArguments(args, invocation);
  EXPECT_TRUE(parsed) << parsed.errorString();
  std::vector<meshfill::MeshRun> runs;
  const MStatus planned = meshfill::planMeshRuns(invocation, runs);
  EXPECT_TRUE(planned) << planned.errorString();
  return runs;
}

TEST(PlanMeshRuns, ExpandsEachOutputAndDerivesSeedsOnlyForMany) {
  // Each of the three outputs names its place in another way: a directory, a template for the
  // file, and a template for the directory. The mesh in 'd/' shows that its own directory does not
  // carry over to the outputs.
  const auto many = plan({"voxel", "d/a.obj", "b.stl", "-o", "pts/", "--voxels",
                          "vox/{stem}.npy", "--preview", "{stem}/shot.png", "--seed", "9"});
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0].mesh, "d/a.obj");
  EXPECT_EQ(many[0].invocation.mesh, "d/a.obj");
  EXPECT_EQ(many[0].invocation.voxel.output, "pts/a.ply");
  EXPECT_EQ(many[0].invocation.voxel.voxels, "vox/a.npy");
  EXPECT_EQ(many[0].invocation.voxel.preview, "a/shot.png");
  // The directories to make come after {stem} is filled in, in the order points, voxels, preview,
  // and without a closing slash. The preview's therefore differs from mesh to mesh: 'a' here.
  EXPECT_EQ(many[0].directories, (std::vector<std::string>{"pts", "vox", "a"}));
  // The base seed 9 is mixed with the file name alone, so moving a mesh to another directory does
  // not change its points.
  EXPECT_EQ(many[0].invocation.voxel.seed, meshfill::meshSeed(9, "a.obj"));
  EXPECT_EQ(many[1].invocation.voxel.output, "pts/b.ply");
  EXPECT_EQ(many[1].invocation.voxel.seed, meshfill::meshSeed(9, "b.stl"));

  // One mesh keeps its seed and its plain name, with no directory to make.
  const auto one = plan({"ray", "d/a.obj", "-o", "p.xyz", "--seed", "9"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].invocation.ray.output, "p.xyz");
  // The given seed is used as it stands, not mixed with the name. That lets a run of one mesh
  // repeat its file from a run of many, when it is given the derived seed.
  EXPECT_EQ(one[0].invocation.ray.seed, 9u);
  EXPECT_TRUE(one[0].directories.empty());
  // Without --seed every mesh draws its own.
  for (const auto& run : plan({"uniform", "a.obj", "b.obj", "-o", "o/"}))
    EXPECT_EQ(run.invocation.uniform.seed, std::nullopt);
}

// ----------------------------------------------------------------------------------------------
// Tasks in child processes

// A task of the shell's: `script` run by /bin/sh with `args` as $1...
meshfill::ChildTask shellTask(const std::string& script, std::vector<std::string> args = {}) {
  meshfill::ChildTask task{"/bin/sh", {"sh", "-c", script, "sh"}, {}};
  task.args.insert(task.args.end(), args.begin(), args.end());
  return task;
}

TEST(RunInChildren, ReportsInTaskOrderWithWhatEachWroteAndHowItEnded) {
  // Later tasks end first; a task that dies by a signal is reported as such.
  std::vector<meshfill::ChildTask> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(shellTask("sleep 0.$((4 - $1))4; [ $1 = 2 ] && kill -KILL $$; "
                              "echo out $1; echo err $1 >&2; exit $(($1 % 2))",
                              {std::to_string(i)}));
  }
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    std::vector<std::size_t> order;
    std::vector<meshfill::ChildResult> results;
    meshfill::runInChildren(tasks, jobs, [&](std::size_t i, const meshfill::ChildResult& r) {
      order.push_back(i);
      results.push_back(r);
    });
    ASSERT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    for (std::size_t i : {0u, 1u, 3u}) {
      EXPECT_EQ(results[i].signal, 0);
      EXPECT_EQ(results[i].exitCode, static_cast<int>(i % 2));
      EXPECT_EQ(results[i].out, "out " + std::to_string(i) + "\n");
      EXPECT_EQ(results[i].err, "err " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(results[2].signal, SIGKILL);
    EXPECT_EQ(results[2].out, "");
    EXPECT_FALSE(results[2].ok());
    EXPECT_TRUE(results[0].ok());
    EXPECT_FALSE(results[1].ok());
  }
}

// A child gets the task's arguments as they are (no shell reads them), its variables beside
// this process's, and none of this process's descriptors but its standard ones; a program that
// cannot be started fails its task alone, with one line. (The other child's pipes, open here
// while it runs beside, are not among the descriptors either.)
TEST(RunInChildren, GivesEachChildItsArgumentsVariablesAndNothingMore) {
  ::setenv("MESHFILL_TEST_KEPT", "kept", 1);
  ::setenv("MESHFILL_TEST_REPLACED", "old", 1);
  const std::string odd = "a b;$(touch x)'\"*\n";
  std::vector<meshfill::ChildTask> tasks = {
      shellTask("printf '%s|' \"$@\"", {odd, "", "-x"}),
      shellTask("echo $MESHFILL_TEST_KEPT $MESHFILL_TEST_REPLACED $MESHFILL_TEST_ADDED"),
      shellTask("ls -l /proc/self/fd >&2; ls /proc/self/fd | wc -l"),
      {"/nonexistent/meshfill", {"meshfill"}, {}},
  };
  tasks[1].environment = {"MESHFILL_TEST_REPLACED=new", "MESHFILL_TEST_ADDED=added"};
  int inheritable = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    const int flags = ::fcntl(fd, F_GETFD);
    inheritable += fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC);
  }
  std::vector<meshfill::ChildResult> results;
  meshfill::runInChildren(tasks, 2, [&](std::size_t, const meshfill::ChildResult& r) {
    results.push_back(r);
  });
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].out, odd + "||-x|");
  EXPECT_EQ(results[1].out, "kept new added\n");
  // 0, 1, 2, the directory ls reads, and what this process was given open across exec.
  EXPECT_EQ(results[2].out, std::to_string(4 + inheritable) + "\n") << results[2].err;
  EXPECT_EQ(results[3].exitCode, 1);
  EXPECT_EQ(results[3].err,
            "meshfill: no process could be started for it: No such file or directory\n");
  for (int i : {0, 1, 2}) EXPECT_TRUE(results[static_cast<std::size_t>(i)].ok()) << i;
  ::unsetenv("MESHFILL_TEST_KEPT");
  ::unsetenv("MESHFILL_TEST_REPLACED");
}

// -j N runs N tasks at once, no more: each task puts a file of its own in a directory while it
// runs and notes how many are there, until one task has seen N or it has waited ten seconds,
// so that the peak is N on a machine of any speed.
TEST(RunInChildren, RunsAtMostJobsTasksAtOnce) {
  apptest::TempDir dir;
  const std::string running = dir / "running", seen = dir / "seen";
  std::filesystem::create_directory(running);
  const std::string script =
      "touch \"$1/$$\"; i=0; while :; do n=$(ls \"$1\" | wc -l); echo $n >> \"$2\"; "
      "[ $n -ge $3 ] && touch \"$2.reached\"; [ -e \"$2.reached\" ] || [ $i -ge 1000 ] && "
      "break; i=$((i + 1)); sleep 0.01; done; "
      // Long enough for a task more than -j allows to have started beside this one.
      "sleep 0.05; rm \"$1/$$\"";
  for (const int jobs : {1, 2, 3}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove(seen);
    std::filesystem::remove(seen + ".reached");
    std::vector<meshfill::ChildTask> tasks(static_cast<std::size_t>(2 * jobs + 1),
                                           shellTask(script, {running, seen, std::to_string(jobs)}));
    std::size_t reported = 0;
    meshfill::runInChildren(tasks, jobs, [&](std::size_t, const meshfill::ChildResult& r) {
      EXPECT_TRUE(r.ok()) << r.err;
      ++reported;
    });
    EXPECT_EQ(reported, tasks.size());
    int peak = 0;
    std::istringstream counts(apptest::readFile(seen));
    for (int n = 0; counts >> n;) peak = std::max(peak, n);
    EXPECT_EQ(peak, jobs);
  }
}

// Under nohup (SIGHUP ignored) a hang-up changes nothing: every task runs and is reported, and
// the process goes on. SIGHUP, left at its default, stops the tasks and ends the process by it.
TEST(RunInChildren, AnIgnoredHangUpIsNotPassedOn) {
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
      const std::vector<meshfill::ChildTask> tasks(4, shellTask("kill -HUP $PPID; sleep 0.02"));
      int reported = 0;
      meshfill::runInChildren(tasks, 1, [&](std::size_t, const meshfill::ChildResult& r) {
        reported += r.ok();
      });
      ::_exit(reported == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    if (ignored) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "not every task was reported";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGHUP);
    }
  }
}

// ----------------------------------------------------------------------------------------------
// The program

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";

// Boxes far apart, so that a file holding another mesh's points shows.
const MPoint kNearLo(0, 0, 0), kNearHi(1, 1, 1);
// The boxes overlap in y and z, so x alone tells them apart: near ends at 1 and far begins at 10.
const MPoint kFarLo(10, 0, 0), kFarHi(12, 2, 1);

// Holds a fresh directory with two good meshes and a broken one for each test, and runs the
// program inside it. Names in the arguments can then be short and relative, and the messages quote
// them in just that form.
class ManyMeshes : public ::testing::Test {
protected:
  void SetUp() override {
    apptest::writeFile(dir / "near.obj", apptest::objText(testmesh::box(kNearLo, kNearHi)));
    apptest::writeFile(dir / "far.obj", apptest::objText(testmesh::box(kFarLo, kFarHi)));
    apptest::writeFile(dir / "broken.obj", "garbage");
  }

public:  // for the helpers that run a table of cases
  // The directory is passed as the place to run in, so an output such as 'out/' lands under it,
  // where the tests look for it.
  ProgramRun run(const std::vector<std::string>& args) {
    return apptest::runProgram(kProgram, args, dir.path());
  }

  // googletest builds a new fixture object for each test, so tests share no files. The cases of a
  // table within one test do share the directory, and so write to names of their own or check that
  // nothing was written.
  apptest::TempDir dir;
};

// An empty list counts as within, so a check on points needs their number tested beside it.
bool allWithin(const std::vector<std::array<double, 3>>& points, const MPoint& lo,
               const MPoint& hi) {
  // Coordinates written to a file and read back may be rounded slightly past a face. The slack is
  // tiny beside the gap of 9 between the two boxes, so it cannot hide a mix-up.
  const double slack = 1e-5;
  for (const auto& p : points) {
    if (p[0] < lo.x - slack || p[0] > hi.x + slack || p[1] < lo.y - slack ||
        p[1] > hi.y + slack || p[2] < lo.z - slack || p[2] > hi.z + slack)
      return false;
  }
  return true;
}

using apptest::linesOf;

// The lines of a run's standard error but the notices of a run without OpenGL (the program's
// and the voxelization's), which the no-OpenGL test runs add to each mesh's.
std::vector<std::string> errLinesBesideGL(const ProgramRun& r) {
  // The other lines keep their order, so callers can check the count and then go by position, with
  // or without OpenGL.
  std::vector<std::string> lines;
  for (const std::string& line : r.errLines())
    if (line.find("no OpenGL context") == std::string::npos) lines.push_back(line);
  return lines;
}

// Under a limit on open files: -j far past what it allows still runs every mesh (the jobs
// are lowered to fit), and a limit that leaves no room for even one child's pipes fails each
// mesh with one line of its own and the run with status 1, rather than stopping the program.
TEST_F(ManyMeshes, JobsFitTheOpenFileLimit) {
  std::vector<std::string> meshes;
  for (int i = 0; i < 24; ++i) {
    meshes.push_back("m" + std::to_string(i) + ".obj");
    apptest::writeFile(dir / meshes.back(), apptest::objText(testmesh::box(kNearLo, kNearHi)));
  }
  const auto underLimit = [&](int files, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"-c", "ulimit -n " + std::to_string(files) +
                                               " && exec \"$0\" \"$@\"",
                                     kProgram, "info"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"-j", "1024"});
    return apptest::runProgram("/bin/sh", args, dir.path());
  };
  const ProgramRun roomy = underLimit(40, meshes);
  EXPECT_EQ(roomy.exitCode, 0) << roomy;
  std::size_t reports = 0;
  for (const std::string& line : linesOf(roomy.out)) reports += line.starts_with("mesh: ");
  EXPECT_EQ(reports, meshes.size()) << roomy;

#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime tests memory through a pipe of its own, for which this limit
  // leaves no descriptors: its checks would fail, not the program.
  return;
#endif
  const ProgramRun none = underLimit(7, {"m0.obj", "m1.obj"});
  EXPECT_EQ(none.exitCode, 1) << none;
  EXPECT_EQ(none.errLines(),
            (std::vector<std::string>{
                "meshfill: m0.obj: no process could be started for it: Too many open files",
                "meshfill: m1.obj: no process could be started for it: Too many open files",
                "meshfill: 2 of 2 meshes failed: 'm0.obj', 'm1.obj'"}))
      << none;
}

TEST_F(ManyMeshes, ABrokenMeshIsReportedAndTheOthersAreWritten) {
  for (const char* command : {"ray", "voxel", "uniform"}) {
    SCOPED_TRACE(command);
    // Each command gets a directory of its own; otherwise files left by the command before could
    // satisfy the checks on this one.
    const std::string out = std::string("out-") + command;
    const ProgramRun r =
        run({command, "near.obj", "broken.obj", "far.obj", "-n", "200", "-o", out + "/"});
    // Status 1 means that a mesh failed while the run went on; a refused command line gives 2
    // instead.
    EXPECT_EQ(r.exitCode, 1) << r;
    const auto near = apptest::readPoints(dir / (out + "/near.ply"));
    const auto far = apptest::readPoints(dir / (out + "/far.ply"));
    EXPECT_EQ(near.size(), 200u);
    EXPECT_EQ(far.size(), 200u);
    EXPECT_TRUE(allWithin(near, kNearLo, kNearHi));
    EXPECT_TRUE(allWithin(far, kFarLo, kFarHi));
    EXPECT_FALSE(apptest::fileExists(dir / (out + "/broken.ply")));
    // A line for each mesh in their order, naming it (what the good ones wrote, why the broken
    // one failed), then the summary.
    const std::vector<std::string> lines = errLinesBesideGL(r);
    // Three meshes and the summary. The test stops here on another count, since the lines are then
    // read by index.
    ASSERT_EQ(lines.size(), 4u) << r;
    EXPECT_TRUE(lines[0].starts_with("meshfill: near.obj: wrote 200 points to '" + out +
                                     "/near.ply'")) << r;
    EXPECT_TRUE(lines[1].starts_with("meshfill: broken.obj: cannot import 'broken.obj'")) << r;
    EXPECT_TRUE(lines[2].starts_with("meshfill: far.obj: wrote 200 points to '" + out +
                                     "/far.ply'")) << r;
    EXPECT_EQ(lines[3], "meshfill: 1 of 3 meshes failed: 'broken.obj'");
  }
}

// One row of a table of voxel runs: what to add to the common arguments, and the files that must
// then exist.
struct OutputCase {
  const char* name;
  std::vector<std::string> options;
  // An even index belongs to near and an odd one to far. The first pair holds the points, and
  // later pairs the voxels or previews.
  std::vector<std::string> files;  // near's and far's, in that order, for each output
};

// Voxel runs of the two meshes with each case's outputs: the files where the case says, each
// with the points (or the voxels' corners) of the mesh its name says.
void expectOutputsWhereTheySay(ManyMeshes& test, const std::vector<OutputCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The common arguments keep the runs small. Each case's options follow them, and '-o' is left
    // to the case.
    std::vector<std::string> args = {"voxel", "near.obj", "far.obj", "-n", "50", "-r", "4"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = test.run(args);
    // A failed ASSERT returns from this helper only, which must return void for that; the
    // remaining cases of the table are then not run.
    ASSERT_EQ(r.exitCode, 0) << r;
    // Each mesh's line of what it wrote, and nothing else.
    const std::vector<std::string> lines = errLinesBesideGL(r);
    ASSERT_EQ(lines.size(), 2u) << r;
    EXPECT_TRUE(lines[0].starts_with("meshfill: near.obj: wrote 50 points to '")) << r;
    EXPECT_TRUE(lines[1].starts_with("meshfill: far.obj: wrote 50 points to '")) << r;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string path = test.dir / c.files[i];
      ASSERT_TRUE(apptest::fileExists(path)) << path;
      // A picture holds no points to read, so its existence is the whole check.
      if (path.ends_with(".png")) continue;
      const auto points = apptest::readPoints(path);
      const bool isNear = i % 2 == 0;
      EXPECT_TRUE(allWithin(points, isNear ? kNearLo : kFarLo, isNear ? kNearHi : kFarHi))
          << path;
      // Only the first pair holds the 50 points asked for. The number of entries in a voxel list
      // follows from the shape and the grid, so there only the place of the corners is checked.
      if (i < 2) {
        EXPECT_EQ(points.size(), 50u) << path;
      }
    }
  }
}

TEST_F(ManyMeshes, OutputsGoWhereTheDirectoryOrTheTemplateSays) {
  // The directory has to be there before the run: 'existing' has no slash, and would be taken for
  // a file's name if nothing stood there.
  std::filesystem::create_directory(dir / "existing");
  expectOutputsWhereTheySay(
      *this,
      {
          {"DirectoryMadeWithItsSlash", {"-o", "made/"}, {"made/near.ply", "made/far.ply"}},
          {"ExistingDirectoryWithoutSlash", {"-o", "existing"},
           {"existing/near.ply", "existing/far.ply"}},
          {"DirectoryByFormat", {"-o", "csv/", "--format", "csv"},
           {"csv/near.csv", "csv/far.csv"}},
          {"Template", {"-o", "t/{stem}-points.xyz"}, {"t/near-points.xyz", "t/far-points.xyz"}},
          {"DirectoryPerMesh", {"-o", "{stem}/points.ply"}, {"near/points.ply", "far/points.ply"}},
          {"Voxels", {"-o", "p/", "--voxels", "v/{stem}.ply"},
           {"p/near.ply", "p/far.ply", "v/near.ply", "v/far.ply"}},
      });
}

// The pictures need OpenGL (left out of the run without it).
TEST_F(ManyMeshes, PreviewsGoWhereTheDirectoryOrTheTemplateSays) {
  expectOutputsWhereTheySay(
      *this, {
                 {"VoxelsAndPreview",
                  {"-o", "p/", "--voxels", "v/{stem}.ply", "--preview", "shots/", "--size",
                   "64x48"},
                  {"p/near.ply", "p/far.ply", "v/near.ply", "v/far.ply", "shots/near.png",
                   "shots/far.png"}},
             });
}

// Builds the refusal for a single name shared by two meshes. The count is fixed at 2, so each case
// using it must pass two meshes. The extension is that of the chosen format: with '--format csv'
// the hint ends in '{stem}.csv'.
std::string oneForMany(const std::string& what, const std::string& option,
                       const std::string& name, const std::string& extension) {
  return "2 meshes need " + what + " each, and " + option + " '" + name +
         "' names one: give a directory (DIR/) or a name with {stem} (DIR/{stem}." + extension +
         ")";
}

// Every refusal comes before any work: status 2, one line, and nothing made.
TEST_F(ManyMeshes, UsageErrorsComeBeforeAnyWork) {
  std::filesystem::create_directory(dir / "sub");
  // OBJ text under an .stl name does no harm here, since the run is refused before a mesh is read.
  // What matters is the stem, 'near' once more.
  apptest::writeFile(dir / "sub/near.stl", apptest::readFile(dir / "near.obj"));
  // With stem 'near-v', this mesh's voxel list under 'o/{stem}.ply' meets near's points under
  // 'o/{stem}-v.ply': both come to 'o/near-v.ply'.
  apptest::writeFile(dir / "near-v.obj", apptest::readFile(dir / "near.obj"));
  apptest::writeFile(dir / "mesh.ply", apptest::readFile(dir / "near.obj"));
  // Taken after the extra meshes are in place, so any difference later is something a refused run
  // made.
  const std::vector<std::string> before = dir.entries();
  // Clashes are looked for after the names are filled in, between meshes, within one mesh and
  // against the input meshes. Paths are compared by the file they lead to and not by their text:
  // './mesh.ply' is recognised as the input 'mesh.ply'.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the line up to " (see 'meshfill ... --help')"
  } cases[] = {
      {"SameStem", {"ray", "near.obj", "sub/near.stl", "-o", "out/"},
       "the points of 'near.obj' and the points of 'sub/near.stl' would both go to "
       "'out/near.ply'; give each mesh a name of its own"},
      {"SameMeshTwice", {"uniform", "far.obj", "far.obj", "-o", "o/{stem}.xyz"},
       "the points of 'far.obj' and the points of 'far.obj' would both go to 'o/far.xyz'; give "
       "each mesh a name of its own"},
      {"PointsOverAnothersVoxels",
       {"voxel", "near.obj", "near-v.obj", "-o", "o/{stem}-v.ply", "--voxels", "o/{stem}.ply"},
       "the points of 'near.obj' and the voxel list of 'near-v.obj' would both go to "
       "'o/near-v.ply'; give each mesh a name of its own"},
      {"OneMeshsOutputsMeet", {"voxel", "near.obj", "-o", "{stem}.ply", "--voxels", "near.ply"},
       "the points and the voxel list of 'near.obj' would both go to 'near.ply'"},
      {"OutputOverAMesh", {"ray", "mesh.ply", "far.obj", "-o", "./"},
       "the points of 'mesh.ply' would replace the mesh 'mesh.ply' ('./mesh.ply')"},
      {"OneFileForMany", {"ray", "near.obj", "far.obj", "-o", "all.ply"},
       oneForMany("a points file", "-o", "all.ply", "ply")},
      {"DefaultOutputForMany", {"uniform", "near.obj", "far.obj"},
       oneForMany("a points file", "-o", "points.ply", "ply")},
      {"StandardOutputForMany", {"ray", "near.obj", "far.obj", "-o", "-", "--format", "csv"},
       oneForMany("a points file", "-o", "-", "csv")},
      {"OneVoxelFileForMany", {"voxel", "near.obj", "far.obj", "-o", "o/", "--voxels", "v.ply"},
       oneForMany("a voxel file", "--voxels", "v.ply", "ply")},
      {"OnePreviewForMany", {"ray", "near.obj", "far.obj", "-o", "o/", "--preview", "p.png"},
       oneForMany("a preview", "--preview", "p.png", "png")},
      {"OtherPlaceholder", {"ray", "near.obj", "far.obj", "-o", "o/{name}.ply"},
       "-o 'o/{name}.ply' has a '{' at character 3: {stem} is the only placeholder in an output "
       "name"},
      {"PointsAndVoxelsOneTemplate",
       {"voxel", "near.obj", "far.obj", "-o", "o/", "--voxels", "o/"},
       "the points and the voxel list cannot both go to 'o/{stem}.ply'"},
      {"JsonAndStats", {"ray", "near.obj", "--json", "--stats"},
       "--json holds what --stats prints; give one"},
      {"JobsZero", {"ray", "near.obj", "far.obj", "-o", "o/", "-j", "0"},
       "-j takes the number of meshes to run at once, a whole number from 1 to 1024, not '0'"},
      {"JobsTooMany", {"info", "near.obj", "far.obj", "-j1025"},
       "-j takes the number of meshes to run at once, a whole number from 1 to 1024, not "
       "'1025'"},
      {"JobsWord", {"info", "near.obj", "--jobs", "all"},
       "-j takes the number of meshes to run at once, a whole number from 1 to 1024, not 'all'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(r.out, "");
    // The hint names the command that was run, which is the first argument of each case.
    const std::string help = " (see 'meshfill " + c.args[0] + " --help')\n";
    // The whole error stream is compared, so a second line or a notice from work already begun
    // would fail the case.
    EXPECT_EQ(r.err, "meshfill: " + c.message + help);
    EXPECT_EQ(dir.entries(), before);
  }
}

// Keyed by the bare file name, so that two directories compare equal when they hold the same names
// with the same bytes. The map sorts the names, as a directory is listed in no set order.
std::map<std::string, std::string> filesIn(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    files[entry.path().filename()] = apptest::readFile(entry.path());
  return files;
}

// The seed, not the number of meshes at once, decides each file; each mesh's file is the one a
// run of that mesh alone with its seed writes, and meshes of one shape under two names get
// streams of their own.
TEST_F(ManyMeshes, JobsGiveTheFilesOfOneMeshAtATime) {
  // The same bytes under another name: any difference between the two meshes' points can come only
  // from the seed derived from the name.
  apptest::writeFile(dir / "twin.obj", apptest::readFile(dir / "near.obj"));
  // The broken mesh goes along to show that a failure does not disturb the files or the order of
  // the others. It is the reason for the exit code 1 and for three files from four meshes.
  const std::vector<std::string> meshes = {"near.obj", "far.obj", "twin.obj", "broken.obj"};
  for (const char* command : {"ray", "voxel", "uniform"}) {
    SCOPED_TRACE(command);
    // Index 0 is the run with -j 1 and index 1 the one with -j 3.
    std::map<std::string, std::string> byJobs[2];
    std::vector<std::string> seedLines[2];
    for (int k = 0; k < 2; ++k) {
      // The two runs write to different directories, but the file names inside are the same, as
      // filesIn needs for the comparison.
      const std::string out = std::string(command) + (k == 0 ? "-one/" : "-three/");
      std::vector<std::string> args = {command};
      args.insert(args.end(), meshes.begin(), meshes.end());
      args.insert(args.end(), {"-n", "300", "--seed", "42", "--stats", "-o", out, "-j",
                               k == 0 ? "1" : "3"});
      const ProgramRun r = run(args);
      ASSERT_EQ(r.exitCode, 1) << r;
      byJobs[k] = filesIn(dir / out);
      // Only the lines naming the mesh and its seed are kept. The other statistics are not
      // compared between the runs.
      for (const std::string& line : linesOf(r.out))
        if (line.starts_with("mesh: ") || line.starts_with("seed: ")) seedLines[k].push_back(line);
    }
    EXPECT_EQ(byJobs[0], byJobs[1]);
    ASSERT_EQ(byJobs[0].size(), 3u);
    // Equal files here would mean that two meshes of one shape were given the same stream.
    EXPECT_NE(byJobs[0]["near.ply"], byJobs[0]["twin.ply"]);
    // In the order of the meshes, each with its seed, on any -j.
    const std::vector<std::string> expected = {
        "mesh: near.obj", "seed: " + std::to_string(meshfill::meshSeed(42, "near.obj")),
        "mesh: far.obj",  "seed: " + std::to_string(meshfill::meshSeed(42, "far.obj")),
        "mesh: twin.obj", "seed: " + std::to_string(meshfill::meshSeed(42, "twin.obj"))};
    EXPECT_EQ(seedLines[0], expected);
    EXPECT_EQ(seedLines[1], expected);

    // The mesh is run alone with the seed it was given among the others. A single mesh takes its
    // seed unchanged, so the bytes must match; deriving it a second time would give other points.
    const std::string alone = dir / (std::string(command) + "-alone.ply");
    const ProgramRun single =
        run({command, "far.obj", "-n", "300", "-o", alone, "--seed",
             std::to_string(meshfill::meshSeed(42, "far.obj"))});
    ASSERT_EQ(single.exitCode, 0) << single;
    EXPECT_EQ(apptest::readFile(alone), byJobs[0]["far.ply"]);
  }
  // Without --seed each mesh draws its own.
  const ProgramRun fresh = run({"ray", "near.obj", "twin.obj", "-o", "fresh/", "--stats"});
  ASSERT_EQ(fresh.exitCode, 0) << fresh;
  std::vector<std::string> seeds;
  for (const std::string& line : linesOf(fresh.out))
    if (line.starts_with("seed: ")) seeds.push_back(line);
  ASSERT_EQ(seeds.size(), 2u) << fresh;
  EXPECT_NE(seeds[0], seeds[1]);
}

// Parses the text one object to a line. A line that is not JSON is recorded as a failure and left
// out, so the count falls short and the callers' check on the size stops them before they index.
std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> objects;
  for (const std::string& line : linesOf(text)) {
    try {
      objects.push_back(json::parse(line));
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not JSON: '" << line << "': " << e.what();
    }
  }
  return objects;
}

// One object per mesh, in order, whose counts are what the files hold.
TEST_F(ManyMeshes, JsonReportsCarryTheCountsTheFilesHold) {
  // The phases are listed in the order they must appear in the report, which differs for voxel: it
  // voxelizes and samples where the others build a graph and fill.
  const struct {
    const char* command;
    std::vector<std::string> options;
    std::vector<std::string> phases;
    bool openAtTop;  // else at the bottom: an open box each filler still fills, with a warning
  } cases[] = {
      {"ray", {}, {"load", "graph", "fill", "write"}, true},
      {"voxel", {"-r", "6", "--voxels", "v/{stem}.ply"}, {"load", "voxelize", "sample", "write"},
       true},
      {"uniform", {"--threads", "2"}, {"load", "graph", "fill", "write"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Written anew for each command, as the open side depends on the case: the top for ray and
    // voxel, the bottom for uniform.
    apptest::writeFile(dir / "open.obj", apptest::objText(testmesh::openBox(
                                             kNearLo, kNearHi, c.openAtTop, !c.openAtTop)));
    const std::string out = std::string(c.command) + "/";
    std::vector<std::string> args = {c.command, "near.obj", "broken.obj", "open.obj", "-n",
                                     "120",     "--seed",   "5",          "--json",   "-o",
                                     out,       "-j",       "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exitCode, 1) << r;
    // The whole of standard output is parsed, so any text there besides the three objects would
    // fail.
    const std::vector<json> reports = jsonLines(r.out);
    ASSERT_EQ(reports.size(), 3u) << r;
    EXPECT_EQ(reports[0]["mesh"], "near.obj");
    EXPECT_EQ(reports[1]["mesh"], "broken.obj");
    EXPECT_EQ(reports[2]["mesh"], "open.obj");

    EXPECT_EQ(reports[1]["ok"], false);
    EXPECT_NE(reports[1]["error"].get<std::string>().find("cannot import 'broken.obj'"),
              std::string::npos)
        << reports[1];
    // A failed mesh still has its list of outputs, which is empty and not absent.
    EXPECT_EQ(reports[1]["outputs"], json::array());

    for (const json& report : {reports[0], reports[2]}) {
      const std::string mesh = report["mesh"];
      SCOPED_TRACE(mesh);
      EXPECT_EQ(report["ok"], true) << report;
      EXPECT_EQ(report["command"], c.command);
      EXPECT_FALSE(report.contains("error"));
      EXPECT_EQ(report["seed"], meshfill::meshSeed(5, mesh));
      std::vector<std::string> phases;
      // The order can be compared because ordered_json keeps keys as they were read; the default
      // json type would sort them by name.
      for (const auto& [name, ms] : report["phases_ms"].items()) {
        phases.push_back(name);
        EXPECT_GE(ms.get<double>(), 0.0);
      }
      EXPECT_EQ(phases, c.phases);
      // A box has six faces of two triangles each, 12 in all; without one face, 10 remain.
      EXPECT_EQ(report["triangles"], mesh == "open.obj" ? 10 : 12);
      EXPECT_EQ(report["asked"], 120);
      // Serves twice: as the path to read under the test's directory, and as the name expected in
      // the report, which repeats the output as it was given, relative and with {stem} filled in.
      const std::string points = out + meshfill::meshStem(mesh) + ".ply";
      const std::size_t written = apptest::readPoints(dir / points).size();
      EXPECT_EQ(report["written"], written);
      // A filler may make more points than it writes, but not fewer.
      EXPECT_GE(report["made"].get<std::size_t>(), written);
      std::vector<std::string> outputs = {points};
      if (std::string(c.command) == "voxel") {
        const std::string voxels = "v/" + meshfill::meshStem(mesh) + ".ply";
        outputs.push_back(voxels);
        // The voxel file holds two corners for each voxel, so 10 voxels would read back as 20
        // points.
        EXPECT_EQ(report["voxels"].get<std::size_t>() * 2,
                  apptest::readPoints(dir / voxels).size());
        EXPECT_EQ(report["resolution"], json::array({6, 6, 6}));
        EXPECT_TRUE(report["voxelizer"].is_string());
      }
      if (std::string(c.command) == "uniform") {
        EXPECT_EQ(report["threads"], 2);
      }
      // Points come first and the voxel list second, in the order they were appended above.
      EXPECT_EQ(report["outputs"], outputs);
      if (mesh == "open.obj") {
        ASSERT_EQ(report["warnings"].size(), 1u) << report;
        const std::string warning = report["warnings"][0];
        EXPECT_TRUE(warning.starts_with("'open.obj' is not closed")) << report;
      } else {
        EXPECT_EQ(report["warnings"], json::array());
      }
    }
  }
}

// One mesh: one object; with the points on standard output, the object goes to the error
// stream after the messages, as --stats does.
TEST_F(ManyMeshes, OneMeshJsonBesidePointsOnStandardOutput) {
  // The points go to a file, so standard output is free for the report.
  const ProgramRun toFile = run({"ray", "near.obj", "-n", "40", "-o", "p.xyz", "--json"});
  ASSERT_EQ(toFile.exitCode, 0) << toFile;
  const auto reports = jsonLines(toFile.out);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["written"], 40);
  EXPECT_EQ(reports[0]["outputs"], json::array({"p.xyz"}));

  const ProgramRun toStdout =
      run({"uniform", "near.obj", "-n", "40", "-o", "-", "--format", "xyz", "--json"});
  ASSERT_EQ(toStdout.exitCode, 0) << toStdout;
  // One line for each point: neither a header nor the report is mixed in with them.
  EXPECT_EQ(linesOf(toStdout.out).size(), 40u);
  // All of the error stream is parsed here, so a plain message beside the object would fail the
  // test.
  const auto onErr = jsonLines(toStdout.err);
  ASSERT_EQ(onErr.size(), 1u) << toStdout;
  EXPECT_EQ(onErr[0]["written"], 40);
  EXPECT_EQ(onErr[0]["outputs"], json::array({"-"}));

  // A mesh that fails alone still gets its object.
  const ProgramRun failed = run({"voxel", "broken.obj", "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  const auto failure = jsonLines(failed.out);
  ASSERT_EQ(failure.size(), 1u) << failed;
  EXPECT_EQ(failure[0]["ok"], false);
  // No seed was given and the mesh failed, so the report holds null in place of a number.
  EXPECT_EQ(failure[0]["seed"], nullptr);
}

// info of many: each mesh's report as it gives it alone, in order, whatever -j.
TEST_F(ManyMeshes, InfoReportsEachMeshAsAloneInOrder) {
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson);
    // Joined from runs of one mesh each, in the order in which the run of many names them.
    std::string expected;
    for (const char* mesh : {"far.obj", "near.obj"}) {
      std::vector<std::string> args = {"info", mesh};
      if (asJson) args.push_back("--json");
      const ProgramRun alone = run(args);
      ASSERT_EQ(alone.exitCode, 0) << alone;
      expected += alone.out;
    }
    std::vector<std::string> args = {"info", "far.obj", "broken.obj", "near.obj", "-j", "3"};
    if (asJson) args.push_back("--json");
    const ProgramRun many = run(args);
    EXPECT_EQ(many.exitCode, 1) << many;
    if (asJson) {
      const auto reports = jsonLines(many.out);
      ASSERT_EQ(reports.size(), 3u) << many;
      EXPECT_EQ(reports[1]["mesh"], "broken.obj");
      EXPECT_EQ(reports[1]["ok"], false);
      const std::vector<std::string> lines = linesOf(many.out);
      // The broken mesh has an object of its own between the two, so the first and third lines are
      // compared. linesOf takes off the line ends, which are put back to match the output of the
      // single runs.
      EXPECT_EQ(lines[0] + "\n" + lines[2] + "\n", expected);
      EXPECT_EQ(reports[0]["closed"], true);
    } else {
      // In plain text a failed mesh adds nothing to standard output, so the two reports follow
      // each other directly.
      EXPECT_EQ(many.out, expected);
    }
    EXPECT_TRUE(many.err.starts_with("meshfill: broken.obj: ")) << many;
  }
}

// Whether a process other than this one runs in `directory`.
bool processRunsIn(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Entries of other kinds are skipped; this also keeps std::stoi below to names made of digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // A process may end between the listing and this read, or belong to another user. The error
    // code turns that into a skipped entry instead of an exception.
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
    // The link holds the resolved path, so the directory is resolved as well, in case the path to
    // it goes through a symbolic link. This process is left out by its number.
    if (!error && cwd == std::filesystem::canonical(directory) && std::stoi(name) != ::getpid())
      return true;
  }
  return false;
}

// A stop signal to the program (Ctrl-C's SIGINT, or SIGTERM) ends the meshes' processes as
// well, with no partial file and nothing left running.
// The children are the program started again, each told by a variable which mesh it runs and
// whose child it is. The variable names its parent's process id, so one set by hand (or left
// in the environment) is refused with one line rather than changing what a run does; one that
// names this test, the program's parent here, makes the program the child run it describes.
TEST_F(ManyMeshes, AChildRunIsTheMeshItsVariableNamesAndOnlyFromItsParent) {
  const std::string parent = std::to_string(::getpid());
  const struct {
    const char* name;
    std::string value;
    std::vector<std::string> meshes;
    int exitCode;
    std::string err;  // the first line of standard error
    std::vector<std::string> written;
  } cases[] = {
      {"FarOfTwo", parent + ":1", {"near.obj", "far.obj"}, 0, "meshfill: wrote 20 points to",
       {"o/far.ply"}},
      {"NearOfTwo", parent + ":0", {"near.obj", "far.obj"}, 0, "meshfill: wrote 20 points to",
       {"o/near.ply"}},
      {"PastTheMeshes", parent + ":2", {"near.obj", "far.obj"}, 1,
       "meshfill: no mesh 2 to run as a child", {}},
      {"OneMesh", parent + ":0", {"near.obj"}, 1, "meshfill: no mesh 0 to run as a child", {}},
      {"AnotherParent", "1:0", {"near.obj", "far.obj"}, 2,
       "meshfill: MESHFILL_CHILD_RUN is set ('1:0'), but this is no child run of the program's;"
       " unset it and run again", {}},
      {"NoIndex", parent + ":", {"near.obj", "far.obj"}, 2,
       "meshfill: MESHFILL_CHILD_RUN is set ('" + parent + ":')", {}},
      {"Empty", "", {"near.obj", "far.obj"}, 2, "meshfill: MESHFILL_CHILD_RUN is set ('')", {}},
      {"Trailing", parent + ":0x", {"near.obj", "far.obj"}, 2,
       "meshfill: MESHFILL_CHILD_RUN is set ('" + parent + ":0x')", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = std::string("o-") + c.name;
    std::vector<std::string> args = {"ray"};
    args.insert(args.end(), c.meshes.begin(), c.meshes.end());
    args.insert(args.end(), {"-n", "20", "-o", c.meshes.size() > 1 ? out + "/" : out + ".ply"});
    const ProgramRun r = apptest::runProgram(kProgram, args, dir.path(),
                                             {"MESHFILL_CHILD_RUN=" + c.value});
    EXPECT_EQ(r.exitCode, c.exitCode) << r;
    const std::vector<std::string> lines = errLinesBesideGL(r);
    ASSERT_FALSE(lines.empty()) << r;
    EXPECT_TRUE(lines[0].starts_with(c.err)) << r;
    std::vector<std::string> written;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir / out, error))
      written.push_back("o/" + entry.path().filename().string());
    EXPECT_EQ(written, c.written) << r;
  }
}

// Many runs of four meshes at once, each run's children started while the parent has the
// threads its libraries started: each run ends, with the same files as the first. (A child
// forked from such a process could wait for ever on a lock another thread held at the fork,
// the allocator's under the sanitizers.)
TEST_F(ManyMeshes, RepeatedRunsOfFourAtOnceAllEndAlike) {
  apptest::writeFile(dir / "near2.obj", apptest::readFile(dir / "near.obj"));
  apptest::writeFile(dir / "far2.obj", apptest::readFile(dir / "far.obj"));
  const std::vector<std::string> meshes = {"near.obj", "far.obj", "near2.obj", "far2.obj"};
  const char* commands[] = {"ray", "voxel", "uniform"};
  std::map<std::string, std::string> first;  // each file's bytes in the first run of its command
  for (int i = 0; i < 50; ++i) {
    const std::string command = commands[i % 3];
    SCOPED_TRACE(command + " run " + std::to_string(i));
    const std::string out = "r" + std::to_string(i);
    std::vector<std::string> args = {command};
    args.insert(args.end(), meshes.begin(), meshes.end());
    args.insert(args.end(), {"-n", "30", "--seed", "4", "-j", "4", "-o", out + "/"});
    const ProgramRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r;
    ASSERT_EQ(errLinesBesideGL(r).size(), meshes.size()) << r;
    for (const std::string& mesh : meshes) {
      const std::string stem = meshfill::meshStem(mesh);
      const std::string bytes = apptest::readFile(dir / (out + "/" + stem + ".ply"));
      ASSERT_FALSE(bytes.empty()) << mesh;
      const auto [known, fresh] = first.emplace(command + "/" + stem, bytes);
      if (fresh) {
        const auto points = apptest::readPoints(dir / (out + "/" + stem + ".ply"));
        EXPECT_EQ(points.size(), 30u) << mesh;
        EXPECT_TRUE(mesh.starts_with("near") ? allWithin(points, kNearLo, kNearHi)
                                             : allWithin(points, kFarLo, kFarHi))
            << mesh;
      }
      EXPECT_EQ(bytes, known->second) << mesh << " differs from the first " << command << " run";
    }
  }
}

// A stop signal to the program (Ctrl-C's SIGINT, or SIGTERM) ends the meshes' processes as
// well, with no partial file and nothing left running.
TEST_F(ManyMeshes, AStopSignalEndsTheMeshesAndLeavesNoPartialFile) {
  // A third mesh, so that -j 3 has three processes to stop.
  apptest::writeFile(dir / "third.obj", apptest::readFile(dir / "far.obj"));
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = dir / ("out-" + std::to_string(signal));
    // Forked by hand and not through run(), since the test needs the program's process number to
    // signal it while it works.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      // As on a terminal, whatever this test's own parent ignores.
      ::signal(SIGINT, SIG_DFL);
      // The mesh names are relative to this directory, and processRunsIn looks for it afterwards.
      // On failure the child leaves by _exit, so it neither returns into the test framework nor
      // flushes buffers copied from the parent.
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kProgram.c_str(), kProgram.c_str(), "uniform", "near.obj", "far.obj", "third.obj",
              "-n", "3M", "--format", "ascii", "--threads", "2", "-j", "3", "-o",
              (out + "/").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Once a file is being written, there is something to leave behind.
    bool writing = false;
    // A limit for a run that never starts writing; usually the loop ends as soon as the first file
    // appears. A steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      // The program makes the output directory itself, so it may not exist yet. With an error code
      // the loop then sees no entries and tries again, where the other form would throw.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(out, error))
        writing = writing || entry.path().filename().string().starts_with(".");
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Recorded without ending the test, so that the program is still signalled and waited for
    // below and does not outlive the test.
    EXPECT_TRUE(writing) << "no temporary file appeared";
    ASSERT_EQ(::kill(program, signal), 0);
    int status = 0;
    // The wait has to come before the search for processes, which could otherwise find the program
    // itself still ending.
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    // The program must die by the signal and not exit with a code, so that a shell or script that
    // started it can tell it was stopped.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(processRunsIn(dir.path()));
    // Stopped, not waited for: the meshes were being written side by side.
    std::size_t finished = 0;
    // A name with a leading dot is a file still being written; the others have been finished under
    // their own names.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename();
      EXPECT_FALSE(name.starts_with(".")) << name << " left behind";
      ++finished;
    }
    // One or two meshes may have finished before the signal took effect. All three would mean that
    // it stopped nothing.
    EXPECT_LT(finished, 3u);
  }
}

}  // namespace
