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
  tbb::task_arena arena = arenaFor(threads);
  // The edges, by their lower vertex: per vertex, the higher vertices of its edges with +1 for
  // each run from the lower and -1 for each run back, counted and scattered in parallel; then
  // each vertex's list sorted and summed per edge.
  struct Use {
    std::uint32_t high;
    int sign;
  };
  const std::size_t triangleCount = mesh.triangles.size() / 3;
  std::vector<std::uint64_t> first(vertexCount + 1, 0);
  UninitialisedVector<Use> uses(3 * triangleCount);
  tbb::enumerable_thread_specific<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found;
  const auto forEdges = [&](std::size_t t, const auto& visit) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t from = weld[static_cast<std::size_t>(mesh.triangles[3 * t + c])];
      const std::uint32_t to = weld[static_cast<std::size_t>(mesh.triangles[3 * t + (c + 1) % 3])];
      if (from != to) visit(std::min(from, to), Use{std::max(from, to), from < to ? 1 : -1});
    }
  };
  const auto slot = [](std::uint64_t& x) {
    return std::atomic_ref<std::uint64_t>(x).fetch_add(1, std::memory_order_relaxed);
  };
  arena.execute([&] {
    tbb::parallel_sort(byPosition.begin(), byPosition.end(), less);
    for (std::size_t r = 0; r < byPosition.size(); ++r) {
      const std::uint32_t v = byPosition[r];
      const bool same = r > 0 && std::equal(at(v), at(v) + 3, at(byPosition[r - 1]));
      weld[v] = same ? weld[byPosition[r - 1]] : v;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangleCount, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t)
        forEdges(t, [&](std::uint32_t low, Use) { slot(first[low + 1]); });
    });
    for (std::size_t v = 0; v < vertexCount; ++v) first[v + 1] += first[v];
    std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangleCount, 4096), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t)
        forEdges(t, [&](std::uint32_t low, Use use) { uses[slot(fill[low])] = use; });
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertexCount, 1024), [&](const auto& r) {
      auto& local = found.local();
      for (std::size_t v = r.begin(); v != r.end(); ++v) {
        Use* begin = uses.data() + first[v];
        Use* end = uses.data() + first[v + 1];
        std::sort(begin, end, [](const Use& x, const Use& y) { return x.high < y.high; });
        for (Use* u = begin; u != end;) {
          int count = 0;
          Use* next = u;
          for (; next != end && next->high == u->high; ++next) count += next->sign;
          const auto low = static_cast<std::uint32_t>(v);
          for (int n = 0; n < std::abs(count); ++n)
            local.emplace_back(count > 0 ? low : u->high, count > 0 ? u->high : low);
          u = next;
        }
      }
    });
  });
  // The edges left, as (from, to) pairs, one per unit of their count.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open;
  for (const auto& local : found) open.insert(open.end(), local.begin(), local.end());
  std::sort(open.begin(), open.end());
  return open;
}

// The fan triangles spanning the loop through `walk`, as triples of indices into it. A short
// loop gets the fan from its first vertex. A long one is cut by chords into the arcs between
// three of its vertices a third of the way round from each other and the triangle they make,
// each arc cut again at its middle vertex into two arcs and a triangle until it has at most
// kShortLoop vertices, and each short arc closed by its chord gets the fan from its first
// vertex: the fan from one vertex of a long loop is of slivers across the whole of it, which
// meet many cells and lie near every point near the loop; these triangles lie near their own
// stretch of it, large ones only well inside it.
std::vector<std::array<std::size_t, 3>> spanLoop(std::size_t vertices) {
  std::vector<std::array<std::size_t, 3>> fan;
  const auto fanOf = [&](std::size_t from, std::size_t to) {
    for (std::size_t n = from + 1; n + 1 <= to; ++n) fan.push_back({from, n, (n + 1) % vertices});
  };
  if (vertices <= OpenEdges::kShortLoop) {
    fanOf(0, vertices - 1);
    return fan;
  }
  // The arc from vertex `from` to vertex `to` (`to` may be `vertices`: the first again).
  const auto arc = [&](auto&& self, std::size_t from, std::size_t to) -> void {
    if (to - from + 1 <= OpenEdges::kShortLoop) {
      fanOf(from, to);
      return;
    }
    const std::size_t middle = from + (to - from) / 2;
    self(self, from, middle);
    self(self, middle, to);
    fan.push_back({from, middle, to % vertices});
  };
  const std::size_t third = vertices / 3, twoThirds = 2 * vertices / 3;
  arc(arc, 0, third);
  arc(arc, third, twoThirds);
  arc(arc, twoThirds, vertices);
  fan.push_back({0, third, twoThirds});
  return fan;
}

