// The typed run that the program and the Python module share: request values checked as the
// command line checks them, fills in memory with their results and failures as data, the
// reports rendered from a result, the host's lines kept as messages, and the option table
// against the help it makes.

#include "Args.h"
#include "TestMeshes.h"
#include "cli/Options.h"
#include "run/FillRun.h"
#include "run/HostLines.h"
#include "run/RequestValues.h"
#include "run/RunReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

using meshfill::FillRequest;
using meshfill::FillResult;
using meshfill::Method;
using meshfill::RunError;
using meshfill::RunMessage;

// A value given as text on the command line and as a number from Python is taken or refused
// alike, with the same message.
template <typename T, typename Number>
void expectAgreement(MStatus (*parse)(std::string_view, T&),
                     MStatus (*check)(Number, std::string_view, T&), const char* text,
                     Number number) {
  T fromText{}, fromNumber{};
  const MStatus parsed = parse(text, fromText);
  const MStatus checked = check(number, text, fromNumber);
  EXPECT_EQ(bool(parsed), bool(checked)) << text;
  EXPECT_EQ(parsed.errorString().str(), checked.errorString().str()) << text;
  if (parsed) {
    EXPECT_EQ(fromText, fromNumber) << text;
  }
}

MStatus checkResolutionOf(std::vector<std::int64_t> numbers, std::string_view text,
                          std::array<int, 3>& resolution) {
  return meshfill::checkResolution(numbers, text, resolution);
}

TEST(RequestValues, AgreeWithTheCommandLinesParsers) {
  constexpr std::int64_t kBeyond = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* text;
    std::int64_t number;
  } seeds[] = {{"0", 0}, {"4294967295", 4294967295}, {"4294967296", 4294967296}, {"-1", -1},
               {"99999999999999999999999", kBeyond}},
    counts[] = {{"1", 1}, {"2147483647", 2147483647}, {"2147483648", 2147483648}, {"0", 0},
                {"-5", -5}},
    threads[] = {{"1", 1}, {"1024", 1024}, {"1025", 1025}, {"0", 0}, {"-3", -3}};
  for (const auto& c : seeds)
    expectAgreement(meshfill::parseSeed, meshfill::checkSeed, c.text, c.number);
  for (const auto& c : counts)
    expectAgreement(meshfill::parseCount, meshfill::checkCount, c.text, c.number);
  for (const auto& c : threads)
    expectAgreement(meshfill::parseThreads, meshfill::checkThreads, c.text, c.number);

  const struct {
    const char* text;
    std::vector<std::int64_t> numbers;
  } resolutions[] = {{"8", {8}},      {"4,5,6", {4, 5, 6}},    {"32,1,2", {32, 1, 2}},
                     {"0", {0}},      {"33", {33}},            {"1,2", {1, 2}},
                     {"4,-1,4", {4, -1, 4}}, {"1,2,3,4", {1, 2, 3, 4}}};
  for (const auto& c : resolutions)
    expectAgreement(meshfill::parseResolution, checkResolutionOf, c.text, c.numbers);

  const struct {
    const char* text;
    double number;
  } densities[] = {{"2.5", 2.5}, {"1e-05", 1e-05}, {"0", 0.0}, {"-1.0", -1.0},
                   {"inf", std::numeric_limits<double>::infinity()},
                   {"nan", std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& c : densities)
    expectAgreement(meshfill::parseDensity, meshfill::checkDensity, c.text, c.number);
}

meshfill::MeshSource arrays(const testmesh::TriMesh& mesh) {
  meshfill::MeshSource source;
  for (const MPoint& p : mesh.vertices) source.positions.push_back({p.x, p.y, p.z});
  for (const auto& t : mesh.triangles) source.triangles.push_back({t[0], t[1], t[2]});
  return source;
}

// A fill as the Python module asks for one: in memory, the module kept loaded, the host's lines
// kept.
FillRequest inMemory(Method method, meshfill::MeshSource mesh, int count) {
  FillRequest request;
  request.mesh = std::move(mesh);
  request.method = method;
  request.count = count;
  request.seed = 7;
  request.hostMessages = meshfill::HostMessages::kKeep;
  request.stopBy = meshfill::StopBy::kHostRequest;
  request.moduleAfterRun = meshfill::ModuleAfterRun::kKeepLoaded;
  request.modulePath = MESHFILL_MODULE_PATH;
  return request;
}

