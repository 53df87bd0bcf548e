// The memory check's charge of each command and format against the peak a child run of the
// program really reaches (its ru_maxrss), on the knot: the charge at 3 * 10^6 points against
// what the run adds at that count over the same run at 1000 points, which holds the process's
// own libraries, threads and module, which the charge leaves out. (A run with a preview is not
// among them: what the software renderer holds swings with the machine's load, 65 to 150 bytes
// a point over the same 3 * 10^6 points.)

#include "AppTestFiles.h"
#include "Memory.h"
#include "MeshImport.h"
#include "Topology.h"
#include "io/PointStream.h"

#include <gtest/gtest.h>

#include <tbb/info.h>

#include <string>
#include <vector>

namespace {

constexpr int kCount = 3'000'000, kFew = 1000;

constexpr std::uint64_t kMiB = 1ull << 20;

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the mesh
  enum { kRay, kVoxel, kUniformStreamed } charge;
  meshfill::PointFormat format = meshfill::PointFormat::BinaryPly;
};

// The charge of a case at `count` points, as the program's check computes it.
std::uint64_t charge(const Case& c, int count, const meshfill::ImportedMesh& mesh,
                     meshfill::AnalysisCost analysis) {
  const std::size_t v = mesh.vertices.size(), t = mesh.triangles.size();
  const auto n = static_cast<std::uint64_t>(count);
  switch (c.charge) {
    case Case::kRay:
      return meshfill::estimateRayPeakBytes(n, v, t, meshfill::computeBounds(mesh.vertices).extents());
    case Case::kVoxel: return meshfill::estimateVoxelPeakBytes(n, v, t);
    case Case::kUniformStreamed: {
      meshfill::io::PointStreamPlan plan;
      plan.format = c.format;
      plan.count = n;
      const auto threads = static_cast<std::size_t>(tbb::info::default_concurrency());
      plan.windowBlocks = meshfill::io::PointStream::windowBlocks(plan, threads);
      return meshfill::estimateStreamedUniformPeakBytes(
          v, t, analysis, meshfill::io::PointStream::heldBytes(plan, threads));
    }
  }
  return 0;
}

// Never less than the measured growth: a charge below it would let a run past the check into
// the out-of-memory killer. At most the growth plus a quarter and 192 MiB: the array charges
// are bounds (the ray and voxel arrays' doubling is charged at its worst, 64 bytes a point,
// where the knot measures 46 to 56), and the charge's fixed part, the grid at its largest
// (70 MB) and the writer's blocks on 16 threads (64 MiB) whatever the count, with the mesh's
// forms, is most of the 192 MiB.
TEST(MemoryCharge, EachCommandsChargeHoldsItsMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's redzones and quarantine hold memory no release build "
                  "holds: the charges are of the release build";
#endif
  const Case cases[] = {
      {"ray", {"ray", "-o", "p.ply"}, Case::kRay},
      {"voxel", {"voxel", "-o", "p.ply"}, Case::kVoxel},
      {"uniform streamed, binary", {"uniform", "-o", "p.ply"}, Case::kUniformStreamed},
      {"uniform streamed, xyz", {"uniform", "-o", "p.xyz"}, Case::kUniformStreamed,
       meshfill::PointFormat::Xyz},
      {"uniform streamed, npy", {"uniform", "-o", "p.npy"}, Case::kUniformStreamed,
       meshfill::PointFormat::Npy},
  };
  const std::string knot = std::string(MESHFILL_SOURCE_DIR) + "/examples/knot.obj";
  meshfill::ImportedMesh mesh;
  ASSERT_TRUE(meshfill::importMesh(knot, mesh));
  const meshfill::TopologyReport topology =
      meshfill::analyzeTopology(mesh.vertices.size(), mesh.triangles);
  const auto analysis = topology.closed() && topology.misorientedEdges == 0
                            ? meshfill::AnalysisCost::kConsistent
                            : meshfill::AnalysisCost::kRepair;
  apptest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t peaks[2] = {};
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, knot);
      args.insert(args.end(), {"-n", std::to_string(i == 0 ? kFew : kCount), "--seed", "3"});
      const apptest::ProgramRun run = apptest::runProgram(MESHFILL_BIN_DIR "/meshfill", args, dir.path());
      ASSERT_EQ(run.exitCode, 0) << run;
      peaks[i] = run.peakResidentBytes;
    }
    const std::uint64_t grown = peaks[1] > peaks[0] ? peaks[1] - peaks[0] : 0;
    const std::uint64_t charged = charge(c, kCount, mesh, analysis);
    RecordProperty(std::string(c.name) + " grown MiB", static_cast<int>(grown / kMiB));
    RecordProperty(std::string(c.name) + " charged MiB", static_cast<int>(charged / kMiB));
    EXPECT_GE(charged, grown) << "grown " << grown / kMiB << " MiB";
    EXPECT_LE(charged, grown + grown / 4 + 192 * kMiB) << "grown " << grown / kMiB << " MiB";
  }
}

}  // namespace
