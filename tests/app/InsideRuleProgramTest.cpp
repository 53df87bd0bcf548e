// The inside rule as the program shows it: the rule info reports for each kind of mesh, the
// warnings each fill command prints for it, and uniform's --inside.
//
// The meshes, each made from the unit cube 0..1 (seen from the front; "two" adds the box
// 0.5..1.5, "opentop" has no top face; "flipped" and "double" are the cube with three faces
// wound inwards, and with every face present both ways round; "tent" is an open surface with
// every face present both ways round):
//
//            +-------+
//        +---+---+   |             .........
//        |   |///|   |  two        |       |  opentop
//        |   +---+---+             |       |
//        +-------+                 +-------+

#include "AppTestFiles.h"
#include "Memory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using apptest::ProgramRun;
using testmesh::TriMesh;

const std::string kProgram = MESHFILL_BIN_DIR "/meshfill";

TriMesh unitCube() { return testmesh::box(MPoint(0, 0, 0), MPoint(1, 1, 1)); }

TriMesh joined(TriMesh a, const TriMesh& b) {
  const int offset = static_cast<int>(a.vertices.size());
  a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const auto& t : b.triangles)
    a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return a;
}

TriMesh twoBoxes() {
  return joined(unitCube(), testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5)));
}

// The bottom, the top and the side y = 0 wound inwards: the first six triangles.
TriMesh halfFlipped() {
  TriMesh mesh = unitCube();
  for (std::size_t i = 0; i < 6; ++i) std::swap(mesh.triangles[i][1], mesh.triangles[i][2]);
  return mesh;
}

// Every face twice, once each way round, as a "double-sided" export writes it.
TriMesh doubleSided() {
  TriMesh mesh = unitCube();
  const std::size_t faces = mesh.triangles.size();
  for (std::size_t i = 0; i < faces; ++i) {
    const auto t = mesh.triangles[i];
    mesh.triangles.push_back({t[0], t[2], t[1]});
  }
  return mesh;
}

// The sides of a pyramid over the unit square, apex at height 0.6, each both ways round: an
// open surface once the reversed copies are dropped.
TriMesh twoSidedTent() {
  TriMesh mesh;
  mesh.vertices = {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0),
                   MPoint(0.5, 0.5, 0.6)};
  mesh.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4},
                    {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}};
  return mesh;
}

TriMesh openTop() {
  return testmesh::openBox(MPoint(0, 0, 0), MPoint(1, 1, 1), /*withoutTop=*/true, false);
}

class InsideRule : public ::testing::Test {
protected:
  void SetUp() override {
    write("cube.obj", unitCube());
    write("two.obj", twoBoxes());
    write("flipped.obj", halfFlipped());
    write("double.obj", doubleSided());
    write("opentop.obj", openTop());
    write("tent.obj", twoSidedTent());
    write("sphere.obj", testmesh::sphere(MPoint(0.2, -0.1, 0.3), 1.5, 16, 24));
  }
  void write(const std::string& name, const TriMesh& mesh) {
    apptest::writeFile(dir / name, apptest::objText(mesh));
  }
  ProgramRun run(const std::vector<std::string>& args) {
    return apptest::runProgram(kProgram, args, dir.path());
  }
  std::vector<std::array<double, 3>> fill(const std::string& mesh,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> args = {"uniform", mesh, "-n", "4000", "--seed", "5", "-o", "u.ply"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r;
    return apptest::readPoints(dir / "u.ply");
  }

  apptest::TempDir dir;
};

// The lines of a run that warn: the program's and the node's own.
std::vector<std::string> warningLines(const ProgramRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : run.errLines())
    if (line.starts_with("meshfill: warning: ") || line.starts_with("UniformFiller: "))
      lines.push_back(line);
  return lines;
}

struct MeshCase {
  const char* mesh;
  const char* rule;    // info --json's inside_rule
  const char* reason;  // its inside_reason
  const char* line;    // the start of what follows "inside (uniform): " in info's text
  // The start of each warning line of uniform, ray and voxel, in order.
  std::vector<std::string> uniform, ray, voxel;
  int parityExit;  // ray's and voxel's exit status
};