// Groups of kGroup consecutive items, each with its box, the sum of `measure` over it and its
// box's diagonal, appended to `groups`.
template <class Item, class Corners, class Measure>
void groupItems(const std::vector<Item>& items, std::size_t begin, std::size_t end,
                const Corners& corners, const Measure& measure,
                std::vector<OpenEdges::Group>& groups) {
  for (std::size_t first = begin; first < end; first += OpenEdges::kGroup) {
    OpenEdges::Group group{};
    for (int a = 0; a < 3; ++a) group.lo[a] = kInfinity, group.hi[a] = -kInfinity;
    group.begin = static_cast<std::uint32_t>(first);
    group.end = static_cast<std::uint32_t>(std::min(end, first + OpenEdges::kGroup));
    for (std::size_t n = group.begin; n != group.end; ++n) {
      for (const double* v : corners(items[n]))
        for (int a = 0; a < 3; ++a) {
          group.lo[a] = std::min(group.lo[a], v[a]);
          group.hi[a] = std::max(group.hi[a], v[a]);
        }
      group.measure += measure(items[n]);
    }
    const double d[3] = {group.hi[0] - group.lo[0], group.hi[1] - group.lo[1],
                         group.hi[2] - group.lo[2]};
    group.diagonal = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    groups.push_back(group);
  }
}

}  // namespace

