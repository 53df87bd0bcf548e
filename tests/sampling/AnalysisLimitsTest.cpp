// Tests of the inside analysis's limits: a stop request asked between its passes and within
// its long ones, which ends it (and the sampler's preparation) without changing what an
// unstopped run finds; and a mesh of more triangles than it numbers, which gets a one-line
// failure with the numbers instead of an abort.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "OpenMeshes.h"
#include "TestMeshes.h"
#include "sampling/InsideRule.h"

namespace {

using openmesh::FlatMesh;
using sampling::AnalysisOptions;
using sampling::InsideOption;
using sampling::InsideSampler;
using sampling::MeshAnalysis;
using sampling::SampleFailure;
using testmesh::TriMesh;

// Two meshes that take the analysis's long road (every pass after the edges' sort): a sphere
// with holes, and two overlapping boxes with one's faces flipped (closed shells reoriented by
// their nesting, which asks the stop request per shell).
struct StopCase {
  const char* name;
  TriMesh mesh;
};

std::vector<StopCase> stopCases() {
  TriMesh boxes = testmesh::box(MPoint(0, 0, 0), MPoint(2, 2, 2));
  const TriMesh inner = testmesh::box(MPoint(0.5, 0.5, 0.5), MPoint(1.5, 1.5, 1.5));
  const int base = static_cast<int>(boxes.vertices.size());
  boxes.vertices.insert(boxes.vertices.end(), inner.vertices.begin(), inner.vertices.end());
  for (std::size_t t = 0; t < inner.triangles.size(); ++t) {
    const auto& c = inner.triangles[t];
    // Half the inner box's faces flipped: a misoriented shell.
    if (t % 2 == 0)
      boxes.triangles.push_back({c[0] + base, c[1] + base, c[2] + base});
    else
      boxes.triangles.push_back({c[0] + base, c[2] + base, c[1] + base});
  }
  return {
      {"sphere with holes",
       openmesh::withoutTriangles(testmesh::sphere(MPoint(0, 0, 0), 1.0, 16, 24), 5)},
      {"box with a misoriented box inside", boxes},
  };
}

// A stop that answers true from its `stopAt`-th ask on (never when 0), counting the asks.
struct CountingStop {
  int stopAt = 0;
  std::atomic<int> asks{0};
  std::function<bool()> check() {
    return [this] {
      const int n = ++asks;
      return stopAt > 0 && n >= stopAt;
    };
  }
};

void expectSameAnalysis(const MeshAnalysis& a, const MeshAnalysis& b, const char* name) {
  EXPECT_EQ(a.rule, b.rule) << name;
  EXPECT_EQ(a.reason, b.reason) << name;
  EXPECT_EQ(a.openEdges, b.openEdges) << name;
  EXPECT_EQ(a.shells, b.shells) << name;
  EXPECT_EQ(a.reorientedShells, b.reorientedShells) << name;
  EXPECT_EQ(a.oriented, b.oriented) << name;
  EXPECT_FALSE(a.stopped) << name;
}

// Asked, never stopping, the analysis finds what it finds unasked, and it asks more than
// once (between its passes); stopped at any of those asks it ends there, marked stopped, with
// nothing but the triangle count, and asks no more.
TEST(AnalysisStop, EndsTheAnalysisAtAnyAskAndChangesNothingElse) {
  for (const StopCase& c : stopCases()) {
    const FlatMesh flat(c.mesh);
    const MeshAnalysis plain = sampling::analyzeMesh(flat.view(), 2);
    CountingStop never;
    const MeshAnalysis asked = sampling::analyzeMesh(flat.view(), AnalysisOptions{2, never.check()});
    expectSameAnalysis(asked, plain, c.name);
    const int asks = never.asks.load();
    EXPECT_GE(asks, 6) << c.name;
    for (int stopAt = 1; stopAt <= asks; ++stopAt) {
      CountingStop stop{stopAt};
      const MeshAnalysis stopped =
          sampling::analyzeMesh(flat.view(), AnalysisOptions{2, stop.check()});
      EXPECT_TRUE(stopped.stopped) << c.name << ", stopped at ask " << stopAt;
      EXPECT_EQ(stopped.triangles, plain.triangles) << c.name;
      EXPECT_TRUE(stopped.oriented.empty()) << c.name;
      EXPECT_FALSE(stopped.closed) << c.name;
      // Once stopped, asked no more (but by the other thread, when both asked at once).
      EXPECT_GE(stop.asks.load(), stopAt) << c.name;
      EXPECT_LE(stop.asks.load(), stopAt + 1) << c.name << ": asked again after stopping";
    }
  }
}

// The sampler's preparation passes its stop request to the analysis: stopped there it fails
// as a stopped sampler does, and asked but not stopped it gives the points it gives unasked.
TEST(AnalysisStop, StopsTheSamplersPreparation) {
  const FlatMesh flat(stopCases()[0].mesh);
  constexpr std::size_t kCount = 5000;
  SampleFailure failure;
  CountingStop first{1};
  const InsideSampler stopped = InsideSampler::prepare(flat.view(), kCount, 0, InsideOption::kAuto,
                                                       failure, first.check());
  EXPECT_EQ(failure.message, "stopped on request");
  EXPECT_TRUE(stopped.analysis().stopped);
  EXPECT_EQ(first.asks.load(), 1);

  const auto points = [&](const InsideSampler& sampler) {
    std::vector<sampling::UniformPoint> out(kCount);
    const SampleFailure f = sampler.sample(
        kCount, 3, 0, [&](std::size_t at, std::span<const sampling::UniformPoint> block) {
          std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        });
    EXPECT_FALSE(f) << f.message;
    return out;
  };
  CountingStop never;
  const InsideSampler asked = InsideSampler::prepare(flat.view(), kCount, 0, InsideOption::kAuto,
                                                     failure, never.check());
  ASSERT_FALSE(failure) << failure.message;
  const InsideSampler plain =
      InsideSampler::prepare(flat.view(), kCount, 0, InsideOption::kAuto, failure);
  ASSERT_FALSE(failure) << failure.message;
  EXPECT_GT(never.asks.load(), 0);
  EXPECT_EQ(points(asked), points(plain));
}

// A mesh of 2^31 triangles (index memory reserved, never touched: the analysis refuses it
// before reading a corner) gets a failure naming its size and the limit, from the analysis
// and from the sampler's preparation, instead of stopping the process.
TEST(AnalysisLimits, AMeshTooLargeToNumberFailsWithItsSize) {
  constexpr std::size_t kTriangles = std::size_t{1} << 31;
  const std::size_t bytes = 3 * kTriangles * sizeof(int);
  void* memory = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no address space for 2^31 triangles' indices";
  const std::vector<double> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const sampling::TriangleMeshView mesh{
      positions, std::span<const int>(static_cast<const int*>(memory), 3 * kTriangles)};
  const MeshAnalysis analysis = sampling::analyzeMesh(mesh, 1);
  EXPECT_NE(analysis.failure.find("2147483648 triangles"), std::string::npos) << analysis.failure;
  EXPECT_NE(analysis.failure.find("at most 2147483647"), std::string::npos) << analysis.failure;
  EXPECT_EQ(analysis.failure.find('\n'), std::string::npos);
  EXPECT_EQ(analysis.triangles, kTriangles);
  EXPECT_EQ(sampling::describeInside(analysis), analysis.failure);
  SampleFailure failure;
  const InsideSampler sampler =
      InsideSampler::prepare(mesh, 1000, 1, InsideOption::kAuto, failure);
  EXPECT_EQ(failure.message, analysis.failure);
  munmap(memory, bytes);
}

}  // namespace
