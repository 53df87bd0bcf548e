// Uniform sampling of { w > 1/2 }: a grid whose cells are settled by the winding number at
// their centres and a bound on its change from Biot and Savart's law over the open edges, with
// the fast winding number (Barill et al. 2018) for the points of the cells that bound leaves
// undecided; see WindingSampler.h.

#include "sampling/WindingSampler.h"

#include "sampling/BlockSampling.h"
#include "sampling/ExactPredicates.h"
#include "sampling/Pcg64.h"
#include "sampling/TaskArena.h"

#include <common/Check.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

namespace sampling {
namespace {

// The start of a running minimum or maximum (INFINITY is a float).
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::uint32_t packName(int i, int j, int k) {
  return static_cast<std::uint32_t>(i) << 20 | static_cast<std::uint32_t>(j) << 10 |
         static_cast<std::uint32_t>(k);
}
int nameIndex(std::uint32_t name, int axis) {
  return static_cast<int>((name >> (20 - 10 * axis)) & 1023u);
}

double boxDistance(const double lo[3], const double hi[3], const double p[3]) {
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double d = std::max({lo[a] - p[a], p[a] - hi[a], 0.0});
    sum += d * d;
  }
  return std::sqrt(sum);
}

double segmentDistance(const double a[3], const double b[3], const double p[3]) {
  const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double length2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  const double t =
      length2 > 0.0 ? std::clamp((ap[0] * e[0] + ap[1] * e[1] + ap[2] * e[2]) / length2, 0.0, 1.0)
                    : 0.0;
  const double d[3] = {ap[0] - t * e[0], ap[1] - t * e[1], ap[2] - t * e[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

// ---- Open edges ----

namespace {

// The edges that do not cancel, after welding vertices at equal positions: (from, to) pairs,
// one per unit of each edge's count, in ascending order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> uncancelledEdges(
    const TriangleMeshView& mesh, int threads) {
  const std::size_t vertexCount = mesh.positions.size() / 3;
  const double* position = mesh.positions.data();
  const auto at = [&](std::size_t v) { return position + 3 * v; };
  // The vertices the triangles use (another may be anything, even not a number) at equal
  // positions welded into the lowest index among them.
  std::vector<std::uint32_t> byPosition, weld(vertexCount);
  std::vector<bool> referenced(vertexCount, false);
  for (const int index : mesh.triangles) referenced[static_cast<std::size_t>(index)] = true;
  for (std::size_t v = 0; v < vertexCount; ++v)
    if (referenced[v]) byPosition.push_back(static_cast<std::uint32_t>(v));
  const auto less = [&](std::uint32_t x, std::uint32_t y) {
    const double *p = at(x), *q = at(y);
    if (p[0] != q[0]) return p[0] < q[0];
    if (p[1] != q[1]) return p[1] < q[1];
    if (p[2] != q[2]) return p[2] < q[2];
    return x < y;
  };
  struct Directed {
    std::uint64_t key;  // lower vertex << 32 | higher vertex
    int sign;
  };
  std::vector<Directed> directed;
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_sort(byPosition.begin(), byPosition.end(), less);
    for (std::size_t r = 0; r < byPosition.size(); ++r) {
      const std::uint32_t v = byPosition[r];
      const bool same = r > 0 && std::equal(at(v), at(v) + 3, at(byPosition[r - 1]));
      weld[v] = same ? weld[byPosition[r - 1]] : v;
    }
    const std::size_t triangleCount = mesh.triangles.size() / 3;
    directed.resize(3 * triangleCount);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangleCount, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t)
        for (std::size_t c = 0; c < 3; ++c) {
          const std::uint32_t from = weld[static_cast<std::size_t>(mesh.triangles[3 * t + c])];
          const std::uint32_t to =
              weld[static_cast<std::size_t>(mesh.triangles[3 * t + (c + 1) % 3])];
          const std::uint64_t low = std::min(from, to), high = std::max(from, to);
          directed[3 * t + c] = {low << 32 | high, from == to ? 0 : from < to ? 1 : -1};
        }
    });
    tbb::parallel_sort(directed.begin(), directed.end(),
                       [](const Directed& x, const Directed& y) { return x.key < y.key; });
  });
  // The edges left, as (from, to) pairs, one per unit of their count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open;
  for (std::size_t i = 0; i < directed.size();) {
    std::size_t j = i;
    int count = 0;
    for (; j < directed.size() && directed[j].key == directed[i].key; ++j) count += directed[j].sign;
    const auto low = static_cast<std::uint32_t>(directed[i].key >> 32);
    const auto high = static_cast<std::uint32_t>(directed[i].key & 0xffffffffu);
    for (int n = 0; n < std::abs(count); ++n)
      open.emplace_back(count > 0 ? low : high, count > 0 ? high : low);
    i = j;
  }
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace

