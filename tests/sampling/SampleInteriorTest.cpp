// Tests of the chord sampler: its set-up figures, the draws and chords it makes (on a scripted
// mesh that answers every cast with chosen hits), and its output on real closed meshes.

#include "sampling/SampleInterior.h"

#include "TestMeshes.h"

#include <host/Crt.h>
#include <maya/MFnMesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using sampling::ChordSetup;
using sampling::chordSetup;
using sampling::sampleInteriorOn;

// The eight corners of the axis-aligned cube [0, span]^3, enough for the set-up.
MPointArray cubeCorners(double span) {
  MPointArray corners;
  for (int i = 0; i < 8; ++i) {
    corners.append(MPoint((i & 1) ? span : 0.0, (i & 2) ? span : 0.0, (i & 4) ? span : 0.0));
  }
  return corners;
}

struct SetupCase {
  const char* name;
  double span;
  int count;
  float volume;
  float density;
  int cap;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ChordSetupTest : public testing::TestWithParam<SetupCase> {};

TEST_P(ChordSetupTest, GrownBoxDensityAndCap) {
  const SetupCase& c = GetParam();
  const ChordSetup setup = chordSetup(cubeCorners(c.span), c.count);
  const float side = static_cast<float>(c.span + 2.0);
  EXPECT_EQ(setup.width, side);
  EXPECT_EQ(setup.height, side);
  EXPECT_EQ(setup.depth, side);
  EXPECT_EQ(setup.corner, MFloatPoint(-1.0f, -1.0f, -1.0f, 1.0f));
  EXPECT_EQ(setup.volume, c.volume);
  EXPECT_FLOAT_EQ(setup.density, c.density);
  EXPECT_EQ(setup.cap, c.cap);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, ChordSetupTest,
    testing::Values(SetupCase{"span4_n100", 4.0, 100, 216.0f, 100.0f / 216.0f, 3},
                    SetupCase{"span4_n500", 4.0, 500, 216.0f, 500.0f / 216.0f, 3},
                    SetupCase{"span1_n1000", 1.0, 1000, 27.0f, 1000.0f / 27.0f, 1},
                    SetupCase{"span98_n100_at_floor", 98.0, 100, 1e6f, 0.0001f, 50},
                    SetupCase{"span98_n10_raised_to_floor", 98.0, 10, 1e6f, 0.0001f, 50},
                    SetupCase{"n0_floor", 4.0, 0, 216.0f, 0.0001f, 3},
                    SetupCase{"negative_n_floor", 4.0, -7, 216.0f, 0.0001f, 3}),
    [](const testing::TestParamInfo<SetupCase>& p) { return std::string(p.param.name); });

TEST(ChordSetup, MeshWithoutVerticesKeepsAFiniteBox) {
  const ChordSetup setup = chordSetup(MPointArray(), 100);
  EXPECT_EQ(setup.width, 2.0f);
  EXPECT_EQ(setup.volume, 8.0f);
  EXPECT_EQ(setup.cap, 1);
}

TEST(TruncateToInt, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(sampling::truncateToInt(5.99f), 5);
  EXPECT_EQ(sampling::truncateToInt(-5.99f), -5);
  EXPECT_EQ(sampling::truncateToInt(3e9f), 2147483647);
  EXPECT_EQ(sampling::truncateToInt(-3e9f), -2147483647 - 1);
  EXPECT_EQ(sampling::truncateToInt(INFINITY), 2147483647);
  EXPECT_EQ(sampling::truncateToInt(NAN), 0);
}

// A mesh whose vertices are given and whose every cast is answered by `answer`, which sees the
// chord (start, direction) and returns hits as parameters along it. It records the casts.
struct ScriptedMesh {
  MPointArray vertices;
  std::function<std::vector<float>(const MFloatPoint&, const MFloatVector&)> answer;
  std::vector<std::pair<MFloatPoint, MFloatVector>> chords;  // source and direction
  int freed = 0;