// Appends the loop through the vertices `walk` (at `position`), its edges and its fan; a long
// loop's edges and fan triangles also in groups, for the bounds to take whole when far.
void OpenEdges::addLoop(const std::vector<std::uint32_t>& walk, const double* position) {
  const auto at = [&](std::size_t n) { return position + 3 * static_cast<std::size_t>(walk[n]); };
  Loop loop{};
  for (int a = 0; a < 3; ++a) loop.lo[a] = kInfinity, loop.hi[a] = -kInfinity;
  loop.edgeBegin = static_cast<std::uint32_t>(edges_.size());
  loop.fanBegin = static_cast<std::uint32_t>(fans_.size());
  for (std::size_t n = 0; n < walk.size(); ++n) {
    const double *a = at(n), *b = at((n + 1) % walk.size());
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
  }
  for (const std::array<std::size_t, 3>& corners : spanLoop(walk.size())) {
    Fan fan{};
    const double *o = at(corners[0]), *a = at(corners[1]), *b = at(corners[2]);
    for (int axis = 0; axis < 3; ++axis)
      fan.a[axis] = o[axis], fan.b[axis] = a[axis], fan.c[axis] = b[axis];
    const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]};
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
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
  loop.edgeGroupBegin = loop.edgeGroupEnd = static_cast<std::uint32_t>(edgeGroups_.size());
  loop.fanGroupBegin = loop.fanGroupEnd = static_cast<std::uint32_t>(fanGroups_.size());
  if (walk.size() > kShortLoop) {
    groupItems(
        edges_, loop.edgeBegin, loop.edgeEnd,
        [](const Edge& e) { return std::array<const double*, 2>{e.a, e.b}; },
        [](const Edge& e) { return e.length; }, edgeGroups_);
    groupItems(
        fans_, loop.fanBegin, loop.fanEnd,
        [](const Fan& f) { return std::array<const double*, 3>{f.a, f.b, f.c}; },
        [](const Fan& f) { return f.area; }, fanGroups_);
    loop.edgeGroupEnd = static_cast<std::uint32_t>(edgeGroups_.size());
    loop.fanGroupEnd = static_cast<std::uint32_t>(fanGroups_.size());
  }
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
// over its edges and the sum over its fan. A long loop's group whose box is farther from the
// ball than its diagonal adds its total over the box's distance, which bounds its items' terms.
double OpenEdges::loopGradient(const Loop& loop, const double centre[3], double radius) const {
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  const auto edgeTerm = [&](std::uint32_t e) {
    const double gap = segmentDistance(edges_[e].a, edges_[e].b, centre) - radius;
    return gap > 0.0 ? edges_[e].length / (gap * gap) : kUnbounded;
  };
  const auto fanTerm = [&](std::uint32_t f) {
    const Fan& fan = fans_[f];
    const double gap = std::sqrt(triangleDistance2(fan.a, fan.b, fan.c, centre)) - radius;
    return gap > 0.0 ? 2.0 * fan.area / (gap * gap * gap) : kUnbounded;
  };
  double byEdges = 0.0, byFan = 0.0;
  if (loop.edgeGroupBegin == loop.edgeGroupEnd) {
    for (std::uint32_t e = loop.edgeBegin; e != loop.edgeEnd && byEdges < kUnbounded; ++e)
      byEdges += edgeTerm(e);
    for (std::uint32_t f = loop.fanBegin; f != loop.fanEnd && byFan < byEdges; ++f)
      byFan += fanTerm(f);
    return std::min(byEdges, byFan);
  }
  for (std::uint32_t g = loop.edgeGroupBegin; g != loop.edgeGroupEnd && byEdges < kUnbounded;
       ++g) {
    const Group& group = edgeGroups_[g];
    const double gap = boxDistance(group.lo, group.hi, centre) - radius;
    if (gap > 0.0 && group.diagonal <= gap) {
      byEdges += group.measure / (gap * gap);
    } else {
      for (std::uint32_t e = group.begin; e != group.end && byEdges < kUnbounded; ++e)
        byEdges += edgeTerm(e);
    }
  }
  for (std::uint32_t g = loop.fanGroupBegin; g != loop.fanGroupEnd && byFan < byEdges; ++g) {
    const Group& group = fanGroups_[g];
    const double gap = boxDistance(group.lo, group.hi, centre) - radius;
    if (gap > 0.0 && group.diagonal <= gap) {
      byFan += 2.0 * group.measure / (gap * gap * gap);
    } else {
      for (std::uint32_t f = group.begin; f != group.end && byFan < byEdges; ++f)
        byFan += fanTerm(f);
    }
  }
  return std::min(byEdges, byFan);
}

template <typename Visit>
void OpenEdges::walkTree(const Visit& visit) const {
  constexpr int kDepth = 96;
  std::uint32_t stack[kDepth];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::uint32_t index = stack[--top];
    const Node& node = nodes_[index];
    const Walk step = visit(node);
    if (step == Walk::kStop) return;
    if (step == Walk::kDescend) {
      MF_CHECK_LT(top + 2, kDepth);
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
}

double OpenEdges::bound(const double centre[3], double radius, double limit) const {
  if (nodes_.empty()) return 0.0;
  const double scale = radius / (4.0 * std::numbers::pi);
  const double budget = limit / scale;  // the sum beyond which the bound exceeds `limit`
  double sum = 0.0;
  walkTree([&](const Node& node) {
    const double gap = boxDistance(node.lo, node.hi, centre) - radius;
    if (node.count == 0 && gap > 0.0 && node.diagonal <= gap) {
      // Far: every edge and fan triangle in it at least `gap` from the ball.
      sum += std::min(node.length / (gap * gap), 2.0 * node.area / (gap * gap * gap));
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l)
        sum += loopGradient(loops_[l], centre, radius);
    } else {
      return Walk::kDescend;
    }
    return sum <= budget ? Walk::kSettled : Walk::kStop;
  });
  return sum <= budget ? sum * scale : std::numeric_limits<double>::infinity();
}