const std::string kParityOpen =
    " fills by the parity of crossings, so points may fall outside it or be missing; uniform "
    "fills such a mesh by its winding number";

const MeshCase kMeshes[] = {
    {"cube.obj", "parity", "closed", "closed and wound consistently: filled by the parity", {},
     {}, {}, 0},
    {"two.obj", "integer winding", "overlapping shells",
     "closed shells that overlap (cell centres inside 2 of them): filled by the integer",
     {"UniformFiller: closed shells that overlap (cell centres inside 2 of them)"},
     {"meshfill: warning: 'two.obj' has closed shells that overlap (cell centres inside 2 of "
      "them); ray fills by the parity of crossings, which leaves the overlaps empty; uniform "
      "fills their union"},
     {"meshfill: warning: 'two.obj' has closed shells that overlap (cell centres inside 2 of "
      "them); voxel fills by the parity of crossings, which leaves the overlaps empty"},
     0},
    {"flipped.obj", "integer winding", "misoriented shells fixed",
     "1 of 1 closed shells wound inconsistently, reoriented by their nesting (6 faces turned)",
     {"UniformFiller: 1 of 1 closed shells wound inconsistently"}, {}, {}, 0},
    {"double.obj", "integer winding", "reversed duplicates",
     "12 reversed duplicate faces treated as one: filled by the integer winding number",
     {"UniformFiller: 12 reversed duplicate faces treated as one"},
     {"meshfill: warning: 'double.obj' is not closed (0 open edges, 18 non-manifold edges); "
      "ray" + kParityOpen},
     {"meshfill: warning: 'double.obj' is not closed (0 open edges, 18 non-manifold edges); "
      "voxel" + kParityOpen},
     1},
    {"opentop.obj", "generalized winding", "open",
     "not closed (4 open edges, 0 non-manifold): filled by the generalized winding number",
     {"meshfill: warning: 'opentop.obj' is not closed (4 open edges, 0 non-manifold edges); "
      "uniform fills it by its generalized winding number (inside above 1/2)"},
     {"meshfill: warning: 'opentop.obj' is not closed (4 open edges, 0 non-manifold edges); "
      "ray" + kParityOpen},
     {"meshfill: warning: 'opentop.obj' is not closed (4 open edges, 0 non-manifold edges); "
      "voxel" + kParityOpen},
     0},
    {"tent.obj", "generalized winding", "open",
     "not closed (4 open edges, 0 non-manifold); 4 repeated faces dropped (4 of them reversed)",
     {"meshfill: warning: 'tent.obj' is not closed (4 open edges, 0 non-manifold edges once 4 "
      "repeated faces are dropped); uniform fills it by its generalized winding number"},
     {"meshfill: warning: 'tent.obj' is not closed (0 open edges, 4 non-manifold edges); ray" +
      kParityOpen},
     {"meshfill: warning: 'tent.obj' is not closed (0 open edges, 4 non-manifold edges); voxel" +
      kParityOpen},
     1},
};

void expectLines(const std::vector<std::string>& got, const std::vector<std::string>& starts,
                 const ProgramRun& run) {
  ASSERT_EQ(got.size(), starts.size()) << run;  // each said once
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i].starts_with(starts[i])) << got[i] << "\nexpected: " << starts[i];
}