// Appends the loop through the vertices `walk` (at `position`), its edges and its fan.
void OpenEdges::addLoop(const std::vector<std::uint32_t>& walk, const double* position) {
  const auto at = [&](std::size_t v) { return position + 3 * v; };
  Loop loop{};
  for (int a = 0; a < 3; ++a) loop.lo[a] = kInfinity, loop.hi[a] = -kInfinity;
  loop.edgeBegin = static_cast<std::uint32_t>(edges_.size());
  loop.fanBegin = static_cast<std::uint32_t>(fans_.size());
  for (std::size_t n = 0; n < walk.size(); ++n) {
    const double *a = at(walk[n]), *b = at(walk[(n + 1) % walk.size()]);
    Edge edge{};
    for (int axis = 0; axis < 3; ++axis) {
      edge.a[axis] = a[axis], edge.b[axis] = b[axis];
      loop.lo[axis] = std::min(loop.lo[axis], a[axis]);
      loop.hi[axis] = std::max(loop.hi[axis], a[axis]);
    }
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    edge.length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    loop.length += edge.length;
    edges_.push_back(edge);
    if (n == 0 || n + 1 == walk.size()) continue;
    Fan fan{};
    const double* o = at(walk[0]);
    for (int axis = 0; axis < 3; ++axis)
      fan.a[axis] = o[axis], fan.b[axis] = a[axis], fan.c[axis] = b[axis];
    const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]};
    const double cr[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2],
                          u[0] * d[1] - u[1] * d[0]};
    fan.area = 0.5 * std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    loop.area += fan.area;
    fans_.push_back(fan);
    for (const double* corner : {fan.a, fan.b, fan.c}) {
      fanTriangles_.push_back(static_cast<int>(fanPositions_.size() / 3));
      fanPositions_.insert(fanPositions_.end(), corner, corner + 3);
    }
  }
  loop.edgeEnd = static_cast<std::uint32_t>(edges_.size());
  loop.fanEnd = static_cast<std::uint32_t>(fans_.size());
  loops_.push_back(loop);
}

OpenEdges OpenEdges::build(const TriangleMeshView& mesh, int threads) {
  MF_CHECK_EQ(mesh.positions.size() % 3, 0u);
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  OpenEdges result;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> open = uncancelledEdges(mesh, threads);
  // The loops: from each unused edge, follow unused edges out of the vertex reached until the
  // walk returns to its start, which it must, every vertex having as many edges in as out.
  std::vector<bool> used(open.size(), false);
  const auto firstOut = [&](std::uint32_t vertex) {
    return static_cast<std::size_t>(
        std::lower_bound(open.begin(), open.end(), std::make_pair(vertex, std::uint32_t{0})) -
        open.begin());
  };
  std::vector<std::uint32_t> walk;
  for (std::size_t start = 0; start < open.size(); ++start) {
    if (used[start]) continue;
    walk.clear();
    std::size_t e = start;
    for (;;) {
      used[e] = true;
      walk.push_back(open[e].first);
      const std::uint32_t reached = open[e].second;
      if (reached == open[start].first) break;
      std::size_t next = firstOut(reached);
      while (next < open.size() && open[next].first == reached && used[next]) ++next;
      MF_CHECK(next < open.size() && open[next].first == reached);
      e = next;
    }
    result.addLoop(walk, mesh.positions.data());
  }
  if (!result.loops_.empty()) {
    result.nodes_.reserve(2 * result.loops_.size());
    result.buildNode(0, result.loops_.size());
  }
  return result;
}

std::uint32_t OpenEdges::buildNode(std::size_t begin, std::size_t end) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({});
  Node node{};
  for (int a = 0; a < 3; ++a) node.lo[a] = kInfinity, node.hi[a] = -kInfinity;
  for (std::size_t l = begin; l != end; ++l) {
    for (int a = 0; a < 3; ++a) {
      node.lo[a] = std::min(node.lo[a], loops_[l].lo[a]);
      node.hi[a] = std::max(node.hi[a], loops_[l].hi[a]);
    }
    node.length += loops_[l].length;
    node.area += loops_[l].area;
  }
  const double d[3] = {node.hi[0] - node.lo[0], node.hi[1] - node.lo[1], node.hi[2] - node.lo[2]};
  node.diagonal = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (end - begin <= 2) {
    node.first = static_cast<std::uint32_t>(begin);
    node.count = static_cast<std::uint32_t>(end - begin);
  } else {
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (d[a] > d[axis]) axis = a;
    const std::size_t middle = begin + (end - begin) / 2;
    std::nth_element(loops_.begin() + static_cast<std::ptrdiff_t>(begin),
                     loops_.begin() + static_cast<std::ptrdiff_t>(middle),
                     loops_.begin() + static_cast<std::ptrdiff_t>(end),
                     [axis](const Loop& x, const Loop& y) {
                       return x.lo[axis] + x.hi[axis] < y.lo[axis] + y.hi[axis];
                     });
    buildNode(begin, middle);
    node.first = buildNode(middle, end);
    node.count = 0;
  }
  nodes_[index] = node;
  return index;
}