// Adds to `sum` the fan triangles' areas over their distances squared from the ball (a long
// loop's far groups', their total over their box's distance); false when a fan triangle of
// some area meets the ball.
bool OpenEdges::addFans(const Loop& loop, const double p[3], double radius, double& sum) const {
  const auto addFan = [&](std::uint32_t f) {
    const Fan& fan = fans_[f];
    if (fan.area == 0.0) return true;
    const double fanGap = std::sqrt(triangleDistance2(fan.a, fan.b, fan.c, p)) - radius;
    if (!(fanGap > 0.0)) return false;
    sum += fan.area / (fanGap * fanGap);
    return true;
  };
  if (loop.fanGroupBegin == loop.fanGroupEnd) {
    for (std::uint32_t f = loop.fanBegin; f != loop.fanEnd; ++f)
      if (!addFan(f)) return false;
    return true;
  }
  for (std::uint32_t g = loop.fanGroupBegin; g != loop.fanGroupEnd; ++g) {
    const Group& group = fanGroups_[g];
    const double gap = boxDistance(group.lo, group.hi, p) - radius;
    if (gap > 0.0 && group.diagonal <= gap) {
      sum += group.measure / (gap * gap);
      continue;
    }
    for (std::uint32_t f = group.begin; f != group.end; ++f)
      if (!addFan(f)) return false;
  }
  return true;
}

double OpenEdges::fanBound(const double p[3], double radius, double limit) const {
  if (nodes_.empty()) return 0.0;
  const double budget = 4.0 * std::numbers::pi * limit;
  double sum = 0.0;
  walkTree([&](const Node& node) {
    const double gap = boxDistance(node.lo, node.hi, p) - radius;
    if (node.count == 0 && gap > 0.0 && node.diagonal <= gap) {
      sum += node.area / (gap * gap);
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l) {
        if (!addFans(loops_[l], p, radius, sum)) {
          sum = std::numeric_limits<double>::infinity();
          return Walk::kStop;
        }
      }
    } else {
      return Walk::kDescend;
    }
    return sum <= budget ? Walk::kSettled : Walk::kStop;
  });
  return sum <= budget ? sum / (4.0 * std::numbers::pi) : std::numeric_limits<double>::infinity();
}

double OpenEdges::splitBound(const double centre[3], double radius, double reach,
                             std::vector<std::uint32_t>& nearFans) const {
  if (nodes_.empty()) return 0.0;
  double sum = 0.0;
  walkTree([&](const Node& node) {
    const double distance = boxDistance(node.lo, node.hi, centre), gap = distance - radius;
    if (node.count == 0 && distance >= reach && node.diagonal <= gap) {
      sum += std::min(node.length / (gap * gap), 2.0 * node.area / (gap * gap * gap));
    } else if (node.count > 0) {
      for (std::uint32_t l = node.first; l != node.first + node.count; ++l) {
        const Loop& loop = loops_[l];
        if (boxDistance(loop.lo, loop.hi, centre) < reach) {
          if (loop.fanGroupBegin == loop.fanGroupEnd) {
            for (std::uint32_t f = loop.fanBegin; f != loop.fanEnd; ++f) nearFans.push_back(f);
            continue;
          }
          // A long loop near: its fan triangles near, and the others bounded one by one (a
          // triangle's solid angle changes by at most 2 area / distance^3 per unit of length).
          for (std::uint32_t g = loop.fanGroupBegin; g != loop.fanGroupEnd; ++g) {
            const Group& group = fanGroups_[g];
            const double groupDistance = boxDistance(group.lo, group.hi, centre);
            const double groupGap = groupDistance - radius;
            if (groupDistance >= reach && group.diagonal <= groupGap) {
              sum += 2.0 * group.measure / (groupGap * groupGap * groupGap);
              continue;
            }
            for (std::uint32_t f = group.begin; f != group.end; ++f) {
              const Fan& fan = fans_[f];
              const double fanDistance = std::sqrt(triangleDistance2(fan.a, fan.b, fan.c, centre));
              if (fanDistance < reach) {
                nearFans.push_back(f);
              } else {
                const double fanGap = fanDistance - radius;
                sum += 2.0 * fan.area / (fanGap * fanGap * fanGap);
              }
            }
          }
        } else {
          sum += loopGradient(loop, centre, radius);
        }
      }
    } else {
      return Walk::kDescend;
    }
    return Walk::kSettled;
  });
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
    // q's side of the triangle's plane when the segment crosses it, else 0.
    (entry & kFanBit ? fans : mesh) += exact::segmentCrossing(q, p, a, b, c);
  }
}