  static MMeshIsectAccelParams autoUniformGridParams() { return MMeshIsectAccelParams(); }
  MStatus getPoints(MPointArray& out, MSpace::Space) const {
    out = vertices;
    return MStatus::kSuccess;
  }
  bool allIntersections(const MFloatPoint& source, const MFloatVector& direction,
                        const MIntArray*, const MIntArray*, bool, MSpace::Space space,
                        float maxParam, bool bothDirections, MMeshIsectAccelParams* accel,
                        bool sortHits, MFloatPointArray& hits, MFloatArray*, MIntArray*,
                        MIntArray*, MFloatArray*, MFloatArray*, float tolerance, MStatus*) {
    EXPECT_EQ(space, MSpace::kWorld);
    EXPECT_EQ(maxParam, 1.0f);
    EXPECT_FALSE(bothDirections);
    EXPECT_NE(accel, nullptr);
    EXPECT_TRUE(sortHits);
    EXPECT_EQ(tolerance, 1e-6f);
    chords.emplace_back(source, direction);
    hits.clear();
    for (float t : answer(source, direction)) hits.append(source + direction * t);
    return hits.length() > 0;
  }
  MStatus freeCachedIntersectionAccelerator() {
    ++freed;
    return MStatus::kSuccess;
  }
};

void seedBoth(unsigned int seed) {
  srandom(seed);
  crt::srand(seed);
}

// A uniform value as the sampler defines it: a 15-bit draw over 32767, in single precision,
// written out here so that the expected points do not come from the code under test.
float draw() { return static_cast<float>(crt::rand()) / 32767.0f; }

// Hits at chord parameters 0.25 and 0.75: a stretch of half the chord.
std::vector<float> middleHalf(const MFloatPoint&, const MFloatVector&) { return {0.25f, 0.75f}; }

TEST(SampleInterior, ChordsFollowTheFaceTableAndTheOrderOfDraws) {
  ScriptedMesh mesh{cubeCorners(4.0), middleHalf, {}, 0};
  MPointArray samples;
  seedBoth(1234);
  sampleInteriorOn(mesh, 300, samples, 1000);

  // Replay the generators and rebuild every chord and point from the table. The 4-unit cube's
  // grown box is 6 units a side from (-1, -1, -1): V = 216, d = 300 / 216, c = 3.
  seedBoth(1234);
  const float W = 6.0f, H = 6.0f, D = 6.0f;
  const MFloatPoint B(-1.0f, -1.0f, -1.0f, 1.0f);
  const float density = 300.0f / 216.0f;
  const int cap = 3;
  unsigned int point = 0;
  int facesSeen[6] = {};
  for (const auto& [start, direction] : mesh.chords) {
    const long face = random() % 6;
    ++facesSeen[face];
    const float u1 = draw(), u2 = draw();
    const float u3 = draw(), u4 = draw();
    const MFloatVector from[6] = {{0, u2 * H, u1 * D}, {W, u2 * H, u1 * D}, {u2 * W, 0, u1 * D},
                                  {u2 * W, H, u1 * D}, {u2 * W, u1 * H, 0}, {u2 * W, u1 * H, D}};
    const MFloatVector to[6] = {{W, u4 * H, u3 * D}, {0, u4 * H, u3 * D}, {u4 * W, H, u3 * D},
                                {u4 * W, 0, u3 * D}, {u4 * W, u3 * H, D}, {u4 * W, u3 * H, 0}};
    ASSERT_EQ(start, B + from[face]);
    ASSERT_EQ(direction, (B + to[face]) - (B + from[face]));

    const MFloatVector d = direction;
    const MFloatPoint p = start + d * 0.25f, q = start + d * 0.75f;
    int k = static_cast<int>(ceilf(p.distanceTo(q) * density));
    if (k > cap) k = cap;
    for (int j = 0; j < k; ++j, ++point) {
      ASSERT_LT(point, samples.length());
      EXPECT_EQ(samples[point], MPoint(p + (q - p) * draw()));
    }
  }
  EXPECT_EQ(point, samples.length());
  EXPECT_GE(samples.length(), 300u);
  for (int f = 0; f < 6; ++f) EXPECT_GT(facesSeen[f], 0) << "face " << f;
  EXPECT_EQ(mesh.freed, 1);
}

// Stretch lengths on the 4-unit cube: a stretch of length 4 gets ceil(4 d) points, capped at 3.
struct StretchCase {
  const char* name;
  int count;
  unsigned int pointsPerChord;
};
void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

class StretchTest : public testing::TestWithParam<StretchCase> {};

TEST_P(StretchTest, LengthFourStretchOnTheFourUnitCube) {
  // Hits 4 units apart along every chord, whatever its length.
  auto fourApart = [](const MFloatPoint&, const MFloatVector& d) {
    return std::vector<float>{0.1f, 0.1f + 4.0f / d.length()};
  };
  ScriptedMesh mesh{cubeCorners(4.0), fourApart, {}, 0};
  MPointArray samples;
  seedBoth(7);
  sampleInteriorOn(mesh, GetParam().count, samples, 1000);
  EXPECT_EQ(samples.length(), GetParam().pointsPerChord * mesh.chords.size());
  EXPECT_GE(samples.length(), static_cast<unsigned int>(GetParam().count));
}

INSTANTIATE_TEST_SUITE_P(WorkedCases, StretchTest,
                         testing::Values(StretchCase{"n100_two_points", 100, 2},
                                         StretchCase{"n500_capped_to_three", 500, 3}),
                         [](const testing::TestParamInfo<StretchCase>& p) {
                           return std::string(p.param.name);
                         });

// Which stretches receive points, by hit layout along a chord (parameters).
struct HitLayoutCase {
  const char* name;
  std::vector<float> hits;
  std::vector<std::pair<float, float>> filled;  // stretches that receive points
};
void PrintTo(const HitLayoutCase& c, std::ostream* os) { *os << c.name; }

class HitLayoutTest : public testing::TestWithParam<HitLayoutCase> {};

TEST_P(HitLayoutTest, PointsLieOnlyOnPairedStretches) {
  const HitLayoutCase& c = GetParam();
  ScriptedMesh mesh{cubeCorners(98.0), [&](auto&, auto&) { return c.hits; }, {}, 0};
  MPointArray samples;
  seedBoth(99);
  sampleInteriorOn(mesh, 200, samples, 1000);
  ASSERT_GE(samples.length(), 200u);

  unsigned int index = 0;
  for (const auto& [start, d] : mesh.chords) {
    for (size_t s = 0; s < c.filled.size(); ++s) {
      // With the density floor on the 98-unit cube every stretch gets exactly one point.
      ASSERT_LT(index, samples.length());
      const MPoint p = samples[index++];
      // On the segment from a to b: the two distances add up to its length.
      const MFloatPoint a = start + d * c.filled[s].first, b = start + d * c.filled[s].second;
      EXPECT_LE((MFloatPoint(p) - a).length() + (b - MFloatPoint(p)).length(),
                (b - a).length() * (1.0f + 1e-5f))
          << "stretch " << s;
    }
  }
  EXPECT_EQ(index, samples.length());
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, HitLayoutTest,
    testing::Values(HitLayoutCase{"two_hits", {0.2f, 0.6f}, {{0.2f, 0.6f}}},
                    HitLayoutCase{"three_hits_last_unused", {0.2f, 0.4f, 0.6f}, {{0.2f, 0.4f}}},
                    HitLayoutCase{"four_hits_skip_middle", {0.1f, 0.3f, 0.6f, 0.9f},
                                  {{0.1f, 0.3f}, {0.6f, 0.9f}}}),
    [](const testing::TestParamInfo<HitLayoutCase>& p) { return std::string(p.param.name); });

// Inputs on which no chord can add a point: the sampler stops after the run of empty chords,
// keeps what it has (nothing), says so once, and still frees the structure.
struct StopCase {
  const char* name;
  std::vector<float> hits;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopTest, StopsAfterTheRunOfEmptyChords) {
  ScriptedMesh mesh{cubeCorners(4.0), [&](auto&, auto&) { return GetParam().hits; }, {}, 0};
  MPointArray samples;
  samples.append(MPoint(9, 9, 9));  // emptied first
  testing::internal::CaptureStderr();
  sampleInteriorOn(mesh, 10, samples, 500);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(samples.length(), 0u);
  EXPECT_EQ(mesh.chords.size(), 500u);
  EXPECT_EQ(mesh.freed, 1);
  EXPECT_EQ(err, "sampleInterior: 500 chords in a row found no inside stretch; made 0 of 10 "
                 "points asked\n");
}

INSTANTIATE_TEST_SUITE_P(NoInsideStretch, StopTest,
                         testing::Values(StopCase{"no_hits", {}}, StopCase{"one_hit", {0.5f}},
                                         StopCase{"zero_length_stretch", {0.5f, 0.5f}}),
                         [](const testing::TestParamInfo<StopCase>& p) {
                           return std::string(p.param.name);
                         });

// Chords that cross only now and then. The bound counts empty chords in a row: a chord that
// adds a point starts the count again, so runs shorter than the bound never stop the sampler,
// however many empty chords there are in all. On the 1-unit cube (c = 1) every crossing chord
// adds exactly one point.
struct SparseCase {
  const char* name;
  std::function<bool(int)> crosses;  // whether cast number i (from 0) finds the stretch
  int bound;
  int count;
  std::size_t chords;  // cast in all
  unsigned int points;
  const char* says;  // on stderr
};
void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

class SparseHitsTest : public testing::TestWithParam<SparseCase> {};

TEST_P(SparseHitsTest, TheBoundCountsEmptyChordsInARow) {
  const SparseCase& c = GetParam();
  int cast = 0;
  ScriptedMesh mesh{cubeCorners(1.0),
                    [&](const MFloatPoint&, const MFloatVector&) {
                      return c.crosses(cast++) ? std::vector<float>{0.25f, 0.75f}
                                               : std::vector<float>{};
                    },
                    {},
                    0};
  MPointArray samples;
  seedBoth(31);
  testing::internal::CaptureStderr();
  sampleInteriorOn(mesh, c.count, samples, c.bound);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says);
  EXPECT_EQ(mesh.chords.size(), c.chords);
  EXPECT_EQ(samples.length(), c.points);
  EXPECT_EQ(mesh.freed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SparseHitsTest,
    testing::Values(
        // Runs of 4 empty chords under a bound of 5: 800 empty chords in all, no stop.
        SparseCase{"one_in_five_bound_five", [](int i) { return i % 5 == 4; }, 5, 200, 1000, 200,
                   ""},
        SparseCase{"one_in_a_hundred_bound_a_hundred", [](int i) { return i % 100 == 99; }, 100,
                   50, 5000, 50, ""},
        // Three crossing chords, then none: the run of 5 stops it with the 3 points it has.
        SparseCase{"three_then_none", [](int i) { return i < 3; }, 5, 200, 8, 3,
                   "sampleInterior: 5 chords in a row found no inside stretch; made 3 of 200 "
                   "points asked\n"}),
    [](const testing::TestParamInfo<SparseCase>& p) { return std::string(p.param.name); });

// The same on a real mesh: a cube 0.1 across sits in a grown box 2.1 across, which a random
// chord crosses about once in sixty casts. Under a bound of 4000 (far above the
// longest run between crossings) the sampler makes all it was asked for, although the empty
// chords add up to many times the bound.
TEST(SampleInterior, ASmallMeshInALargeBoxIsFilledUnderASmallBound) {
  const testmesh::TriMesh tri = testmesh::box({0, 0, 0}, {0.1, 0.1, 0.1});
  MFnMesh mesh(testmesh::toMeshData(tri));
  MPointArray samples;
  seedBoth(77);
  testing::internal::CaptureStderr();
  sampling::sampleInterior(mesh, 300, samples, 4000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The grown box is 2.1 a side, V = 9.261, so c = 1: one point a chord, exactly the count.
  ASSERT_EQ(samples.length(), 300u);
  for (const MPoint& p : samples) {
    EXPECT_TRUE(p.x >= 0.0 && p.x <= 0.1 && p.y >= 0.0 && p.y <= 0.1 && p.z >= 0.0 && p.z <= 0.1)
        << p.x << " " << p.y << " " << p.z;
  }
}

TEST(SampleInterior, CountOfZeroOrLessDrawsNothing) {
  for (int count : {0, -1, -1000}) {
    ScriptedMesh mesh{cubeCorners(4.0), middleHalf, {}, 0};
    MPointArray samples;
    samples.append(MPoint(1, 2, 3));
    seedBoth(42);
    sampleInteriorOn(mesh, count, samples, 1000);
    EXPECT_EQ(samples.length(), 0u) << count;
    EXPECT_TRUE(mesh.chords.empty()) << count;
    EXPECT_EQ(mesh.freed, 1) << count;
    // Neither generator moved.
    const long nextRandom = random();
    const int nextRand = crt::rand();
    seedBoth(42);
    EXPECT_EQ(nextRandom, random()) << count;
    EXPECT_EQ(nextRand, crt::rand()) << count;
  }
}

TEST(SampleInterior, GoesOnWithTheProcessSequence) {
  ScriptedMesh mesh{cubeCorners(1.0), middleHalf, {}, 0};
  MPointArray first, second;
  seedBoth(5);
  sampleInteriorOn(mesh, 50, first, 1000);
  sampleInteriorOn(mesh, 50, second, 1000);
  EXPECT_EQ(first.length(), 50u);
  EXPECT_EQ(second.length(), 50u);
  EXPECT_FALSE(first == second);
  // The same seeds give the same points.
  MPointArray again;
  seedBoth(5);
  sampleInteriorOn(mesh, 50, again, 1000);
  EXPECT_TRUE(first == again);
}

// On real meshes through MFnMesh.
struct MeshCase {
  const char* name;
  std::function<testmesh::TriMesh()> make;
  int count;
  bool convexUnit;  // spans at most 1 unit: every chord adds one point
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class ClosedMeshTest : public testing::TestWithParam<MeshCase> {};

TEST_P(ClosedMeshTest, EveryPointInsideAndAtLeastTheCount) {
  const MeshCase& c = GetParam();
  const testmesh::TriMesh tri = c.make();
  MFnMesh mesh(testmesh::toMeshData(tri));
  MPointArray samples;
  seedBoth(2024);
  sampling::sampleInterior(mesh, c.count, samples);
  ASSERT_GE(samples.length(), static_cast<unsigned int>(c.count));
  if (c.convexUnit) {
    EXPECT_EQ(samples.length(), static_cast<unsigned int>(c.count));
  }
  int outside = 0;
  for (const MPoint& p : samples) {
    if (!testmesh::insideByParity(tri, p)) ++outside;
  }
  // Points on the surface (u = 0 or 1) may be classified either way by the parity test.
  EXPECT_LE(outside, c.count / 500 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, ClosedMeshTest,
    testing::Values(
        MeshCase{"unit_cube_exact_count", [] { return testmesh::box({0, 0, 0}, {1, 1, 1}); },
                 1000, true},
        MeshCase{"unit_sphere_exact_count",
                 [] { return testmesh::sphere({0.5, 0.5, 0.5}, 0.5, 16, 32); }, 1000, true},
        MeshCase{"cube_98_units_at_floor", [] { return testmesh::box({0, 0, 0}, {98, 98, 98}); },
                 100, true},
        MeshCase{"torus", [] { return testmesh::torus({0, 0, 0}, 3.0, 1.0, 48, 24); }, 5000,
                 false},
        MeshCase{"tiny_torus", [] { return testmesh::torus({5, 5, 5}, 0.03, 0.01, 32, 16); },
                 500, false}),
    [](const testing::TestParamInfo<MeshCase>& p) { return std::string(p.param.name); });

TEST(SampleInterior, NoMeshStopsWithNothing) {
  MFnMesh mesh;  // attached to nothing
  MPointArray samples;
  testing::internal::CaptureStderr();
  sampling::sampleInterior(mesh, 10, samples, 2000);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(samples.length(), 0u);
  EXPECT_NE(err.find("made 0 of 10 points asked"), std::string::npos) << err;
}

}  // namespace