// 4 pi x the bound on the loop's part of the gradient over the ball: the lesser of the sum
// over its edges and the sum over its fan.
double OpenEdges::loopGradient(const Loop& loop, const double centre[3], double radius) const {
  double byEdges = 0.0, byFan = 0.0;
  for (std::uint32_t e = loop.edgeBegin; e != loop.edgeEnd; ++e) {
    const double gap = segmentDistance(edges_[e].a, edges_[e].b, centre) - radius;
    if (!(gap > 0.0)) {
      byEdges = std::numeric_limits<double>::infinity();
      break;
    }
    byEdges += edges_[e].length / (gap * gap);
  }
  for (std::uint32_t f = loop.fanBegin; f != loop.fanEnd && byFan < byEdges; ++f) {
    const Fan& fan = fans_[f];
    const double gap = std::sqrt(triangleDistance2(fan.a, fan.b, fan.c, centre)) - radius;
    if (!(gap > 0.0)) {
      byFan = std::numeric_limits<double>::infinity();
      break;
    }
    byFan += 2.0 * fan.area / (gap * gap * gap);
  }
  return std::min(byEdges, byFan);
}

double OpenEdges::bound(const double centre[3], double radius, double limit) const {
  if (nodes_.empty()) return 0.0;
  const double scale = radius / (4.0 * std::numbers::pi);
  const double budget = limit / scale;  // the sum beyond which the bound exceeds `limit`
  double sum = 0.0;
  std::uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    const double gap = boxDistance(node.lo, node.hi, centre) - radius;
    if (node.count == 0 && gap > 0.0 && node.diagonal <= gap) {
      // Far: every edge and fan triangle in it at least `gap` from the ball.
      sum += std::min(node.length / (gap * gap), 2.0 * node.area / (gap * gap * gap));
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l)
        sum += loopGradient(loops_[l], centre, radius);
    } else {
      MF_CHECK_LT(top + 2, 96);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
    if (!(sum <= budget)) return std::numeric_limits<double>::infinity();
  }
  return sum * scale;
}

double OpenEdges::fanBound(const double p[3], double radius, double limit) const {
  if (nodes_.empty()) return 0.0;
  const double budget = 4.0 * std::numbers::pi * limit;
  double sum = 0.0;
  std::uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    const double gap = boxDistance(node.lo, node.hi, p) - radius;
    if (node.count == 0 && gap > 0.0 && node.diagonal <= gap) {
      sum += node.area / (gap * gap);
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l)
        for (std::uint32_t f = loops_[l].fanBegin; f != loops_[l].fanEnd; ++f) {
          const Fan& fan = fans_[f];
          if (fan.area == 0.0) continue;
          const double fanGap = std::sqrt(triangleDistance2(fan.a, fan.b, fan.c, p)) - radius;
          if (!(fanGap > 0.0)) return std::numeric_limits<double>::infinity();
          sum += fan.area / (fanGap * fanGap);
        }
    } else {
      MF_CHECK_LT(top + 2, 96);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
    if (!(sum <= budget)) return std::numeric_limits<double>::infinity();
  }
  return sum / (4.0 * std::numbers::pi);
}

double OpenEdges::splitBound(const double centre[3], double radius, double reach,
                             std::vector<std::uint32_t>& nearFans) const {
  if (nodes_.empty()) return 0.0;
  double sum = 0.0;
  std::uint32_t stack[96];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    const double distance = boxDistance(node.lo, node.hi, centre), gap = distance - radius;
    if (node.count == 0 && distance >= reach && node.diagonal <= gap) {
      sum += std::min(node.length / (gap * gap), 2.0 * node.area / (gap * gap * gap));
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l) {
        const Loop& loop = loops_[l];
        if (boxDistance(loop.lo, loop.hi, centre) < reach) {
          for (std::uint32_t f = loop.fanBegin; f != loop.fanEnd; ++f) nearFans.push_back(f);
        } else {
          sum += loopGradient(loop, centre, radius);
        }
      }
    } else {
      MF_CHECK_LT(top + 2, 96);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
  return sum * radius / (4.0 * std::numbers::pi);
}

// ---- The grid ----

int WindingGrid::chooseResolution(std::size_t triangles, std::size_t count, std::size_t loops) {
  // About one cell per 48 points (a cell's build, its bounds and its column's crossings, costs
  // as much as some tens of points); on a large mesh more, up to the cube root of its
  // triangles, so that a point drawn where the surface crosses has few triangles to test,
  // unless open loops are many (each cell near one costs bounds of its own); no more along a
  // side than twice the square root of the triangles (most crossed cells would hold under
  // one); at least 8.
  const double byPoints = std::cbrt(static_cast<double>(count) / 48.0);
  const double forTriangles = std::min(std::cbrt(static_cast<double>(count) / 8.0),
                                       std::cbrt(static_cast<double>(triangles))) /
                              std::cbrt(1.0 + static_cast<double>(loops) / 100.0);
  const double byTriangles = 2.0 * std::sqrt(static_cast<double>(triangles));
  return std::clamp(
      static_cast<int>(std::lround(std::min(std::max(byPoints, forTriangles), byTriangles))), 8,
      128);
}