// Every triangle of the mesh and of the fans into each cell its box meets (grown by a
// millionth of a cell, so that rounding loses none), in ascending order per cell: counted and
// scattered in parallel, then each cell's entries sorted, so the lists are the same on any
// number of threads.
void WindingGrid::binTriangles(int threads) {
  const std::size_t cellCount = kind_.size();
  const std::size_t meshTriangles = triangles_.size() / 3;
  const std::size_t allTriangles = meshTriangles + edges_.fans().triangles.size() / 3;
  const auto entryOf = [&](std::size_t t) {
    return static_cast<std::uint32_t>(t < meshTriangles ? t : (t - meshTriangles) | kFanBit);
  };
  // Each triangle's box as floats rounded outwards.
  boxes_.resize(6 * allTriangles);
  const auto boxOf = [&](std::size_t t) {
    const std::uint32_t entry = entryOf(t);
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
  };
  // The cells a triangle's box meets, from its corners in doubles.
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
  const auto forCells = [&](std::size_t t, const auto& visit) {
    const std::uint32_t entry = entryOf(t);
    int lo[3], hi[3];
    range(entry, lo, hi);
    for (int i = lo[0]; i <= hi[0]; ++i)
      for (int j = lo[1]; j <= hi[1]; ++j)
        for (int k = lo[2]; k <= hi[2]; ++k) visit(cellIndex(i, j, k), entry);
  };
  const auto increment = [](std::uint32_t& x) {
    return std::atomic_ref<std::uint32_t>(x).fetch_add(1, std::memory_order_relaxed);
  };
  offsets_.assign(cellCount + 1, 0);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, allTriangles, 1024), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t) {
        boxOf(t);
        forCells(t, [&](std::size_t cell, std::uint32_t) { increment(offsets_[cell + 1]); });
      }
    });
  });
  for (std::size_t c = 0; c < cellCount; ++c) offsets_[c + 1] += offsets_[c];
  entries_.resize(offsets_[cellCount]);
  // Per entry, its triangle's box within the cell in 255ths of the cell (low x, y, z, then
  // high), rounded outwards by one more: a segment in the cell whose box is apart from it
  // misses the triangle without reading its corners.
  std::vector<std::array<std::uint8_t, 6>> cellBoxes(entries_.size());
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, allTriangles, 1024), [&](const auto& r) {
      for (std::size_t t = r.begin(); t != r.end(); ++t)
        forCells(t, [&](std::size_t cell, std::uint32_t entry) {
          entries_[increment(fill[cell])] = entry;
        });
    });
    // Each cell's entries in ascending order, and their boxes within it in 255ths.
    const std::size_t ny = static_cast<std::size_t>(dims_[1]);
    const std::size_t nz = static_cast<std::size_t>(dims_[2]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cellCount, 256), [&](const auto& r) {
      for (std::size_t cell = r.begin(); cell != r.end(); ++cell) {
        const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(offsets_[cell]);
        const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(offsets_[cell + 1]);
        std::sort(first, last);
        const std::size_t index[3] = {cell / (ny * nz), cell / nz % ny, cell % nz};
        for (std::uint32_t slot = offsets_[cell]; slot != offsets_[cell + 1]; ++slot) {
          const std::uint32_t entry = entries_[slot];
          const float* box = boxes_.data() +
                             6 * (entry & kFanBit ? meshTriangles + (entry & ~kFanBit) : entry);
          for (std::size_t a = 0; a < 3; ++a) {
            const double base = origin_[a] + static_cast<double>(index[a]) * step_[a];
            const double low = (static_cast<double>(box[a]) - base) / step_[a] * 255.0;
            const double high = (static_cast<double>(box[3 + a]) - base) / step_[a] * 255.0;
            cellBoxes[slot][a] =
                static_cast<std::uint8_t>(std::clamp(std::floor(low) - 1.0, 0.0, 255.0));
            cellBoxes[slot][3 + a] =
                static_cast<std::uint8_t>(std::clamp(std::ceil(high) + 1.0, 0.0, 255.0));
          }
        }
      }
    });
  });
  listOctants(cellBoxes, threads);
}