TEST_F(InsideRule, InfoAndEachCommandSayWhatEachKindOfMeshGets) {
  for (const MeshCase& c : kMeshes) {
    SCOPED_TRACE(c.mesh);
    const ProgramRun info = run({"info", c.mesh});
    ASSERT_EQ(info.exitCode, 0) << info;
    EXPECT_NE(info.out.find("\ninside (uniform): " + std::string(c.line)), std::string::npos)
        << info;
    EXPECT_NE(info.out.find("\nodd chords: "), std::string::npos) << info;
    const ProgramRun json = run({"info", c.mesh, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report.at("inside_rule"), c.rule);
    EXPECT_EQ(report.at("inside_reason"), c.reason);
    EXPECT_TRUE(report.at("inside").get<std::string>().starts_with(c.line)) << json;
    EXPECT_TRUE(report.contains("odd_chords"));

    for (const auto& [command, starts] :
         {std::pair{"uniform", c.uniform}, std::pair{"ray", c.ray}, std::pair{"voxel", c.voxel}}) {
      SCOPED_TRACE(command);
      const ProgramRun r = run({command, c.mesh, "-n", "300", "--seed", "2", "-o", "p.ply"});
      EXPECT_EQ(r.exitCode, std::string(command) == "uniform" ? 0 : c.parityExit) << r;
      expectLines(warningLines(r), starts, r);
    }
  }
}

// An open mesh's warning names the rule uniform fills it by: parity when asked, else its
// winding number. The box without its side x = 1 has an inside by parity too: each vertical
// line crosses its bottom and its top.
TEST_F(InsideRule, OpenMeshWarningFollowsTheRuleAsked) {
  TriMesh openSide = unitCube();
  openSide.triangles.erase(openSide.triangles.begin() + 10, openSide.triangles.end());
  write("openside.obj", openSide);
  const ProgramRun parity =
      run({"uniform", "openside.obj", "-n", "300", "--inside", "parity", "-o", "p.ply"});
  ASSERT_EQ(parity.exitCode, 0) << parity;
  expectLines(warningLines(parity),
              {"meshfill: warning: 'openside.obj' is not closed (4 open edges, 0 non-manifold "
               "edges); filled by the parity of crossings (--inside parity)"},
              parity);
  const ProgramRun winding =
      run({"uniform", "openside.obj", "-n", "300", "--inside", "winding", "-o", "p.ply"});
  ASSERT_EQ(winding.exitCode, 0) << winding;
  expectLines(warningLines(winding),
              {"meshfill: warning: 'openside.obj' is not closed (4 open edges, 0 non-manifold "
               "edges); uniform fills it by its generalized winding number"},
              winding);
}

bool inBox(const std::array<double, 3>& p, double lo, double hi) {
  return std::all_of(p.begin(), p.end(), [&](double x) { return x >= lo && x <= hi; });
}

std::size_t countIn(const std::vector<std::array<double, 3>>& points, double lo, double hi) {
  return static_cast<std::size_t>(
      std::count_if(points.begin(), points.end(), [&](const auto& p) { return inBox(p, lo, hi); }));
}

// Two boxes that overlap in an eighth of the first: parity leaves the overlap empty (as the
// fill was before the rule could be chosen), the winding number and auto fill the union, the
// overlap getting its share of the volume (0.125 of 1.875).
TEST_F(InsideRule, ParityLeavesTheOverlapEmptyTheWindingNumberFillsIt) {
  const auto parity = fill("two.obj", {"--inside", "parity"});
  ASSERT_EQ(parity.size(), 4000u);
  EXPECT_EQ(countIn(parity, 0.5, 1.0), 0u);
  for (const char* rule : {"auto", "winding"}) {
    SCOPED_TRACE(rule);
    const auto points = fill("two.obj", {"--inside", rule});
    ASSERT_EQ(points.size(), 4000u);
    const double share = static_cast<double>(countIn(points, 0.5, 1.0)) / 4000.0;
    // 4000 points: the share's deviation is 0.004; the bounds are 5 of them off.
    EXPECT_NEAR(share, 0.125 / 1.875, 0.02);
  }
}

// A box open at the top: its winding-number solid is the box itself (below the missing top
// the winding number is above 1/2, above it below), filled evenly; auto picks that rule.
TEST_F(InsideRule, AnOpenBoxIsFilledByItsWindingNumber) {
  const auto winding = fill("opentop.obj", {"--inside", "winding"});
  ASSERT_EQ(winding.size(), 4000u);
  EXPECT_EQ(countIn(winding, 0.0, 1.0), 4000u);
  const auto upper = std::count_if(winding.begin(), winding.end(),
                                   [](const auto& p) { return p[2] > 0.5; });
  EXPECT_NEAR(static_cast<double>(upper) / 4000.0, 0.5, 0.04);
  fill("opentop.obj", {});
  EXPECT_EQ(apptest::readPoints(dir / "u.ply"), winding);
}

// On closed, consistently wound meshes auto is the parity fill as it always was: the same seed
// gives the same file.
TEST_F(InsideRule, ClosedMeshesGiveTheParityFillsFile) {
  for (const char* mesh : {"cube.obj", "sphere.obj"}) {
    SCOPED_TRACE(mesh);
    fill(mesh, {"--inside", "parity"});
    const std::string parity = apptest::readFile(dir / "u.ply");
    fill(mesh, {});
    EXPECT_EQ(apptest::readFile(dir / "u.ply"), parity);
    fill(mesh, {"--inside", "auto"});
    EXPECT_EQ(apptest::readFile(dir / "u.ply"), parity);
  }
}

TEST_F(InsideRule, OtherValuesAreRefusedInOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"uniform", "cube.obj", "--inside", "odd"},
       "meshfill: the inside rule must be auto, parity or winding, not 'odd' (see 'meshfill "
       "uniform --help')\n"},
      {{"uniform", "cube.obj", "--inside", "Parity"},
       "meshfill: the inside rule must be auto, parity or winding, not 'Parity' (see 'meshfill "
       "uniform --help')\n"},
      {{"uniform", "cube.obj", "--inside="},
       "meshfill: the inside rule must be auto, parity or winding, not '' (see 'meshfill "
       "uniform --help')\n"},
      {{"ray", "cube.obj", "--inside", "winding"}, "--inside"},
      {{"voxel", "cube.obj", "--inside", "parity"}, "--inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(r.errLines().size(), 1u) << r;
    if (c.message.ends_with('\n'))
      EXPECT_EQ(r.err, c.message);
    else
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    EXPECT_FALSE(apptest::fileExists(dir / "points.ply"));
  }
}