WindingGrid WindingGrid::build(const TriangleMeshView& mesh, int longestCells, int threads,
                               SampleFailure& failure) {
  MF_CHECK(longestCells >= 1 && longestCells <= InteriorGrid::kMaxCells);
  return buildGrid(mesh, longestCells, 0, threads, failure);
}

WindingGrid WindingGrid::buildFor(const TriangleMeshView& mesh, std::size_t count, int threads,
                                  SampleFailure& failure) {
  return buildGrid(mesh, 0, count, threads, failure);
}

std::size_t WindingGrid::crossedCells() const {
  std::size_t crossed = 0;
  for (const CellRecord& r : records_) crossed += std::isfinite(r.margin) && r.end > r.begin;
  return crossed;
}

const double* WindingGrid::corner(std::uint32_t entry, int c) const {
  if (entry & kFanBit) {
    const std::size_t fan = entry & ~kFanBit;
    return edges_.fans().positions.data() + 9 * fan + 3 * static_cast<std::size_t>(c);
  }
  return positions_.data() +
         3 * static_cast<std::size_t>(
                 triangles_[3 * static_cast<std::size_t>(entry) + static_cast<std::size_t>(c)]);
}

void WindingGrid::crossings(const double q[3], const double p[3], std::uint32_t begin,
                            std::uint32_t end, int& mesh, int& fans) const {
  const double lo[3] = {std::min(q[0], p[0]), std::min(q[1], p[1]), std::min(q[2], p[2])};
  const double hi[3] = {std::max(q[0], p[0]), std::max(q[1], p[1]), std::max(q[2], p[2])};
  const std::size_t meshTriangles = triangles_.size() / 3;
  for (std::uint32_t e = begin; e != end; ++e) {
    const std::uint32_t entry = entries_[e];
    const float* box = boxes_.data() +
                       6 * (entry & kFanBit ? meshTriangles + (entry & ~kFanBit) : entry);
    const auto wide = [](float x) { return static_cast<double>(x); };
    if (hi[0] < wide(box[0]) || hi[1] < wide(box[1]) || hi[2] < wide(box[2]) ||
        lo[0] > wide(box[3]) || lo[1] > wide(box[4]) || lo[2] > wide(box[5]))
      continue;
    const double *a = corner(entry, 0), *b = corner(entry, 1), *c = corner(entry, 2);
    if (!exact::segmentCrosses(q, p, a, b, c)) continue;
    (entry & kFanBit ? fans : mesh) += exact::planeSide(a, b, c, q);
  }
}