// A point p of a cell lies in the octant about its centre c that the sides of p give, and so
// does the segment from c to p: of the cell's entries, those whose box in 255ths reaches that
// octant (the half from 126 up on an axis where p is in the upper half, up to 129 in the
// lower, as decide rounds the segment's box) are the only ones decide's box test can keep.
void WindingGrid::listOctants(const std::vector<std::array<std::uint8_t, 6>>& cellBoxes,
                              int threads) {
  const std::size_t cellCount = kind_.size();
  // Per entry, the octants its box reaches (bit o for octant o).
  std::vector<std::uint8_t> reached(entries_.size());
  const auto octantsOf = [&](std::uint32_t slot) {
    const std::array<std::uint8_t, 6>& box = cellBoxes[slot];
    unsigned mask = 0xffu;
    for (unsigned a = 0; a < 3; ++a) {
      // The octants on the lower or the upper side along axis a.
      const unsigned upper = a == 0 ? 0xaau : a == 1 ? 0xccu : 0xf0u;
      if (box[a] > kLowerOctant) mask &= upper;
      if (box[3 + a] < kUpperOctant) mask &= ~upper;
    }
    return static_cast<std::uint8_t>(mask);
  };
  octantOffsets_.assign(8 * cellCount + 1, 0);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cellCount, 256), [&](const auto& r) {
      for (std::size_t cell = r.begin(); cell != r.end(); ++cell)
        for (std::uint32_t slot = offsets_[cell]; slot != offsets_[cell + 1]; ++slot) {
          reached[slot] = octantsOf(slot);
          for (unsigned octant = 0; octant < 8; ++octant)
            octantOffsets_[8 * cell + octant + 1] += (unsigned{reached[slot]} >> octant) & 1u;
        }
    });
  });
  for (std::size_t o = 0; o < 8 * cellCount; ++o) octantOffsets_[o + 1] += octantOffsets_[o];
  octantEntries_.resize(octantOffsets_[8 * cellCount]);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cellCount, 256), [&](const auto& r) {
      for (std::size_t cell = r.begin(); cell != r.end(); ++cell) {
        std::uint32_t at[8];
        std::copy_n(octantOffsets_.begin() + static_cast<std::ptrdiff_t>(8 * cell), 8, at);
        for (std::uint32_t slot = offsets_[cell]; slot != offsets_[cell + 1]; ++slot)
          for (unsigned octant = 0; octant < 8; ++octant)
            if ((unsigned{reached[slot]} >> octant) & 1u)
              octantEntries_[at[octant]++] = {entries_[slot], cellBoxes[slot]};
      }
    });
  });
}

