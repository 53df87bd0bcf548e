// Stopping a fill on request: each sampler polls its stop request between batches of work and
// stops there, without changing what an unstopped run makes; each filler node asked by the
// host to stop (host/Interrupt.h) from another thread fails its compute, leaves its output
// empty and dirty, and computes normally once the request is cleared. The ray and voxel
// samplers report the points made at the same polls, which their nodes give to the host's
// progress (host/Progress.h).

#include "sampling/RayFiller.h"
#include "sampling/SampleInterior.h"
#include "sampling/SampleVoxels.h"
#include "sampling/UniformFiller.h"
#include "sampling/UniformSampler.h"
#include "sampling/VoxelFiller.h"

#include "TestMeshes.h"

#include <host/Crt.h>
#include <host/GLContext.h>
#include <host/Interrupt.h>
#include <host/Loader.h>
#include <host/Progress.h>
#include <host/Scene.h>
#include <maya/MDGModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPointArrayData.h>
#include <maya/MPlug.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Points = std::vector<MPoint>;

// What one run of a sampler gave: whether it ran to its end, and its points.
struct Outcome {
  bool finished = false;
  Points points;
};

// A stop request that answers true from its `stopAt`-th poll on (never when 0), counting polls.
struct CountingStop {
  int stopAt = 0;
  int polls = 0;
  std::function<bool()> check() {
    return [this] { return ++polls == stopAt || (stopAt > 0 && polls > stopAt); };
  }
};

Points toVector(const MPointArray& points) { return {points.begin(), points.end()}; }

using Report = std::function<void(std::size_t made)>;

// One sampler, run from the same state each time, with a stop request (or none) and, when it
// reports the points made at its polls, a report (or none).
struct SamplerCase {
  const char* name;
  int count;
  bool reportsMade;
  std::function<Outcome(const std::function<bool()>& stop, const Report& report)> run;
};
void PrintTo(const SamplerCase& c, std::ostream* os) { *os << c.name; }

const testmesh::TriMesh& cube() {
  static const testmesh::TriMesh mesh = testmesh::box({0, 0, 0}, {4, 4, 4});
  return mesh;
}

std::vector<SamplerCase> samplerCases() {
  return {
      {"ray", 20000, true,
       [](const std::function<bool()>& stop, const Report& report) {
         host::initialize();
         MFnMesh mesh(testmesh::toMeshData(cube()));
         crt::srand(7);
         srandom(7);
         MPointArray samples;
         Outcome run;
         run.finished =
             sampling::sampleInterior(mesh, 20000, samples, sampling::kMaxEmptyChords, stop,
                                      report);
         run.points = toVector(samples);
         return run;
       }},
      {"voxels", 3 * sampling::kSamplesPerStopPoll + 5, true,
       [](const std::function<bool()>& stop, const Report& report) {
         MPointArray voxels;
         for (int i = 0; i < 5; ++i) {
           voxels.append(MPoint(i, 0, 0));
           voxels.append(MPoint(i + 1, 1, 1));
         }
         crt::pinTime(1234);
         MPointArray samples;
         Outcome run;
         run.finished = sampling::sampleVoxels(voxels, 3 * sampling::kSamplesPerStopPoll + 5,
                                               samples, stop, report);
         crt::pinTime(std::nullopt);
         run.points = toVector(samples);
         return run;
       }},
      // Its progress is the block callback's to give.
      {"uniform", 10 * static_cast<int>(sampling::InteriorGrid::kBlockPoints), false,
       [](const std::function<bool()>& stop, const Report&) {
         std::vector<double> positions;
         std::vector<int> triangles;
         for (const MPoint& p : cube().vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
         for (const auto& t : cube().triangles) triangles.insert(triangles.end(), t.begin(), t.end());
         const sampling::TriangleMeshView view{positions, triangles};
         sampling::SampleFailure failure;
         const auto grid = sampling::InteriorGrid::build(view, 16, 1, failure);
         EXPECT_FALSE(failure) << failure.message;
         const std::size_t count = 10 * sampling::InteriorGrid::kBlockPoints;
         // Unwritten places keep a w of 0, so a stopped run shows which blocks it wrote.
         Points points(count, MPoint(0, 0, 0, 0));
         failure = grid.sample(
             count, 99, 1,
             [&](std::size_t first, std::span<const sampling::UniformPoint> block) {
               for (std::size_t i = 0; i < block.size(); ++i)
                 points[first + i] = MPoint(block[i].x, block[i].y, block[i].z);
             },
             nullptr, stop);
         Outcome run;
         run.finished = !failure;
         if (failure) {
           EXPECT_EQ(failure.message, "stopped on request");
         }
         run.points = points;
         return run;
       }},
  };
}

class SamplerStop : public testing::TestWithParam<SamplerCase> {};

TEST_P(SamplerStop, PollsChangeNothingAndAStopEndsTheRunThere) {
  const SamplerCase& c = GetParam();
  const Outcome reference = c.run({}, {});
  ASSERT_TRUE(reference.finished);
  ASSERT_GE(reference.points.size(), static_cast<std::size_t>(c.count));

  // Polled, never stopped: the same points, bit for bit.
  CountingStop never;
  const Outcome polled = c.run(never.check(), {});
  EXPECT_TRUE(polled.finished);
  EXPECT_EQ(polled.points, reference.points);
  ASSERT_GE(never.polls, 3) << "the run is long enough for several polls";

  // Stopped at its second poll: it polls no more, and what it made agrees with the reference.
  CountingStop second{2};
  const Outcome stopped = c.run(second.check(), {});
  EXPECT_FALSE(stopped.finished);
  EXPECT_EQ(second.polls, 2);
  std::size_t made = 0;
  for (std::size_t i = 0; i < stopped.points.size(); ++i) {
    if (stopped.points[i].w == 0.0) continue;  // a block the uniform sampler did not write
    ASSERT_EQ(stopped.points[i], reference.points[i]) << i;
    ++made;
  }
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, static_cast<std::size_t>(c.count));
}