// Every triangle of the mesh and of the fans into each cell its box meets (grown by a
// millionth of a cell, so that rounding loses none), in ascending order per cell.
void WindingGrid::binTriangles() {
  const std::size_t cellCount = kind_.size();
  const std::size_t meshTriangles = triangles_.size() / 3;
  const std::size_t fanTriangles = edges_.fans().triangles.size() / 3;
  const auto range = [&](std::uint32_t entry, int lo[3], int hi[3]) {
    double boxLo[3] = {kInfinity, kInfinity, kInfinity}, boxHi[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (int c = 0; c < 3; ++c) {
      const double* v = corner(entry, c);
      for (int a = 0; a < 3; ++a) boxLo[a] = std::min(boxLo[a], v[a]), boxHi[a] = std::max(boxHi[a], v[a]);
    }
    for (int a = 0; a < 3; ++a) {
      const double from = (boxLo[a] - origin_[a]) / step_[a] - 1e-6;
      const double to = (boxHi[a] - origin_[a]) / step_[a] + 1e-6;
      lo[a] = std::clamp(static_cast<int>(std::floor(from)), 0, dims_[a] - 1);
      hi[a] = std::clamp(static_cast<int>(std::floor(to)), 0, dims_[a] - 1);
    }
  };
  const auto forEach = [&](const auto& visit) {
    for (std::size_t t = 0; t < meshTriangles + fanTriangles; ++t) {
      const auto entry = static_cast<std::uint32_t>(
          t < meshTriangles ? t : (t - meshTriangles) | kFanBit);
      int lo[3], hi[3];
      range(entry, lo, hi);
      for (int i = lo[0]; i <= hi[0]; ++i)
        for (int j = lo[1]; j <= hi[1]; ++j)
          for (int k = lo[2]; k <= hi[2]; ++k) visit(cellIndex(i, j, k), entry, i, j, k);
    }
  };
  boxes_.resize(6 * (meshTriangles + fanTriangles));
  for (std::size_t t = 0; t < meshTriangles + fanTriangles; ++t) {
    const auto entry =
        static_cast<std::uint32_t>(t < meshTriangles ? t : (t - meshTriangles) | kFanBit);
    for (int a = 0; a < 3; ++a) {
      double low = kInfinity, high = -kInfinity;
      for (int c = 0; c < 3; ++c) {
        low = std::min(low, corner(entry, c)[a]);
        high = std::max(high, corner(entry, c)[a]);
      }
      float lowF = static_cast<float>(low), highF = static_cast<float>(high);
      constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
      if (static_cast<double>(lowF) > low) lowF = std::nextafter(lowF, -kFloatInfinity);
      if (static_cast<double>(highF) < high) highF = std::nextafter(highF, kFloatInfinity);
      boxes_[6 * t + static_cast<std::size_t>(a)] = lowF;
      boxes_[6 * t + 3 + static_cast<std::size_t>(a)] = highF;
    }
  }
  offsets_.assign(cellCount + 1, 0);
  forEach([&](std::size_t cell, std::uint32_t, int, int, int) { ++offsets_[cell + 1]; });
  for (std::size_t c = 0; c < cellCount; ++c) offsets_[c + 1] += offsets_[c];
  entries_.resize(offsets_[cellCount]);
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  cellBoxes_.resize(entries_.size());
  forEach([&](std::size_t cell, std::uint32_t entry, int i, int j, int k) {
    const std::uint32_t slot = fill[cell]++;
    entries_[slot] = entry;
    const float* box = boxes_.data() + 6 * (entry & kFanBit ? meshTriangles + (entry & ~kFanBit)
                                                              : entry);
    const int index[3] = {i, j, k};
    for (int a = 0; a < 3; ++a) {
      const double base = origin_[a] + index[a] * step_[a];
      const double low = (static_cast<double>(box[a]) - base) / step_[a] * 255.0;
      const double high = (static_cast<double>(box[3 + a]) - base) / step_[a] * 255.0;
      cellBoxes_[slot][static_cast<std::size_t>(a)] =
          static_cast<std::uint8_t>(std::clamp(std::floor(low) - 1.0, 0.0, 255.0));
      cellBoxes_[slot][static_cast<std::size_t>(3 + a)] =
          static_cast<std::uint8_t>(std::clamp(std::ceil(high) + 1.0, 0.0, 255.0));
    }
  });
}

void WindingGrid::boundBlocks(int threads) {
  double half2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    blockDims_[a] = (dims_[a] + kBlockCells - 1) / kBlockCells;
    const double side = std::min(kBlockCells, dims_[a]) * step_[a];
    half2 += 0.25 * side * side;
  }
  const std::size_t blocks = static_cast<std::size_t>(blockDims_[0]) *
                             static_cast<std::size_t>(blockDims_[1]) *
                             static_cast<std::size_t>(blockDims_[2]);
  blockMargin_.assign(blocks, std::numeric_limits<double>::infinity());
  // The ball about a block's centre holding all its cells (a last block may be cut short by
  // the grid's end, and still lies in it).
  const double radius = std::sqrt(half2) * (1.0 + 1e-9);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 8), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        const std::size_t nz = static_cast<std::size_t>(blockDims_[2]);
        const std::size_t ny = static_cast<std::size_t>(blockDims_[1]);
        const std::size_t index[3] = {b / (nz * ny), b / nz % ny, b % nz};
        double c[3];
        for (int a = 0; a < 3; ++a) {
          const double low = origin_[a] + static_cast<double>(index[a]) * kBlockCells * step_[a];
          const double high = std::min(low + kBlockCells * step_[a], origin_[a] + dims_[a] * step_[a]);
          c[a] = 0.5 * (low + high);
        }
        const double change = edges_.bound(c, radius, 0.2);
        if (!std::isfinite(change)) continue;
        const double fans = edges_.fanBound(c, radius, 0.2);
        blockMargin_[b] = change + fans + kTolerance;
      }
    });
  });
}