const testmesh::TriMesh kCube = testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1));

class Recorder : public meshfill::RunObserver {
public:
  void step(const std::string& text) override { steps.push_back(text); }
  void warning(const std::string& text) override { warnings.push_back(text); }
  std::vector<std::string> steps, warnings;
};

// The node's points come back as they are, the first `asked` of them inside the mesh, the same
// for the same seed; nothing is written.
TEST(FillRun, KeepsTheNodesPointsInMemory) {
  for (const Method method : {Method::kRay, Method::kVoxel, Method::kUniform}) {
    SCOPED_TRACE(meshfill::methodName(method));
    const FillRequest request = inMemory(method, arrays(kCube), 500);
    Recorder observer;
    const FillResult result = meshfill::runFill(request, observer);
    ASSERT_TRUE(result.succeeded()) << result.status.message;
    ASSERT_TRUE(result.counts);
    EXPECT_EQ(result.counts->asked, 500);
    EXPECT_EQ(result.counts->triangles, 12u);
    EXPECT_GE(result.samples.length(), 500u);
    EXPECT_EQ(result.counts->made, result.samples.length());
    EXPECT_EQ(result.seed, 7u);
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_EQ(result.voxels.length() > 0, method == Method::kVoxel);
    EXPECT_EQ(observer.steps.front(), "reading (vertices, faces)");
    EXPECT_TRUE(observer.warnings.empty());
    for (unsigned int i = 0; i < 500; ++i) {
      const MPoint& p = result.samples[i];
      EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1 && p.z >= 0 && p.z <= 1) << i;
    }
    const FillResult again = meshfill::runFill(request);
    ASSERT_EQ(again.samples.length(), result.samples.length());
    for (unsigned int i = 0; i < 500; ++i) EXPECT_EQ(again.samples[i], result.samples[i]) << i;
  }
}

// What is wrong with a request or its mesh comes back as a typed error with the program's
// message, before any point is made.
TEST(FillRun, RefusalsComeBackTyped) {
  const testmesh::TriMesh open =
      testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), /*withoutTop=*/true, false);
  const testmesh::TriMesh insideOut = testmesh::transformed(kCube, MPoint(-1, 1, 1), MPoint());
  meshfill::MeshSource badFace = arrays(kCube);
  badFace.triangles[3][1] = 8;
  const struct {
    const char* what;
    meshfill::MeshSource mesh;
    bool strict;
    std::optional<double> density;
    int count;
    RunError error;
    const char* message;
  } cases[] = {
      {"missing file", {"no/such/mesh.obj", {}, {}}, false, {}, 10, RunError::kMissingFile,
       "no/such/mesh.obj"},
      {"face beyond the vertices", badFace, false, {}, 10, RunError::kFailure,
       "face 3 uses vertex 8 of 8"},
      {"open and strict", arrays(open), true, {}, 10, RunError::kFailure,
       "'(vertices, faces)' is refused by --strict: 4 open edges; nothing written"},
      {"density of an inside-out mesh", arrays(insideOut), false, 100.0, 10,
       RunError::kInvalidInput, "has a signed volume of -1 (inside out?)"},
      {"beyond memory", arrays(kCube), false, {}, 2000000000, RunError::kOutOfMemory,
       "COUNT 2000000000 needs about"},
  };
  for (const auto& c : cases) {
    FillRequest request = inMemory(Method::kRay, c.mesh, c.count);
    request.strict = c.strict;
    if (c.density) {
      request.count.reset();
      request.density = c.density;
    }
    const FillResult result = meshfill::runFill(request);
    EXPECT_EQ(result.status.error, c.error) << c.what << ": " << result.status.message;
    EXPECT_NE(result.status.message.find(c.message), std::string::npos)
        << c.what << ": " << result.status.message;
    EXPECT_FALSE(result.counts) << c.what;
    EXPECT_EQ(result.samples.length(), 0u) << c.what;
  }
}