INSTANTIATE_TEST_SUITE_P(Samplers, SamplerStop, testing::ValuesIn(samplerCases()),
                         [](const auto& p) { return std::string(p.param.name); });

class SamplerReport : public testing::TestWithParam<SamplerCase> {};

// Reports come at the polls, before each stop question, with what is made by then; they draw
// nothing, so the points are the same with them.
TEST_P(SamplerReport, ReportsThePointsMadeAtEachPollAndChangeNothing) {
  const SamplerCase& c = GetParam();
  const Outcome reference = c.run({}, {});
  ASSERT_TRUE(reference.finished);

  CountingStop never;
  std::vector<std::size_t> reports;
  int pollsAtReport = -1;
  bool reportBeforePoll = true;
  const Outcome reported = c.run(never.check(), [&](std::size_t made) {
    reportBeforePoll = reportBeforePoll && never.polls == pollsAtReport + 1;
    pollsAtReport = never.polls;
    reports.push_back(made);
  });
  EXPECT_TRUE(reported.finished);
  EXPECT_EQ(reported.points, reference.points);
  EXPECT_EQ(static_cast<int>(reports.size()), never.polls);
  EXPECT_TRUE(reportBeforePoll) << "one report before each poll";
  ASSERT_GE(reports.size(), 3u);
  EXPECT_GT(reports.front(), 0u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LE(reports[i - 1], reports[i]) << i;
  EXPECT_LT(reports.back(), static_cast<std::size_t>(c.count));

  // Stopped at the second poll: the report made just before it says what was kept.
  CountingStop second{2};
  std::vector<std::size_t> stoppedReports;
  const Outcome stopped =
      c.run(second.check(), [&](std::size_t made) { stoppedReports.push_back(made); });
  EXPECT_FALSE(stopped.finished);
  ASSERT_EQ(stoppedReports.size(), 2u);
  EXPECT_EQ(stoppedReports, std::vector<std::size_t>(reports.begin(), reports.begin() + 2));
  EXPECT_EQ(stoppedReports.back(), stopped.points.size());
}

std::vector<SamplerCase> reportingCases() {
  std::vector<SamplerCase> cases;
  for (SamplerCase& c : samplerCases())
    if (c.reportsMade) cases.push_back(std::move(c));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Samplers, SamplerReport, testing::ValuesIn(reportingCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The filler nodes in the host's graph, stopped by the host's request from another thread.
struct NodeCase {
  const char* type;
  const char* meshInput;
  int hugeCount;  // far more than the fill makes before the request
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.type; }

// The filler nodes registered, and a graph of a mesh feeding one of them.
class FillerGraph : public testing::Test {
protected:
  static void SetUpTestSuite() {
    host::initialize();
    host::initGL();  // without a context the voxelization runs on the CPU
    plugin_ = host::createStaticPlugin("interruptTest");
    MFnPlugin fn(plugin_, "test", "1", "Any");
    ASSERT_TRUE(fn.registerNode("RayFiller", RayFiller::id, RayFiller::creator,
                                RayFiller::initialize));
    ASSERT_TRUE(fn.registerNode("VoxelFiller", VoxelFiller::id, VoxelFiller::creator,
                                VoxelFiller::initialize));
    ASSERT_TRUE(fn.registerNode(UniformFiller::typeName, UniformFiller::id,
                                UniformFiller::creator, UniformFiller::initialize));
  }
  static void TearDownTestSuite() { host::releaseStaticPlugin("interruptTest"); }
  void TearDown() override {
    host::clearInterrupt();
    host::clearScene();
    crt::pinTime(std::nullopt);
  }

  static MObject createNode(const char* type) {
    MDGModifier modifier;
    MStatus status;
    MObject node = modifier.createNode(type, &status);
    EXPECT_TRUE(status) << status;
    return node;
  }

  // A mesh node holding the torus, feeding a new filler of the case's type; its world mesh is
  // pulled already, so that the filler's compute is the only one a pull starts.
  static MObject filler(const NodeCase& c) {
    MFnDependencyNode meshNode(createNode("mesh"));
    MObject fillerObject = createNode(c.type);
    MFnDependencyNode fillerNode(fillerObject);
    EXPECT_TRUE(meshNode.findPlug("inMesh").setValue(
        testmesh::toMeshData(testmesh::torus({0, 0, 0}, 2.0, 0.7, 24, 12))));
    MDGModifier modifier;
    EXPECT_TRUE(modifier.connect(meshNode.findPlug("worldMesh"), fillerNode.findPlug(c.meshInput)));
    EXPECT_TRUE(modifier.doIt());
    MObject world;
    EXPECT_TRUE(meshNode.findPlug("worldMesh").getValue(world));
    return fillerObject;
  }

  // Seeds every sampler draws from, as a run of the program does.
  static void seed() {
    crt::srand(5);
    srandom(5);
    crt::pinTime(5);
  }

  static Points pull(MFnDependencyNode& node) {
    MObject data;
    EXPECT_TRUE(node.findPlug("outSamples").getValue(data));
    return toVector(MFnPointArrayData(data).array());
  }

  static inline MObject plugin_;
};

class NodeInterrupt : public FillerGraph, public testing::WithParamInterface<NodeCase> {};

TEST_P(NodeInterrupt, StopsWithAFailureAndADirtyEmptyOutputThenComputesAgain) {
  const NodeCase& c = GetParam();
  MFnDependencyNode reference(filler(c));
  ASSERT_TRUE(reference.findPlug("sampleCount").setValue(3000));
  seed();
  const Points expected = pull(reference);
  ASSERT_GE(expected.size(), 3000u);

  MFnDependencyNode node(filler(c));
  ASSERT_TRUE(node.findPlug("sampleCount").setValue(c.hugeCount));
  MPlug out = node.findPlug("outSamples");
  seed();
  std::thread requester([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host::requestInterrupt();
  });
  MObject data;
  const MStatus status = out.getValue(data);
  requester.join();
  EXPECT_FALSE(status);
  // The filler's own poll stopped it (the host refuses only computes not yet started).
  EXPECT_NE(status.errorString().str().find("failed: interrupted"), std::string::npos)
      << status.errorString();
  EXPECT_TRUE(out.isDirty());
  MObject held;
  EXPECT_FALSE(out.getValue(held));  // while the request holds, no compute starts
  host::clearInterrupt();

  // The next evaluation computes in full, as an uninterrupted node does.
  ASSERT_TRUE(node.findPlug("sampleCount").setValue(3000));
  seed();
  EXPECT_EQ(pull(node), expected);
  EXPECT_FALSE(out.isDirty());
}

INSTANTIATE_TEST_SUITE_P(Fillers, NodeInterrupt,
                         testing::Values(NodeCase{"RayFiller", "inputMesh", 50'000'000},
                                         NodeCase{"VoxelFiller", "inputMesh", 50'000'000},
                                         NodeCase{"UniformFiller", "inMesh", 20'000'000}),
                         [](const auto& p) { return std::string(p.param.type); });

// A request made before the pull: the host starts no compute and the output stays as it was
// asked for, dirty.
TEST_F(NodeInterrupt, ARequestBeforeThePullStartsNoCompute) {
  MFnDependencyNode node(filler({"RayFiller", "inputMesh", 0}));
  MPlug out = node.findPlug("outSamples");
  host::requestInterrupt();
  MObject data;
  const MStatus status = out.getValue(data);
  EXPECT_FALSE(status);
  EXPECT_NE(status.errorString().str().find("not started: interrupted"), std::string::npos)
      << status.errorString();
  EXPECT_TRUE(out.isDirty());
  host::clearInterrupt();
  EXPECT_GE(pull(node).size(), 100u);
}

// The ray and voxel fillers in the host's graph give the host's progress their count as the
// total and the points made as done, read by another thread while the pull runs (in steps, at
// the samplers' polls, for a large count) and after it (held to the count).
struct ProgressCase {
  const char* name;
  NodeCase node;
  int count;
  bool inSteps;  // large enough for several polls
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class NodeProgress : public FillerGraph, public testing::WithParamInterface<ProgressCase> {};

TEST_P(NodeProgress, GivesTheCountAsTotalAndThePointsMadeAsDone) {
  const ProgressCase& c = GetParam();
  MFnDependencyNode node(filler(c.node));
  ASSERT_TRUE(node.findPlug("sampleCount").setValue(c.count));
  seed();

  struct Seen {
    std::uint64_t done, total;
  };
  std::vector<Seen> seen;
  std::atomic<bool> pulled{false};
  std::thread watcher([&] {
    while (!pulled.load()) {
      const host::ProgressSnapshot now = host::progressSnapshot();
      if (now.task.ends_with(".outSamples")) seen.push_back({now.done, now.total});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Points points = pull(node);
  pulled = true;
  watcher.join();

  const auto count = static_cast<std::uint64_t>(c.count);
  ASSERT_GE(points.size(), count);
  const host::ProgressSnapshot ended = host::lastEndedProgress();
  EXPECT_TRUE(ended.task.ends_with(".outSamples")) << ended.task;
  EXPECT_EQ(ended.total, count);
  EXPECT_EQ(ended.done, count);  // the ray filler's extra points of its last chord are not shown

  std::size_t between = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The host names the compute as it starts; the node gives its total once it has read its
    // inputs (the voxel filler after voxelizing), and never takes it back.
    if (seen[i].total == 0) {
      EXPECT_EQ(seen[i].done, 0u) << i;
      if (i > 0) {
        EXPECT_EQ(seen[i - 1].total, 0u) << i;
      }
    } else {
      EXPECT_EQ(seen[i].total, count) << i;
    }
    EXPECT_LE(seen[i].done, count) << i;
    if (i > 0) {
      EXPECT_LE(seen[i - 1].done, seen[i].done) << i;
    }
    if (seen[i].done > 0 && seen[i].done < count) ++between;
  }
  if (c.inSteps) {
    EXPECT_GT(between, 0u) << seen.size() << " snapshots, none part way";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fillers, NodeProgress,
    testing::Values(ProgressCase{"RayLarge", {"RayFiller", "inputMesh", 0}, 1'000'000, true},
                    ProgressCase{"VoxelLarge", {"VoxelFiller", "inputMesh", 0}, 4'000'000, true},
                    ProgressCase{"RaySmall", {"RayFiller", "inputMesh", 0}, 50, false},
                    ProgressCase{"VoxelSmall", {"VoxelFiller", "inputMesh", 0}, 50, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