// Carries k up column (i, j), from 0 below the box, and settles its cells: `kinds` gets each
// cell's kind (a record's index counting from 0 within the column), `records` the column's
// records.
void WindingGrid::classifyColumn(int i, int j, ColumnResult& result,
                                 std::vector<std::uint32_t>& kinds) const {
  std::vector<CellRecord>& records = result.records;
  double previous[3];
  centre(i, j, 0, previous);
  previous[2] = origin_[2] - 0.5 * step_[2];  // below the box, where k is 0
  int k = 0;
  const double radius = halfDiagonal_ * (1.0 + 1e-9);
  for (int z = 0; z < dims_[2]; ++z) {
    double c[3];
    centre(i, j, z, c);
    const std::size_t cell = cellIndex(i, j, z);
    const std::uint32_t begin = offsets_[cell], end = offsets_[cell + 1];
    // The segment from the centre below lies in this cell and the one below it: their
    // entries, each triangle once.
    int mesh = 0, fans = 0;
    crossings(previous, c, begin, end, mesh, fans);
    if (z > 0) {
      const std::size_t below = cellIndex(i, j, z - 1);
      for (std::uint32_t e = offsets_[below]; e != offsets_[below + 1]; ++e) {
        const std::uint32_t entry = entries_[e];
        if (std::binary_search(entries_.begin() + begin, entries_.begin() + end, entry)) continue;
        crossings(previous, c, e, e + 1, mesh, fans);
      }
    }
    k += mesh - fans;
    std::copy(c, c + 3, previous);
    const std::size_t block =
        (static_cast<std::size_t>(i / kBlockCells) * static_cast<std::size_t>(blockDims_[1]) +
         static_cast<std::size_t>(j / kBlockCells)) *
            static_cast<std::size_t>(blockDims_[2]) +
        static_cast<std::size_t>(z / kBlockCells);
    // The block's margin holds here when it is small; else the cell's own bounds.
    double margin = blockMargin_[block];
    double winding = k;
    if (!(margin < 0.2)) {
      margin = edges_.bound(c, radius, 0.5) + kTolerance;
      // Far from the fans, a bound on their winding number does; near them, its value.
      const double fanBound = edges_.fanBound(c, 0.0, 0.05);
      if (fanBound <= 0.05) {
        margin += fanBound;
      } else {
        winding += fanWinding_.at(c);
        // w at a centre on a fan would be the mean of its sides, not the side k counts from.
        if (fanWinding_.anyTriangleWithin(c, 1e-9 * halfDiagonal_))
          margin = std::numeric_limits<double>::infinity();
      }
    }
    if (begin == end && winding > 0.5 + margin) {
      kinds.push_back(kInsideRecord);
    } else if (begin == end && winding < 0.5 - margin) {
      kinds.push_back(kOutsideRecord);
    } else {
      kinds.push_back(static_cast<std::uint32_t>(records.size()));
      CellRecord record{winding, k, margin, begin, end, kNoSplit, kNoSplit, 0.0, 0.0};
      if (margin > 0.1) splitLoops(c, radius, result.nearFans, record);
      records.push_back(record);
    }
  }
}

// Settles every cell, column by column in parallel (each column's records numbered within it,
// then renumbered), and lists the cells points are drawn in.
void WindingGrid::classifyCells(int threads) {
  const int* dims = dims_;
  const std::size_t cellCount = kind_.size();
  // The columns, in parallel; each one's records are numbered within it, then renumbered.
  const std::size_t columns = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
  std::vector<ColumnResult> columnResults(columns);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns, 4), [&](const auto& r) {
      std::vector<std::uint32_t> kinds;
      for (std::size_t column = r.begin(); column != r.end(); ++column) {
        const int i = static_cast<int>(column / static_cast<std::size_t>(dims[1]));
        const int j = static_cast<int>(column % static_cast<std::size_t>(dims[1]));
        kinds.clear();
        classifyColumn(i, j, columnResults[column], kinds);
        std::copy(kinds.begin(), kinds.end(),
                  kind_.begin() + static_cast<std::ptrdiff_t>(cellIndex(i, j, 0)));
      }
    });
  });
  std::vector<std::uint32_t> firstRecord(columns);
  for (std::size_t column = 0; column < columns; ++column) {
    firstRecord[column] = static_cast<std::uint32_t>(records_.size());
    const auto nearBase = static_cast<std::uint32_t>(nearFans_.size());
    for (CellRecord record : columnResults[column].records) {
      if (record.nearBegin != kNoSplit) record.nearBegin += nearBase, record.nearEnd += nearBase;
      records_.push_back(record);
    }
    nearFans_.insert(nearFans_.end(), columnResults[column].nearFans.begin(),
                          columnResults[column].nearFans.end());
  }
  for (std::size_t cell = 0; cell < cellCount; ++cell) {
    const auto column = cell / static_cast<std::size_t>(dims[2]);
    const int i = static_cast<int>(column / static_cast<std::size_t>(dims[1]));
    const int j = static_cast<int>(column % static_cast<std::size_t>(dims[1]));
    const int k = static_cast<int>(cell % static_cast<std::size_t>(dims[2]));
    std::uint32_t& kind = kind_[cell];
    if (kind == kInsideRecord) draw_.push_back({packName(i, j, k), kInsideRecord});
    if (kind != kInsideRecord && kind != kOutsideRecord) kind += firstRecord[column];
  }
  insideCount_ = draw_.size();
  for (std::size_t cell = 0; cell < cellCount; ++cell) {
    const std::uint32_t kind = kind_[cell];
    if (kind == kInsideRecord || kind == kOutsideRecord) continue;
    const auto column = cell / static_cast<std::size_t>(dims[2]);
    draw_.push_back({packName(static_cast<int>(column / static_cast<std::size_t>(dims[1])),
                                   static_cast<int>(column % static_cast<std::size_t>(dims[1])),
                                   static_cast<int>(cell % static_cast<std::size_t>(dims[2]))),
                          kind});
  }
}