// The analysis of a mesh's inside runs before the fill, so its memory is charged beside the
// grid's: little on a consistent surface, more where it repairs, none under parity. A memory
// that holds the consistent run's peak exactly refuses the repairing one.
TEST(InsideRuleMemory, TheAnalysisIsChargedByItsPath) {
  using meshfill::AnalysisCost;
  const std::size_t vertices = 5'000'000, triangles = 10'000'000;
  const int count = 1000;
  const auto peak = [&](AnalysisCost cost) {
    return meshfill::estimateUniformPeakBytes(count, vertices, triangles,
                                              meshfill::PreviewCost::kNone, cost);
  };
  EXPECT_LT(peak(AnalysisCost::kNone), peak(AnalysisCost::kConsistent));
  // The measured figures: about 15 and up to 92 bytes a triangle.
  EXPECT_GE(peak(AnalysisCost::kConsistent) - peak(AnalysisCost::kNone), 15u * triangles);
  EXPECT_GE(peak(AnalysisCost::kRepair) - peak(AnalysisCost::kNone), 92u * triangles);
  const std::uint64_t available = peak(AnalysisCost::kConsistent);
  EXPECT_TRUE(meshfill::checkUniformMemory(count, vertices, triangles, available,
                                           meshfill::PreviewCost::kNone, AnalysisCost::kConsistent));
  const MStatus refused = meshfill::checkUniformMemory(
      count, vertices, triangles, available, meshfill::PreviewCost::kNone, AnalysisCost::kRepair);
  EXPECT_EQ(refused.statusCode(), MStatus::kInsufficientMemory);
  EXPECT_NE(refused.errorString().str().find("COUNT 1000 needs about"), std::string::npos)
      << refused.errorString();
}

}  // namespace