// An open mesh is filled with a warning, which the observer gets as it comes and the result
// keeps; a flat one gets no point, and the node's own line why comes back as a message.
TEST(FillRun, WarningsAndTheModulesLinesAreData) {
  const testmesh::TriMesh open =
      testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), /*withoutTop=*/true, false);
  Recorder observer;
  const FillResult filled = meshfill::runFill(inMemory(Method::kRay, arrays(open), 100), observer);
  ASSERT_TRUE(filled.status.ok()) << filled.status.message;
  const std::string warning = "'(vertices, faces)' is not closed (4 open edges, 0 non-manifold "
                              "edges); ray fills by the parity of crossings, so points may fall "
                              "outside it or be missing; uniform fills such a mesh by its "
                              "winding number";
  ASSERT_EQ(observer.warnings, std::vector<std::string>{warning});
  ASSERT_FALSE(filled.messages.empty());
  EXPECT_EQ(filled.messages.front().kind, RunMessage::Kind::kWarning);
  EXPECT_EQ(filled.messages.front().line(), "warning: " + warning);

  const FillRequest flat = inMemory(Method::kUniform, arrays(testmesh::sheet(1.0, 0.0)), 50);
  const FillResult none = meshfill::runFill(flat);
  EXPECT_TRUE(none.status.ok()) << none.status.message;
  EXPECT_TRUE(none.shortfall());
  EXPECT_FALSE(none.succeeded());
  ASSERT_FALSE(none.messages.empty());
  EXPECT_EQ(none.messages.back().kind, RunMessage::Kind::kHost);
  EXPECT_TRUE(none.messages.back().text.starts_with("UniformFiller: the mesh is flat"))
      << none.messages.back().text;

  FillRequest passed = flat;
  passed.hostMessages = meshfill::HostMessages::kPassThrough;
  for (const RunMessage& message : meshfill::runFill(passed).messages)
    EXPECT_NE(message.kind, RunMessage::Kind::kHost) << message.text;
}

// Lines on std::cerr become messages while the keeper lives: "meshfill: " taken off, empty
// lines dropped, a last line without its end kept; std::cerr gets its buffer back.
TEST(KeptHostLines, TurnsLinesOnStdCerrIntoMessages) {
  std::streambuf* before = std::cerr.rdbuf();
  std::vector<RunMessage> messages;
  {
    meshfill::KeptHostLines kept(messages);
    std::cerr << "meshfill: one\n\ntwo: " << 2 << '\n' << "three";
  }
  EXPECT_EQ(std::cerr.rdbuf(), before);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "one");
  EXPECT_EQ(messages[1].text, "two: 2");
  EXPECT_EQ(messages[2].text, "three");
  for (const RunMessage& message : messages) EXPECT_EQ(message.kind, RunMessage::Kind::kHost);
}