namespace {

// The box of the mesh's vertices, or false and the failure when one is not finite or the box
// is flat.
bool boxOf(const TriangleMeshView& mesh, double lo[3], double hi[3], SampleFailure& failure) {
  const std::size_t vertexCount = mesh.positions.size() / 3;
  for (int a = 0; a < 3; ++a) lo[a] = kInfinity, hi[a] = -kInfinity;
  bool finite = true;
  for (const int index : mesh.triangles) {
    MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertexCount);
    const double* v = mesh.positions.data() + 3 * static_cast<std::size_t>(index);
    for (int a = 0; a < 3; ++a) {
      finite = finite && std::isfinite(v[a]);
      lo[a] = std::min(lo[a], v[a]);
      hi[a] = std::max(hi[a], v[a]);
    }
  }
  if (!finite) {
    failure.message = "the mesh has a vertex that is not a finite number";
    return false;
  }
  double extents[3], longest = 0.0;
  for (int a = 0; a < 3; ++a) {
    extents[a] = hi[a] - lo[a];
    longest = std::max(longest, extents[a]);
  }
  if (!(extents[0] > 0.0 && extents[1] > 0.0 && extents[2] > 0.0)) {
    failure.message = "the mesh is flat (its box is " + number(extents[0]) + " x " +
                      number(extents[1]) + " x " + number(extents[2]) +
                      "), so its winding number exceeds 1/2 nowhere in its box";
    return false;
  }
  return true;
}

}  // namespace

WindingGrid WindingGrid::buildGrid(const TriangleMeshView& mesh, int longestCells,
                                   std::size_t count, int threads, SampleFailure& failure) {
  MF_CHECK_EQ(mesh.positions.size() % 3, 0u);
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  failure = {};
  WindingGrid grid;
  const std::size_t triangleCount = mesh.triangles.size() / 3;
  if (triangleCount == 0) {
    failure.message = "the mesh has no triangles: no line crosses it, so nothing is inside it";
    return grid;
  }
  if (triangleCount >= kFanBit) {
    failure.message = "the mesh has " + std::to_string(triangleCount) +
                      " triangles; the winding-number sampler takes at most 2147483647";
    return grid;
  }
  double lo[3], hi[3];
  if (!boxOf(mesh, lo, hi, failure)) return grid;
  double extents[3], longest = 0.0;
  for (int a = 0; a < 3; ++a) {
    extents[a] = hi[a] - lo[a];
    longest = std::max(longest, extents[a]);
  }
  grid.edges_ = OpenEdges::build(mesh, threads);
  if (longestCells == 0) longestCells = chooseResolution(triangleCount, count, grid.edges_.loops());
  grid.positions_ = mesh.positions;
  grid.triangles_ = mesh.triangles;
  const double targetStep = longest / longestCells;
  double diagonal2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double cells = std::ceil(extents[a] / targetStep * (1.0 - 1e-12));
    grid.dims_[a] = std::clamp(static_cast<int>(cells), 1, longestCells);
    grid.origin_[a] = lo[a];
    grid.step_[a] = extents[a] / grid.dims_[a];
    diagonal2 += grid.step_[a] * grid.step_[a];
  }
  grid.halfDiagonal_ = 0.5 * std::sqrt(diagonal2);
  if (grid.edges_.fans().triangles.size() / 3 >= kFanBit) {
    failure.message = "the mesh's open edges need too many fan triangles for the sampler";
    return WindingGrid{};
  }
  grid.fanWinding_ = FastWindingNumber::build(grid.edges_.fans(), {}, threads);
  const int* dims = grid.dims_;
  const std::size_t cellCount = static_cast<std::size_t>(dims[0]) *
                                static_cast<std::size_t>(dims[1]) *
                                static_cast<std::size_t>(dims[2]);
  grid.kind_.assign(cellCount, kOutsideRecord);
  grid.binTriangles();
  grid.boundBlocks(threads);

  grid.classifyCells(threads);
  return grid;
}

// For a cell near open loops: those loops' fans, to be summed exactly at each point, and the
// rest of the fans' winding number at the centre with the bound on its change.
void WindingGrid::splitLoops(const double c[3], double radius, std::vector<std::uint32_t>& nearFans,
                             CellRecord& record) const {
  const std::size_t start = nearFans.size();
  const double farBound = edges_.splitBound(c, radius, 2.0 * radius, nearFans);
  if (nearFans.size() - start > kMaxNearFans || !(farBound + kTolerance < 0.25)) {
    nearFans.resize(start);
    return;
  }
  double nearAngle = 0.0;
  const double* fans = edges_.fans().positions.data();
  for (std::size_t n = start; n < nearFans.size(); ++n) {
    const double* v = fans + 9 * static_cast<std::size_t>(nearFans[n]);
    nearAngle += solidAngle(v, v + 3, v + 6, c);
  }
  record.nearBegin = static_cast<std::uint32_t>(start);
  record.nearEnd = static_cast<std::uint32_t>(nearFans.size());
  record.farWinding = fanWinding_.at(c) - nearAngle / (4.0 * std::numbers::pi);
  record.farMargin = farBound + kTolerance;
}

