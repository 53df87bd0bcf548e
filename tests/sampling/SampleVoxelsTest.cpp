// The voxel sampler: where samples fall, the order of its draws, its seeding from the clock,
// and the fairness of the voxel pick.

#include "sampling/SampleVoxels.h"

#include <host/Crt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using sampling::pickVoxel;
using sampling::sampleVoxels;

// A grid of nx × ny × nz unit voxels as corner pairs, in list order.
MPointArray voxelGrid(int nx, int ny, int nz) {
  MPointArray voxels;
  for (int j = 0; j < ny; ++j)
    for (int k = 0; k < nx; ++k)
      for (int s = 0; s < nz; ++s) {
        voxels.append(MPoint(k, j, -s - 1));
        voxels.append(MPoint(k + 1, j + 1, -s));
      }
  return voxels;
}

class SampleVoxelsTest : public testing::Test {
protected:
  void SetUp() override { crt::pinTime(1700000000); }
  void TearDown() override { crt::pinTime(std::nullopt); }
};

TEST_F(SampleVoxelsTest, OneVoxelHoldsEverySampleInItsClosedBox) {
  MPointArray voxels;
  voxels.append(MPoint(1, 2, 3, 7));  // w is ignored
  voxels.append(MPoint(2, 4, 3.5, 0));
  MPointArray samples;
  ASSERT_TRUE(sampleVoxels(voxels, 5000, samples));
  ASSERT_EQ(samples.length(), 5000u);
  for (const MPoint& p : samples) {
    ASSERT_TRUE(p.x >= 1 && p.x <= 2 && p.y >= 2 && p.y <= 4 && p.z >= 3 && p.z <= 3.5) << p;
    ASSERT_EQ(p.w, 1.0);
  }
}

TEST_F(SampleVoxelsTest, FlatVoxelKeepsItsSharedCoordinate) {
  MPointArray voxels;
  voxels.append(MPoint(0, 5, 0));
  voxels.append(MPoint(1, 5, 1));
  MPointArray samples;
  ASSERT_TRUE(sampleVoxels(voxels, 100, samples));
  for (const MPoint& p : samples) EXPECT_EQ(p.y, 5.0);
}

TEST_F(SampleVoxelsTest, DrawsFivePerSampleInTheOrderPickZYX) {
  const MPointArray voxels = voxelGrid(3, 2, 2);
  MPointArray samples;
  ASSERT_TRUE(sampleVoxels(voxels, 200, samples));
  crt::srand(1700000000u);
  for (const MPoint& p : samples) {
    const auto high = static_cast<unsigned int>(crt::rand());
    const auto low = static_cast<unsigned int>(crt::rand());
    const unsigned int k = pickVoxel((high << 15) | low, 12);
    const MPoint lo = voxels[2 * k], hi = voxels[2 * k + 1];
    const double fz = crt::rand() / 32767.0, fy = crt::rand() / 32767.0,
                 fx = crt::rand() / 32767.0;
    ASSERT_EQ(p, MPoint(lo.x + fx * (hi.x - lo.x), lo.y + fy * (hi.y - lo.y),
                        lo.z + fz * (hi.z - lo.z)));
  }
}

TEST_F(SampleVoxelsTest, SameSecondGivesTheSameSamples) {
  const MPointArray voxels = voxelGrid(4, 4, 4);
  MPointArray first, second;
  ASSERT_TRUE(sampleVoxels(voxels, 300, first));
  ASSERT_TRUE(sampleVoxels(voxels, 300, second));
  EXPECT_TRUE(first == second);
  crt::pinTime(1700000001);
  ASSERT_TRUE(sampleVoxels(voxels, 300, second));
  EXPECT_FALSE(first == second);
}