// Both renderings of a report, from results made here: what succeeded, what fell short (the
// reasons joined in the order they were printed), what failed early, and a quiet run's report
// without its warnings.
TEST(RunReport, RendersStatsAndJsonFromOneReport) {
  FillRequest request;
  request.mesh.path = "cube.obj";
  request.method = Method::kUniform;
  FillResult done;
  done.seed = 5;
  done.phases = {{"load", 1.25}, {"fill", 2.0}};
  done.counts = meshfill::FillCounts{12, 10, 10, 10, 3, std::nullopt, std::nullopt};
  done.outputs = {"p.ply"};
  done.messages = {{RunMessage::Kind::kWarning, "'cube.obj' is not closed"}};
  FillResult short_ = done;
  short_.counts->made = 0;
  short_.counts->written = 0;
  short_.messages.push_back({RunMessage::Kind::kNote, "no solid voxel"});
  short_.previewProblem = "no preview drawn: no OpenGL";
  FillResult silent = short_;
  silent.messages.pop_back();
  silent.previewProblem.reset();
  FillResult early;
  early.status = {RunError::kInvalidInput, "COUNT 9 needs about 1.0 GiB"};
  const std::string counts = R"("threads":3,"triangles":12,"asked":10)";
  const struct {
    const char* what;
    const FillResult& result;
    meshfill::ReportWarnings warnings;
    std::string json;
  } cases[] = {
      {"done", done, meshfill::ReportWarnings::kInclude,
       R"({"mesh":"cube.obj","command":"uniform","ok":true,"seed":5,"phases_ms":{"load":1.25,)"
       R"("fill":2.0},)" + counts + R"(,"made":10,"written":10,"outputs":["p.ply"],)"
       R"("warnings":["'cube.obj' is not closed"]})"},
      {"quiet", done, meshfill::ReportWarnings::kLeaveOut,
       R"({"mesh":"cube.obj","command":"uniform","ok":true,"seed":5,"phases_ms":{"load":1.25,)"
       R"("fill":2.0},)" + counts + R"(,"made":10,"written":10,"outputs":["p.ply"],)"
       R"("warnings":[]})"},
      {"short", short_, meshfill::ReportWarnings::kInclude,
       R"({"mesh":"cube.obj","command":"uniform","ok":false,"error":"no solid voxel; no )"
       R"(preview drawn: no OpenGL","seed":5,"phases_ms":{"load":1.25,"fill":2.0},)" + counts +
           R"(,"made":0,"written":0,"outputs":["p.ply"],"warnings":["'cube.obj' is not )"
           R"(closed"]})"},
      {"short, the node's own word", silent, meshfill::ReportWarnings::kInclude,
       R"({"mesh":"cube.obj","command":"uniform","ok":false,"error":"made 0 of the 10 points )"
       R"(asked","seed":5,"phases_ms":{"load":1.25,"fill":2.0},)" + counts +
           R"(,"made":0,"written":0,"outputs":["p.ply"],"warnings":["'cube.obj' is not )"
           R"(closed"]})"},
      {"early", early, meshfill::ReportWarnings::kInclude,
       R"({"mesh":"cube.obj","command":"uniform","ok":false,"error":"COUNT 9 needs about 1.0 )"
       R"(GiB","seed":null,"phases_ms":{},"outputs":[],"warnings":[]})"},
  };
  for (const auto& c : cases) {
    const meshfill::RunReport report = meshfill::makeRunReport(request, c.result, c.warnings);
    EXPECT_EQ(meshfill::reportJson(report), c.json + "\n") << c.what;
  }
  EXPECT_EQ(meshfill::statsText(meshfill::makeRunReport(request, done,
                                                        meshfill::ReportWarnings::kInclude)),
            "load: 1.2 ms\nfill: 2.0 ms\nseed: 5\nthreads: 3\ntriangles: 12\n"
            "points: 10 (asked 10)\nwritten: 10\n");
}

// Every option a command takes is in that command's help, and every option its help lists is
// one it takes: a row cannot parse without its help, nor show help for a command it refuses.
TEST(OptionTable, EachCommandsHelpListsExactlyTheOptionsItTakes) {
  const struct {
    meshfill::Command command;
    const char* name;
  } commands[] = {{meshfill::Command::Ray, "ray"},
                  {meshfill::Command::Voxel, "voxel"},
                  {meshfill::Command::Uniform, "uniform"},
                  {meshfill::Command::Inside, "inside"},
                  {meshfill::Command::Distance, "distance"}};
  for (const auto& c : commands) {
    const std::string help = meshfill::helpText(c.name);
    for (const meshfill::Option& option : meshfill::optionTable()) {
      const bool takes = (option.commands & meshfill::commandBit(c.command)) != 0;
      const bool listed = help.find(std::string("\n  ") + option.label + ' ') != std::string::npos;
      EXPECT_EQ(listed, takes) << c.name << " " << option.name;
      meshfill::Invocation invocation;
      std::vector<std::string_view> args = {c.name, "mesh.obj", option.name};
      if (option.arity != meshfill::Arity::kFlag) args.push_back("1");
      const MStatus parsed = meshfill::parseArguments(args, invocation);
      const bool unknown =
          parsed.errorString().str().starts_with(std::string("unknown option '") + option.name);
      EXPECT_EQ(unknown, !takes) << c.name << " " << option.name << ": " << parsed.errorString();
    }
  }
}

}  // namespace