bool WindingGrid::decide(const double p[3], int i, int j, int k, std::uint32_t record) const {
  if (record == kInsideRecord) return true;
  if (record == kOutsideRecord) return false;
  const CellRecord& cell = records_[record];
  double c[3];
  centre(i, j, k, c);
  // The segment's box within the cell, in 255ths rounded outwards.
  const int index[3] = {i, j, k};
  int low[3], high[3];
  for (int a = 0; a < 3; ++a) {
    const double local = (p[a] - origin_[a]) / step_[a] - index[a];
    low[a] = static_cast<int>(std::floor(std::min(local, 0.5) * 255.0)) - 1;
    high[a] = static_cast<int>(std::ceil(std::max(local, 0.5) * 255.0)) + 1;
  }
  int mesh = 0, fans = 0;
  for (std::uint32_t e = cell.begin; e != cell.end; ++e) {
    const std::array<std::uint8_t, 6>& box = cellBoxes_[e];
    if (high[0] < box[0] || high[1] < box[1] || high[2] < box[2] || low[0] > box[3] ||
        low[1] > box[4] || low[2] > box[5])
      continue;
    const std::uint32_t entry = entries_[e];
    const double *a = corner(entry, 0), *b = corner(entry, 1), *d = corner(entry, 2);
    if (!exact::segmentCrosses(c, p, a, b, d)) continue;
    (entry & kFanBit ? fans : mesh) += exact::planeSide(a, b, d, c);
  }
  // Each triangle crossed from its front (the side its normal points to) to its back adds 1.
  const double winding = cell.winding + mesh;
  if (winding > 0.5 + cell.margin) return true;
  if (winding < 0.5 - cell.margin) return false;
  const int whole = cell.k + mesh - fans;
  if (cell.nearBegin != kNoSplit) {
    double nearAngle = 0.0;
    const double* fanCorners = edges_.fans().positions.data();
    for (std::uint32_t n = cell.nearBegin; n != cell.nearEnd; ++n) {
      const double* v = fanCorners + 9 * static_cast<std::size_t>(nearFans_[n]);
      nearAngle += solidAngle(v, v + 3, v + 6, p);
    }
    const double split = whole + cell.farWinding + nearAngle / (4.0 * std::numbers::pi);
    if (split > 0.5 + cell.farMargin) return true;
    if (split < 0.5 - cell.farMargin) return false;
  }
  const double fanWinding = fanWinding_.triangleCount() ? fanWinding_.at(p) : 0.0;
  return whole + fanWinding > 0.5;
}

bool WindingGrid::inside(const std::array<double, 3>& p) const {
  if (kind_.empty()) return false;
  int index[3];
  for (std::size_t a = 0; a < 3; ++a) {
    const double x = (p[a] - origin_[a]) / step_[a];
    if (!(x >= 0.0 && x <= dims_[a])) return false;
    index[a] = std::min(static_cast<int>(x), dims_[a] - 1);
  }
  return decide(p.data(), index[0], index[1], index[2],
                kind_[cellIndex(index[0], index[1], index[2])]);
}

SampleFailure WindingGrid::sample(std::size_t count, std::uint64_t seed, int threads,
                                  const InteriorGrid::Sink& sink, std::uint64_t* draws,
                                  const std::function<bool()>& stopRequested) const {
  if (draws) *draws = 0;
  if (count == 0) return {};
  if (draw_.empty()) {
    return {"no cell of the grid has a winding number above 1/2 or lies on the surface, so "
            "nothing is inside the mesh"};
  }
  const std::uint64_t choices = draw_.size();
  return blocks::sampleBlocks(
      {count, seed, threads, &sink, draws, &stopRequested}, [&](blocks::Block& b) {
        while (b.points.size() < b.wanted) {
          const DrawCell& cell = draw_[b.random.below(choices)];
          const int i = nameIndex(cell.name, 0), j = nameIndex(cell.name, 1),
                    k = nameIndex(cell.name, 2);
          const double u = b.random.uniform(), v = b.random.uniform(), w = b.random.uniform();
          const double p[3] = {origin_[0] + (i + u) * step_[0], origin_[1] + (j + v) * step_[1],
                               origin_[2] + (k + w) * step_[2]};
          ++b.draws;
          if (decide(p, i, j, k, cell.record)) {
            b.keep(p);
            continue;
          }
          if (b.missed()) return false;
        }
        return true;
      });
}

}  // namespace sampling