// The margins of the blocks of `side`^3 cells (a last block along an axis may be cut short by
// the grid's end), each over the ball about the block's centre that holds all its cells;
// infinite where the bound exceeds the limit, and for a block that `skip(index)` rules out.
template <class Skip>
void WindingGrid::boundBlocks(int side, Blocks& blocks, const Skip& skip, int threads) const {
  double half2 = 0.0;
  for (int a = 0; a < 3; ++a) {
    blocks.dims[a] = (dims_[a] + side - 1) / side;
    const double length = std::min(side, dims_[a]) * step_[a];
    half2 += 0.25 * length * length;
  }
  blocks.side = side;
  const std::size_t count = static_cast<std::size_t>(blocks.dims[0]) *
                            static_cast<std::size_t>(blocks.dims[1]) *
                            static_cast<std::size_t>(blocks.dims[2]);
  blocks.margin.assign(count, std::numeric_limits<double>::infinity());
  const double radius = std::sqrt(half2) * (1.0 + 1e-9);
  tbb::task_arena arena = arenaFor(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 8), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        const std::size_t nz = static_cast<std::size_t>(blocks.dims[2]);
        const std::size_t ny = static_cast<std::size_t>(blocks.dims[1]);
        const std::size_t index[3] = {b / (nz * ny), b / nz % ny, b % nz};
        if (skip(index)) continue;
        double c[3];
        for (int a = 0; a < 3; ++a) {
          const double low = origin_[a] + static_cast<double>(index[a]) * side * step_[a];
          const double high = std::min(low + side * step_[a], origin_[a] + dims_[a] * step_[a]);
          c[a] = 0.5 * (low + high);
        }
        const double change = edges_.bound(c, radius, kBlockMargin);
        if (!std::isfinite(change)) continue;
        const double fans = edges_.fanBound(c, radius, kBlockMargin);
        blocks.margin[b] = change + fans + kTolerance;
      }
    });
  });
}

// The blocks of kBlockCells^3 cells, then the halves of those whose margin is not small.
void WindingGrid::boundBlocks(int threads) {
  boundBlocks(kBlockCells, blocks_, [](const std::size_t*) { return false; }, threads);
  constexpr int kHalf = kBlockCells / 2;
  boundBlocks(kHalf, halfBlocks_, [&](const std::size_t* index) {
    return blocks_.at(static_cast<int>(index[0]) * kHalf, static_cast<int>(index[1]) * kHalf,
                      static_cast<int>(index[2]) * kHalf) < kBlockMargin;
  }, threads);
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
    // The block's margin holds here when it is small, else its half's; else the cell's own
    // bounds.
    double margin = blocks_.at(i, j, z);
    if (!(margin < kBlockMargin)) margin = halfBlocks_.at(i, j, z);
    double winding = k;
    if (!(margin < kBlockMargin)) {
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
  grid.binTriangles(threads);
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
  unsigned octant = 0;
  for (int a = 0; a < 3; ++a) {
    const double local = (p[a] - origin_[a]) / step_[a] - index[a];
    low[a] = static_cast<int>(std::floor(std::min(local, 0.5) * 255.0)) - 1;
    high[a] = static_cast<int>(std::ceil(std::max(local, 0.5) * 255.0)) + 1;
    octant |= (local >= 0.5 ? 1u : 0u) << a;
  }
  int mesh = 0, fans = 0;
  const std::size_t list = 8 * cellIndex(i, j, k) + octant;
  for (std::uint32_t e = octantOffsets_[list]; e != octantOffsets_[list + 1]; ++e) {
    const std::array<std::uint8_t, 6>& box = octantEntries_[e].box;
    if (high[0] < box[0] || high[1] < box[1] || high[2] < box[2] || low[0] > box[3] ||
        low[1] > box[4] || low[2] > box[5])
      continue;
    const std::uint32_t entry = octantEntries_[e].entry;
    const double *a = corner(entry, 0), *b = corner(entry, 1), *d = corner(entry, 2);
    (entry & kFanBit ? fans : mesh) += exact::segmentCrossing(c, p, a, b, d);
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
