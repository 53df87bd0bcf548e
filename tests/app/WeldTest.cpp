// The parallel weld against the single pass it replaces: a hash map filled corner by corner.

#include "io/Weld.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <map>
#include <random>
#include <tuple>

namespace {

using meshfill::io::firstUses;
using meshfill::io::kUnused;
using meshfill::io::weldByPosition;
using Position = std::array<double, 3>;

// The reference: vertices joined by exact position (signed zeros alike), numbered as corners
// first reach them.
std::vector<std::uint32_t> joinInOrder(const std::vector<Position>& positions,
                                       const std::vector<std::uint32_t>& corners) {
  const auto key = [](const Position& p) {
    const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x == 0.0 ? 0.0 : x); };
    return std::make_tuple(bits(p[0]), bits(p[1]), bits(p[2]));
  };
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint32_t> number;
  std::vector<std::uint32_t> joined(positions.size(), UINT32_MAX);
  for (const std::uint32_t v : corners) {
    const auto [it, added] =
        number.try_emplace(key(positions[v]), static_cast<std::uint32_t>(number.size()));
    joined[v] = it->second;
  }
  return joined;
}

// A soup drawn from few distinct places (so that many vertices share one), some of them at
// -0 where others are at +0, and vertices no corner uses.
std::pair<std::vector<Position>, std::vector<std::uint32_t>> soup(std::size_t vertices,
                                                                  std::size_t corners,
                                                                  unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> place(-3, 3);
  std::vector<Position> positions(vertices);
  for (auto& p : positions)
    for (double& c : p) c = place(random) == 0 && random() % 2 ? -0.0 : place(random) * 0.5;
  std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(vertices - 1));
  std::vector<std::uint32_t> list(corners);
  for (auto& c : list) c = pick(random) / 2 * 2;  // odd vertices unused
  return {positions, list};
}

TEST(Weld, NumbersJoinedVerticesByFirstUseOnAnyNumberOfThreads) {
  for (const int threads : {1, 4, 15}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(threads));
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const auto [positions, corners] = soup(50000, 150000, seed);
      const auto first = firstUses(positions.size(), corners);
      for (std::size_t c = 0; c < corners.size(); ++c) ASSERT_LE(first[corners[c]], c);
      for (std::size_t v = 1; v < positions.size(); v += 2) ASSERT_EQ(first[v], kUnused);
      const auto welded = weldByPosition(positions, first);
      const auto expected = joinInOrder(positions, corners);
      ASSERT_EQ(welded.joined, expected) << threads << " threads, seed " << seed;
      for (std::size_t k = 0; k < welded.source.size(); ++k)
        ASSERT_EQ(welded.joined[welded.source[k]], k);
      // Each joined vertex takes the position of its earliest use.
      for (std::size_t v = 0; v < positions.size(); v += 2) {
        if (first[v] == kUnused) continue;
        ASSERT_LE(first[welded.source[welded.joined[v]]], first[v]);
      }
    }
  }
}

TEST(Weld, SignedZerosJoinAndDistinctBitsStayApart) {
  const std::vector<Position> positions = {
      {0.0, 0.0, 0.0}, {-0.0, 0.0, -0.0}, {1.0, 0.0, 0.0}, {std::nextafter(1.0, 2.0), 0.0, 0.0}};
  const std::vector<std::uint32_t> corners = {2, 1, 3, 0};
  const auto welded = weldByPosition(positions, firstUses(positions.size(), corners));
  EXPECT_EQ(welded.joined, (std::vector<std::uint32_t>{1, 1, 0, 2}));
  EXPECT_EQ(welded.source, (std::vector<std::uint32_t>{2, 1, 3}));
}

}  // namespace