TEST_F(SampleVoxelsTest, NothingToSampleReturnsFalse) {
  MPointArray previous;
  previous.append(MPoint(9, 9, 9));

  // A count below 1 leaves the samples as they were.
  for (int count : {0, -4}) {
    MPointArray samples = previous;
    EXPECT_FALSE(sampleVoxels(voxelGrid(2, 2, 2), count, samples)) << count;
    EXPECT_TRUE(samples == previous) << count;
  }
  // An empty list, or one without a whole pair, gives no samples (not the previous ones).
  MPointArray lone;
  lone.append(MPoint(0, 0, 0));
  for (const MPointArray& voxels : {MPointArray(), lone}) {
    MPointArray samples = previous;
    EXPECT_FALSE(sampleVoxels(voxels, 10, samples));
    EXPECT_EQ(samples.length(), 0u);
  }
}

TEST_F(SampleVoxelsTest, OddLengthListNeverReadsItsLastElement) {
  MPointArray voxels = voxelGrid(1, 1, 2);
  voxels.append(MPoint(100, 100, 100));
  MPointArray samples;
  ASSERT_TRUE(sampleVoxels(voxels, 2000, samples));
  for (const MPoint& p : samples) ASSERT_LE(p.x, 1.0);
}

TEST(PickVoxel, EndsOfTheDrawMapToTheEndsOfTheList) {
  EXPECT_EQ(pickVoxel(0, 31744), 0u);
  EXPECT_EQ(pickVoxel((1u << 30) - 1, 31744), 31743u);
  EXPECT_EQ(pickVoxel((1u << 30) - 1, 1), 0u);
  EXPECT_EQ(pickVoxel((1u << 29), 2), 1u);
}

// Counts per voxel of voxelGrid(nx, ny, nz) against equal chances: Pearson's chi-square
// statistic as a z-score of its distribution with (voxels - 1) degrees of freedom (near normal
// for these sizes).
double chiSquareZ(int nx, int ny, int nz, const MPointArray& samples) {
  std::vector<int> counts(static_cast<size_t>(nx * ny * nz), 0);
  for (const MPoint& p : samples) {
    // The unit cell the sample lies in (a sample on a shared face counts for the lower one).
    const int k = std::min(static_cast<int>(std::floor(p.x)), nx - 1);
    const int j = std::min(static_cast<int>(std::floor(p.y)), ny - 1);
    const int s = std::min(static_cast<int>(std::floor(-p.z)), nz - 1);
    ++counts.at(static_cast<size_t>((j * nx + k) * nz + s));
  }
  const double expected = static_cast<double>(samples.length()) / static_cast<double>(counts.size());
  double chi = 0.0;
  for (int c : counts) chi += (c - expected) * (c - expected) / expected;
  const double dof = static_cast<double>(counts.size()) - 1.0;
  return (chi - dof) / std::sqrt(2.0 * dof);
}

struct FairnessCase {
  const char* name;
  int nx, ny, nz;
  int samplesPerVoxel;
};
void PrintTo(const FairnessCase& c, std::ostream* os) { *os << c.name; }

class FairnessTest : public testing::TestWithParam<FairnessCase> {
protected:
  void SetUp() override { crt::pinTime(424242); }
  void TearDown() override { crt::pinTime(std::nullopt); }
};

TEST_P(FairnessTest, CountsPerVoxelAreConsistentWithEqualChances) {
  const FairnessCase& c = GetParam();
  const MPointArray voxels = voxelGrid(c.nx, c.ny, c.nz);
  MPointArray samples;
  ASSERT_TRUE(sampleVoxels(voxels, c.nx * c.ny * c.nz * c.samplesPerVoxel, samples));
  // |z| > 5 happens by chance about once in 3.5 million runs; the doubled weights of a 15-bit
  // pick at 20,000 voxels give z in the hundreds.
  EXPECT_LT(std::abs(chiSquareZ(c.nx, c.ny, c.nz, samples)), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Grids, FairnessTest,
                         testing::Values(FairnessCase{"small_4x4x4", 4, 4, 4, 200},
                                         FairnessCase{"20000_voxels", 100, 20, 10, 40},
                                         FairnessCase{"full_32x32x31", 32, 32, 31, 40},
                                         FairnessCase{"past_32768", 64, 32, 32, 10}),
                         [](const testing::TestParamInfo<FairnessCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
