// The inside rule's analysis (InsideRule.h): edges by one parallel sort of every triangle's
// three edges, keyed by the edge's two vertices and the triangle's third, so that the uses of
// an edge come together and, among them, the copies of one triangle; shells and their winding
// by a walk across manifold edges; nesting by exact vertical-line parity.
//
// A mesh that is closed and consistent with no repeated face (the common case) is known as
// such from the sort alone, and keeps its triangles as given.

#include "sampling/InsideRule.h"

#include <common/Check.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "sampling/ExactPredicates.h"
#include "sampling/TaskArena.h"

namespace sampling {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Faces walked between two asks of the stop request in the walk over shells.
constexpr std::size_t kFacesPerStopPoll = std::size_t{1} << 16;

// One use of an edge by a triangle: the edge's vertices (lower in the high half), the
// triangle's third vertex, and the triangle with the direction it runs the edge in (bit 0: from
// the higher vertex to the lower).
struct EdgeUse {
  std::uint64_t key;
  std::uint32_t opposite, faceDirection;
  std::uint32_t face() const { return faceDirection >> 1; }
  std::uint32_t direction() const { return faceDirection & 1u; }
  friend bool operator<(const EdgeUse& a, const EdgeUse& b) {
    return std::tie(a.key, a.opposite, a.faceDirection) <
           std::tie(b.key, b.opposite, b.faceDirection);
  }
};

// Counts over the groups of edge uses.
struct EdgeCounts {
  std::size_t open = 0, nonManifold = 0, inconsistent = 0, copies = 0, reversedCopies = 0;
  void add(const EdgeCounts& o) {
    open += o.open;
    nonManifold += o.nonManifold;
    inconsistent += o.inconsistent;
    copies += o.copies;
    reversedCopies += o.reversedCopies;
  }
};

// Calls visit(begin, end) for each group of uses of one edge that starts in `range` of
// `uses` (sorted); a group may run past the range's end.
template <class Visit>
void forGroups(std::span<const EdgeUse> uses, const tbb::blocked_range<std::size_t>& range,
               const Visit& visit) {
  std::size_t at = range.begin();
  while (at > 0 && at < range.end() && uses[at].key == uses[at - 1].key) ++at;
  while (at < range.end()) {
    std::size_t end = at + 1;
    while (end < uses.size() && uses[end].key == uses[at].key) ++end;
    visit(at, end);
    at = end;
  }
}

// Calls run(begin, end) for each run of one triangle's copies (the same third vertex) in the
// group [begin, end); the run's first use is its lowest-numbered triangle's, the one kept.
template <class Run>
void forRuns(std::span<const EdgeUse> uses, std::size_t begin, std::size_t end, const Run& run) {
  while (begin < end) {
    std::size_t next = begin + 1;
    while (next < end && uses[next].opposite == uses[begin].opposite) ++next;
    run(begin, next);
    begin = next;
  }
}

struct ShellInfo {
  std::size_t faces = 0;
  bool flipped = false, reversedCopies = false, open = false, nonOrientable = false;
  double volume = 0.0;  // about the mesh's box centre, in the walk's winding
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  // Its vertices lowest and highest along each axis, for its nesting.
  int extremes[6] = {-1, -1, -1, -1, -1, -1};
  bool closed() const { return !open && !nonOrientable; }
  bool repaired() const { return closed() && (flipped || reversedCopies); }
};

// Six times the signed volume of the tetrahedron from `o` to the triangle a, b, c.
double tetrahedron(const double o[3], const double* a, const double* b, const double* c) {
  const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]};
  const double v[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]};
  const double w[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) + u[1] * (v[2] * w[0] - v[0] * w[2]) +
         u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// The analysis's working state over one mesh.
class Analyzer {
public:
  Analyzer(const TriangleMeshView& mesh, MeshAnalysis& result,
           const std::function<bool()>& stopRequested)
      : mesh_(mesh), result_(result), stop_(stopRequested), faces_(mesh.triangles.size() / 3) {}

  void run();

private:
  // Whether the stop request has answered true (asked again until it has, then remembered);
  // safe from any thread.
  bool stopping() const {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (!stop_ || !stop_()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }
  // The passes from the sort of the edges on, in order, until one finds a stop requested.
  void runPasses();
  const double* vertex(int index) const {
    return mesh_.positions.data() + 3 * static_cast<std::size_t>(index);
  }
  // Corner c of a face: its vertex, or once vertices are welded the first at its position.
  int corner(std::size_t face, int c) const {
    const std::size_t at = 3 * face + static_cast<std::size_t>(c);
    return welded_.empty() ? mesh_.triangles[at] : welded_[at];
  }
  void measureMesh();
  bool weld();
  std::size_t countDegenerate() const;
  bool cancelled(std::uint32_t face) const { return !cancelled_.empty() && cancelled_[face] != 0; }
  std::size_t cancelTouchingFaces();
  bool degenerate(std::size_t face) const {
    const int a = corner(face, 0), b = corner(face, 1), c = corner(face, 2);
    return a == b || b == c || c == a;
  }
  void collectEdges();
  EdgeCounts countEdges() const;
  bool eachEdgeOnceEachWay() const;
  void keepAsGiven();
  void linkFaces();
  void walkShells();
  void balanceNonManifoldEdges();
  void measureShells();
  std::vector<std::vector<std::uint32_t>> enclosingBoxes() const;
  std::vector<int> nestingDepths() const;
  void orientShells();

  const TriangleMeshView& mesh_;
  MeshAnalysis& result_;
  const std::function<bool()>& stop_;
  mutable std::atomic<bool> stopped_{false};
  std::size_t faces_;
  double centre_[3] = {0.0, 0.0, 0.0};
  std::vector<EdgeUse> uses_;
  // The corners with vertices at one position joined, when some are (else empty).
  std::vector<int> welded_;
  // Per face: the face kept for its copies (itself when kept; kNone when degenerate), its
  // neighbours across its edges (2 x face + 1 when the two run the edge the same way), whether
  // it has an open edge or reversed copies, its shell and its winding against the shell's walk.
  std::vector<std::uint32_t> keeper_, neighbours_;
  std::vector<std::uint8_t> openEdge_, reversedCopies_, flip_;
  // Per face kept for its copies: whether it and its copies are dropped (cancelTouchingFaces).
  std::vector<std::uint8_t> cancelled_;
  std::vector<std::uint32_t> shell_;
  std::vector<std::pair<std::size_t, std::size_t>> nonManifold_;
  std::vector<ShellInfo> shells_;
};

void Analyzer::collectEdges() {
  uses_.resize(3 * faces_);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces_, 4096), [&](const auto& r) {
    for (std::size_t f = r.begin(); f != r.end(); ++f) {
      for (int c = 0; c < 3; ++c) {
        const auto a = static_cast<std::uint32_t>(corner(f, c));
        const auto b = static_cast<std::uint32_t>(corner(f, (c + 1) % 3));
        const auto o = static_cast<std::uint32_t>(corner(f, (c + 2) % 3));
        const std::uint64_t low = std::min(a, b), high = std::max(a, b);
        // A degenerate face's uses sort last (their key names no edge) and are never read.
        const bool skip = degenerate(f);
        uses_[3 * f + static_cast<std::size_t>(c)] = {
            skip ? ~std::uint64_t{0} : low << 32 | high, skip ? kNone : o,
            static_cast<std::uint32_t>(f << 1) | (a > b ? 1u : 0u)};
      }
    }
  });
  tbb::parallel_sort(uses_.begin(), uses_.end());
  std::size_t used = uses_.size();
  while (used > 0 && uses_[used - 1].key == ~std::uint64_t{0}) --used;
  uses_.resize(used);
}

EdgeCounts Analyzer::countEdges() const {
  const std::span<const EdgeUse> uses(uses_);
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, uses.size(), 8192), EdgeCounts{},
      [&](const tbb::blocked_range<std::size_t>& r, EdgeCounts counts) {
        forGroups(uses, r, [&](std::size_t begin, std::size_t end) {
          std::size_t faces = 0;
          std::uint32_t directions[2] = {0, 0};
          forRuns(uses, begin, end, [&](std::size_t from, std::size_t to) {
            if (cancelled(uses[from].face())) return;
            if (faces < 2) directions[faces] = uses[from].direction();
            ++faces;
            counts.copies += to - from - 1;
            for (std::size_t u = from + 1; u < to; ++u)
              counts.reversedCopies += uses[u].direction() != uses[from].direction();
          });
          if (faces == 0) return;
          counts.open += faces == 1;
          counts.nonManifold += faces > 2;
          counts.inconsistent += faces == 2 && directions[0] == directions[1];
        });
        return counts;
      },
      [](EdgeCounts a, const EdgeCounts& b) {
        a.add(b);
        return a;
      });
}

// Whether each edge is run once each way, by the lists of the edges leaving each vertex: then
// the mesh is closed, consistent across every edge, and has no repeated face (a repeat, either
// way round, runs an edge or its reverse a second time). Precondition: no degenerate face.
bool Analyzer::eachEdgeOnceEachWay() const {
  const std::size_t vertices = mesh_.positions.size() / 3;
  // On one thread the counts take no atomic steps.
  const bool alone = tbb::this_task_arena::max_concurrency() == 1;
  std::vector<std::uint32_t> first(vertices + 1, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces_, 8192), [&](const auto& r) {
    for (std::size_t f = r.begin(); f != r.end(); ++f)
      for (int c = 0; c < 3; ++c) {
        std::uint32_t& count = first[static_cast<std::size_t>(corner(f, c))];
        if (alone)
          ++count;
        else
          std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
      }
  });
  // Each vertex's end, then counted down to its start while the targets are scattered.
  std::uint32_t sum = 0;
  for (std::size_t v = 0; v < vertices; ++v) first[v] = sum += first[v];
  first[vertices] = sum;
  UninitialisedVector<std::uint32_t> targets(3 * faces_);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces_, 8192), [&](const auto& r) {
    for (std::size_t f = r.begin(); f != r.end(); ++f)
      for (int c = 0; c < 3; ++c) {
        std::uint32_t& end = first[static_cast<std::size_t>(corner(f, c))];
        const std::uint32_t at =
            alone ? --end
                  : std::atomic_ref<std::uint32_t>(end).fetch_sub(1, std::memory_order_relaxed) - 1;
        targets[at] = static_cast<std::uint32_t>(corner(f, (c + 1) % 3));
      }
  });
  const auto list = [&](std::size_t v) {
    return std::span<std::uint32_t>(targets.data() + first[v], targets.data() + first[v + 1]);
  };
  std::atomic<bool> once{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertices, 4096), [&](const auto& r) {
    for (std::size_t v = r.begin(); v != r.end(); ++v) {
      const std::span<std::uint32_t> out = list(v);
      std::sort(out.begin(), out.end());
      if (std::adjacent_find(out.begin(), out.end()) != out.end())
        once.store(false, std::memory_order_relaxed);
    }
  });
  if (!once.load()) return false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertices, 4096), [&](const auto& r) {
    for (std::size_t v = r.begin(); v != r.end() && once.load(std::memory_order_relaxed); ++v)
      for (const std::uint32_t w : list(v)) {
        const std::span<std::uint32_t> back = list(w);
        if (!std::binary_search(back.begin(), back.end(), static_cast<std::uint32_t>(v))) {
          once.store(false, std::memory_order_relaxed);
          break;
        }
      }
  });
  return once.load();
}

std::size_t Analyzer::countDegenerate() const {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, faces_, 8192), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t count) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) count += degenerate(f);
        return count;
      },
      std::plus<>());
}

// Joins the vertices at one position (the lowest-numbered of them stands for all), by a sort
// of the vertices by their coordinates. Returns whether any were joined; a mesh with a
// coordinate that is not a finite number is left as given.
bool Analyzer::weld() {
  const std::size_t vertices = mesh_.positions.size() / 3;
  const std::span<const double> x = mesh_.positions;
  if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) return false;
  std::vector<std::uint32_t> order(vertices);
  for (std::size_t v = 0; v < vertices; ++v) order[v] = static_cast<std::uint32_t>(v);
  // -0 and +0 compare equal: one position.
  tbb::parallel_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const double *p = vertex(static_cast<int>(a)), *q = vertex(static_cast<int>(b));
    if (p[0] != q[0]) return p[0] < q[0];
    if (p[1] != q[1]) return p[1] < q[1];
    if (p[2] != q[2]) return p[2] < q[2];
    return a < b;
  });
  std::vector<int> first(vertices);
  std::size_t joined = 0;
  for (std::size_t at = 0, run = 0; at < vertices; ++at) {
    const double *p = vertex(static_cast<int>(order[at])),
                 *q = vertex(static_cast<int>(order[run]));
    if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) run = at;
    first[order[at]] = static_cast<int>(order[run]);
    joined += run != at;
  }
  result_.weldedVertices = joined;
  if (joined == 0) return false;
  welded_.resize(mesh_.triangles.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, welded_.size(), 8192), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k)
      welded_[k] = first[static_cast<std::size_t>(mesh_.triangles[k])];
  });
  return true;
}

// A closed mesh, consistent across every edge, with no repeated face: its triangles are kept
// as given, turned as a whole when they enclose a negative volume.
void Analyzer::keepAsGiven() {
  // Summed in the same order on any number of threads, so that the sign of a volume near zero
  // does not depend on them.
  const double volume = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, faces_, 8192), 0.0,
      [&](const tbb::blocked_range<std::size_t>& r, double sum) {
        for (std::size_t f = r.begin(); f != r.end(); ++f)
          sum += tetrahedron(centre_, vertex(corner(f, 0)), vertex(corner(f, 1)),
                             vertex(corner(f, 2)));
        return sum;
      },
      [](double a, double b) { return a + b; });
  result_.closed = true;
  result_.insideOut = volume < 0.0;
  result_.asGiven = true;
  result_.orientation = volume < 0.0 ? -1 : 1;
}

// Each kept face's neighbours across its manifold edges, the faces its copies keep, and the
// groups of non-manifold edges.
void Analyzer::linkFaces() {
  keeper_.assign(faces_, kNone);
  neighbours_.assign(3 * faces_, kNone);
  openEdge_.assign(faces_, 0);
  reversedCopies_.assign(faces_, 0);
  for (std::size_t f = 0; f < faces_; ++f)
    if (!degenerate(f)) keeper_[f] = static_cast<std::uint32_t>(f);
  const std::span<const EdgeUse> uses(uses_);
  // The slot (0 to 2) of face f's edge between a and b.
  const auto slot = [&](std::uint32_t f, const EdgeUse& use) {
    const auto low = static_cast<int>(use.key >> 32),
               high = static_cast<int>(use.key & 0xffffffffu);
    for (int c = 0; c < 3; ++c) {
      const int a = corner(f, c), b = corner(f, (c + 1) % 3);
      if (std::min(a, b) == low && std::max(a, b) == high) return c;
    }
    MF_CHECK(false);
    return 0;
  };
  tbb::enumerable_thread_specific<std::vector<std::pair<std::size_t, std::size_t>>> groups;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, uses.size(), 8192), [&](const auto& r) {
    forGroups(uses, r, [&](std::size_t begin, std::size_t end) {
      std::size_t kept[3] = {0, 0, 0}, faces = 0;
      forRuns(uses, begin, end, [&](std::size_t from, std::size_t to) {
        if (cancelled(uses[from].face())) {
          for (std::size_t u = from; u < to; ++u)
            std::atomic_ref<std::uint32_t>(keeper_[uses[u].face()])
                .store(kNone, std::memory_order_relaxed);
          return;
        }
        if (faces < 3) kept[faces] = from;
        ++faces;
        const std::uint32_t keeper = uses[from].face();
        for (std::size_t u = from + 1; u < to; ++u) {
          // Every use of a copy names the same keeper: the stores agree.
          std::atomic_ref<std::uint32_t>(keeper_[uses[u].face()])
              .store(keeper, std::memory_order_relaxed);
          if (uses[u].direction() != uses[from].direction())
            std::atomic_ref<std::uint8_t>(reversedCopies_[keeper])
                .store(1, std::memory_order_relaxed);
        }
      });
      if (faces == 0) return;
      if (faces == 1) {
        std::atomic_ref<std::uint8_t>(openEdge_[uses[kept[0]].face()])
            .store(1, std::memory_order_relaxed);
      } else if (faces == 2) {
        const EdgeUse& a = uses[kept[0]];
        const EdgeUse& b = uses[kept[1]];
        const std::uint32_t same = a.direction() == b.direction() ? 1u : 0u;
        neighbours_[3 * std::size_t{a.face()} + static_cast<std::size_t>(slot(a.face(), a))] =
            b.face() << 1 | same;
        neighbours_[3 * std::size_t{b.face()} + static_cast<std::size_t>(slot(b.face(), b))] =
            a.face() << 1 | same;
      } else {
        groups.local().emplace_back(begin, end);
      }
    });
  });
  for (const auto& local : groups)
    nonManifold_.insert(nonManifold_.end(), local.begin(), local.end());
  std::sort(nonManifold_.begin(), nonManifold_.end());
}

// Faces present both ways round where two closed shells touch (two boxes stacked, each
// closed, with the face between them in both) bound neither shell: their windings cancel, and
// the union's surface runs past them. A patch of such faces (connected across their edges) is
// dropped, every copy, when without it each of its edges is used by two other faces or none,
// and at least one by two: the shells then join into one around it. A patch whose edges are
// used by nothing else (a double-sided export's shells, a double-sided sheet) is kept, once.
// Returns the triangles dropped so (counting one for each set of copies).
std::size_t Analyzer::cancelTouchingFaces() {
  const std::span<const EdgeUse> uses(uses_);
  // Per face kept for copies both ways round: its patch (a union-find forest), whether an
  // edge rules its patch out, whether an edge of it meets two other faces.
  std::vector<std::uint32_t> parent(faces_, kNone);
  std::vector<std::uint8_t> bad(faces_, 0), met(faces_, 0);
  const auto root = [&](std::uint32_t f) {
    while (parent[f] != f) f = parent[f] = parent[parent[f]];
    return f;
  };
  std::vector<std::uint32_t> both;
  for (std::size_t begin = 0; begin < uses.size();) {
    std::size_t end = begin + 1;
    while (end < uses.size() && uses[end].key == uses[begin].key) ++end;
    both.clear();
    std::size_t others = 0;
    forRuns(uses, begin, end, [&](std::size_t from, std::size_t to) {
      bool reversed = false;
      for (std::size_t u = from + 1; u < to; ++u)
        reversed = reversed || uses[u].direction() != uses[from].direction();
      if (reversed)
        both.push_back(uses[from].face());
      else
        ++others;
    });
    for (const std::uint32_t f : both) {
      if (parent[f] == kNone) parent[f] = f;
      bad[f] = bad[f] || !(others == 2 || (others == 0 && both.size() >= 2));
      met[f] = met[f] || others == 2;
    }
    for (std::size_t k = 1; k < both.size(); ++k) {
      const std::uint32_t a = root(both[0]), b = root(both[k]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    begin = end;
  }
  for (std::size_t f = 0; f < faces_; ++f) {
    if (parent[f] == kNone) continue;
    const std::uint32_t r = root(static_cast<std::uint32_t>(f));
    bad[r] = bad[r] || bad[f];
    met[r] = met[r] || met[f];
  }
  std::size_t dropped = 0;
  cancelled_.assign(faces_, 0);
  for (std::size_t f = 0; f < faces_; ++f) {
    if (parent[f] == kNone) continue;
    const std::uint32_t r = root(static_cast<std::uint32_t>(f));
    cancelled_[f] = !bad[r] && met[r];
    dropped += cancelled_[f];
  }
  if (dropped == 0) cancelled_ = {};
  result_.touchingFaces = dropped;
  return dropped;
}

// Shells by a walk across manifold edges from each shell's first face, winding each face as
// its neighbour requires.
void Analyzer::walkShells() {
  shell_.assign(faces_, kNone);
  flip_.assign(faces_, 0);
  std::vector<std::uint32_t> queue;
  std::size_t walked = 0;
  for (std::size_t seed = 0; seed < faces_; ++seed) {
    if (keeper_[seed] != seed || shell_[seed] != kNone) continue;
    const auto id = static_cast<std::uint32_t>(shells_.size());
    shells_.emplace_back();
    ShellInfo& info = shells_.back();
    shell_[seed] = id;
    queue.assign(1, static_cast<std::uint32_t>(seed));
    for (std::size_t at = 0; at < queue.size(); ++at) {
      if (++walked % kFacesPerStopPoll == 0 && stopping()) return;
      const std::uint32_t f = queue[at];
      ++info.faces;
      info.open = info.open || openEdge_[f] != 0;
      info.reversedCopies = info.reversedCopies || reversedCopies_[f] != 0;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t link = neighbours_[3 * std::size_t{f} + static_cast<std::size_t>(c)];
        if (link == kNone) continue;
        const std::uint32_t g = link >> 1;
        const std::uint8_t want = flip_[f] ^ static_cast<std::uint8_t>(link & 1u);
        if (shell_[g] == kNone) {
          shell_[g] = id;
          flip_[g] = want;
          info.flipped = info.flipped || want != 0;
          queue.push_back(g);
        } else if (flip_[g] != want) {
          info.nonOrientable = true;
        }
      }
    }
  }
}

// A shell using a non-manifold edge is closed there when it runs the edge as often one way as
// the other, as its faces are wound.
void Analyzer::balanceNonManifoldEdges() {
  const std::span<const EdgeUse> uses(uses_);
  std::vector<std::pair<std::uint32_t, int>> sums;
  for (const auto& [begin, end] : nonManifold_) {
    sums.clear();
    forRuns(uses, begin, end, [&](std::size_t from, std::size_t) {
      const std::uint32_t f = uses[from].face();
      if (cancelled(f)) return;
      const int way = (uses[from].direction() ^ flip_[f]) != 0 ? -1 : 1;
      const auto at = std::find_if(sums.begin(), sums.end(),
                                   [&](const auto& s) { return s.first == shell_[f]; });
      if (at == sums.end())
        sums.emplace_back(shell_[f], way);
      else
        at->second += way;
    });
    for (const auto& [shell, sum] : sums)
      if (sum != 0) shells_[shell].open = true;
  }
}

void Analyzer::measureShells() {
  for (std::size_t f = 0; f < faces_; ++f) {
    if (keeper_[f] != f) continue;
    ShellInfo& info = shells_[shell_[f]];
    const double *a = vertex(corner(f, 0)), *b = vertex(corner(f, 1)), *c = vertex(corner(f, 2));
    const double six = tetrahedron(centre_, a, b, c);
    info.volume += flip_[f] != 0 ? -six : six;
    for (int c3 = 0; c3 < 3; ++c3) {
      const int v = corner(f, c3);
      const double* p = vertex(v);
      for (int k = 0; k < 3; ++k) {
        if (p[k] < info.lo[k]) {
          info.lo[k] = p[k];
          info.extremes[k] = v;
        }
        if (p[k] > info.hi[k]) {
          info.hi[k] = p[k];
          info.extremes[k + 3] = v;
        }
      }
    }
  }
}

// For each closed shell, how many other closed shells contain it. A shell contains another
// when its box holds the other's and its inside holds the other's lowest and highest vertex
// along each axis: for shells apart, one vertex decides, and a shell that cuts through
// another (their union meant) rarely keeps all six inside it. A vertex is inside by the parity
// of the crossings, above it, of the vertical line through it with the shell's faces (the
// point and line moved as the sampler's are, so the count is exact).
// For each closed shell, the other closed shells whose box holds its box. By a grid over the
// shells' boxes: each shell is listed in the cells its box meets (one meeting many cells is
// listed apart, for every shell to ask), and asks the cell of its box's low corner, so that
// many small shells side by side are not each held against all the others.
std::vector<std::vector<std::uint32_t>> Analyzer::enclosingBoxes() const {
  std::vector<std::uint32_t> closed;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (std::size_t s = 0; s < shells_.size(); ++s) {
    if (!shells_[s].closed()) continue;
    closed.push_back(static_cast<std::uint32_t>(s));
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], shells_[s].lo[k]);
      hi[k] = std::max(hi[k], shells_[s].hi[k]);
    }
  }
  const int g = std::clamp(static_cast<int>(std::cbrt(static_cast<double>(closed.size()))), 1, 64);
  const auto cellOf = [&](int k, double x) {
    const double t = hi[k] > lo[k] ? (x - lo[k]) / (hi[k] - lo[k]) * g : 0.0;
    return std::clamp(static_cast<int>(t), 0, g - 1);
  };
  const auto index = [&](int i, int j, int k) {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(g) +
            static_cast<std::size_t>(j)) *
               static_cast<std::size_t>(g) +
           static_cast<std::size_t>(k);
  };
  std::vector<std::vector<std::uint32_t>> cells(index(g - 1, g - 1, g - 1) + 1);
  std::vector<std::uint32_t> wide;
  constexpr int kWide = 64;
  for (const std::uint32_t t : closed) {
    int from[3], to[3], count = 1;
    for (int k = 0; k < 3; ++k) {
      from[k] = cellOf(k, shells_[t].lo[k]);
      to[k] = cellOf(k, shells_[t].hi[k]);
      count *= to[k] - from[k] + 1;
    }
    if (count > kWide) {
      wide.push_back(t);
      continue;
    }
    for (int i = from[0]; i <= to[0]; ++i)
      for (int j = from[1]; j <= to[1]; ++j)
        for (int k = from[2]; k <= to[2]; ++k) cells[index(i, j, k)].push_back(t);
  }
  std::vector<std::vector<std::uint32_t>> result(shells_.size());
  tbb::parallel_for(std::size_t{0}, closed.size(), [&](std::size_t n) {
    const std::uint32_t s = closed[n];
    const ShellInfo& shell = shells_[s];
    const auto holds = [&](std::uint32_t t) {
      if (t == s) return false;
      for (int k = 0; k < 3; ++k)
        if (shell.lo[k] < shells_[t].lo[k] || shell.hi[k] > shells_[t].hi[k]) return false;
      return true;
    };
    for (const auto* list :
         {&cells[index(cellOf(0, shell.lo[0]), cellOf(1, shell.lo[1]), cellOf(2, shell.lo[2]))],
          &wide})
      for (const std::uint32_t t : *list)
        if (holds(t)) result[s].push_back(t);
  });
  return result;
}

std::vector<int> Analyzer::nestingDepths() const {
  std::vector<std::vector<std::uint32_t>> faces(shells_.size());
  for (std::size_t f = 0; f < faces_; ++f)
    if (keeper_[f] == f && shells_[shell_[f]].closed())
      faces[shell_[f]].push_back(static_cast<std::uint32_t>(f));
  const std::vector<std::vector<std::uint32_t>> candidates = enclosingBoxes();
  std::vector<int> depth(shells_.size(), 0);
  tbb::parallel_for(std::size_t{0}, shells_.size(), [&](std::size_t s) {
    if (!shells_[s].closed() || stopping()) return;
    const ShellInfo& shell = shells_[s];
    const auto insideOf = [&](std::size_t t, const double* p) {
      int crossings = 0;
      for (const std::uint32_t f : faces[t]) {
        const double *a = vertex(corner(f, 0)), *b = vertex(corner(f, 1)),
                     *c = vertex(corner(f, 2));
        const int sign = exact::verticalCrossing(p, a, b, c);
        if (sign != 0 && exact::planeSide(a, b, c, p) == -sign) ++crossings;
      }
      return (crossings & 1) != 0;
    };
    for (const std::uint32_t t : candidates[s]) {
      bool within = true;
      for (int e = 0; e < 6 && within; ++e)
        within = (e > 0 && shell.extremes[e] == shell.extremes[e - 1]) ||
                 insideOf(t, vertex(shell.extremes[e]));
      depth[s] += within ? 1 : 0;
    }
  });
  return depth;
}

// The winding of each shell, then the oriented triangles.
void Analyzer::orientShells() {
  bool anyRepaired = false;
  double consistentVolume = 0.0;
  for (const ShellInfo& info : shells_) {
    anyRepaired = anyRepaired || info.repaired();
    if (info.closed() && !info.repaired()) consistentVolume += info.volume;
  }
  std::vector<int> depth;
  bool insideOut = consistentVolume < 0.0;
  if (anyRepaired) {
    depth = nestingDepths();
    // The consistent shells are turned together when, by volume, more of them are wound
    // against their nesting than with it.
    double against = 0.0;
    for (std::size_t s = 0; s < shells_.size(); ++s) {
      const ShellInfo& info = shells_[s];
      if (!info.closed() || info.repaired()) continue;
      const bool outward = info.volume > 0.0, wanted = depth[s] % 2 == 0;
      against += outward == wanted ? -std::fabs(info.volume) : std::fabs(info.volume);
    }
    insideOut = against > 0.0;
  }
  std::vector<std::uint8_t> turn(shells_.size(), 0);
  for (std::size_t s = 0; s < shells_.size(); ++s) {
    const ShellInfo& info = shells_[s];
    ++result_.shells;
    if (info.closed()) ++result_.closedShells;
    if (info.repaired()) {
      ++result_.reorientedShells;
      turn[s] = (info.volume > 0.0) != (depth[s] % 2 == 0);
    } else if (info.closed()) {
      turn[s] = insideOut;
    } else {
      turn[s] = info.volume < 0.0;
    }
    result_.closed = result_.closed && info.closed();
  }
  result_.insideOut = insideOut;
  result_.asGiven = false;
  result_.orientation = 1;
  result_.oriented.clear();
  result_.oriented.reserve(3 * faces_);
  for (std::size_t f = 0; f < faces_; ++f) {
    if (keeper_[f] != f) continue;
    const bool turned = (flip_[f] ^ turn[shell_[f]]) != 0;
    result_.turnedTriangles += turned;
    const int a = corner(f, 0), b = corner(f, 1), c = corner(f, 2);
    if (turned)
      result_.oriented.insert(result_.oriented.end(), {a, c, b});
    else
      result_.oriented.insert(result_.oriented.end(), {a, b, c});
  }
}

// Checks the corners, counts the degenerate faces, and finds the centre of the vertices' box.
void Analyzer::measureMesh() {
  const std::size_t vertices = mesh_.positions.size() / 3;
  result_.degenerateTriangles = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, faces_, 8192), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t count) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) {
          for (int c = 0; c < 3; ++c) {
            const int index = corner(f, c);
            MF_CHECK(index >= 0 && static_cast<std::size_t>(index) < vertices);
          }
          count += degenerate(f);
        }
        return count;
      },
      std::plus<>());
  struct Bounds {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  };
  const Bounds box = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, vertices, 8192), Bounds{},
      [&](const tbb::blocked_range<std::size_t>& r, Bounds b) {
        for (std::size_t v = r.begin(); v != r.end(); ++v)
          for (std::size_t k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], mesh_.positions[3 * v + k]);
            b.hi[k] = std::max(b.hi[k], mesh_.positions[3 * v + k]);
          }
        return b;
      },
      [](Bounds a, const Bounds& b) {
        for (int k = 0; k < 3; ++k) {
          a.lo[k] = std::min(a.lo[k], b.lo[k]);
          a.hi[k] = std::max(a.hi[k], b.hi[k]);
        }
        return a;
      });
  for (int k = 0; k < 3; ++k) centre_[k] = vertices == 0 ? 0.0 : 0.5 * (box.lo[k] + box.hi[k]);
}

void Analyzer::runPasses() {
  collectEdges();
  if (stopping()) return;
  EdgeCounts counts = countEdges();
  if (counts.reversedCopies > 0 && cancelTouchingFaces() > 0) counts = countEdges();
  result_.openEdges = counts.open;
  result_.nonManifoldEdges = counts.nonManifold;
  result_.duplicateTriangles = counts.copies / 3;
  result_.reversedDuplicates = counts.reversedCopies / 3;
  result_.closed = true;
  if (stopping()) return;
  linkFaces();
  if (stopping()) return;
  walkShells();
  if (stopping()) return;
  balanceNonManifoldEdges();
  measureShells();
  if (stopping()) return;
  orientShells();
  if (shells_.empty()) result_.closed = false;
  uses_ = {};
}

void Analyzer::run() {
  result_.triangles = faces_;
  measureMesh();

  // The fast check on the corners as given, then (when it fails and some vertices share a
  // position, as in a mesh whose faces each have corners of their own) on the welded ones:
  // the sampler's tests read positions only, so a mesh closed once welded keeps its triangles.
  bool once = result_.degenerateTriangles == 0 && faces_ > 0 && !stopping() &&
              eachEdgeOnceEachWay();
  if (!once && !stopping() && weld()) {
    result_.degenerateTriangles = countDegenerate();
    once = result_.degenerateTriangles == 0 && !stopping() && eachEdgeOnceEachWay();
  }
  if (!stopping()) {
    if (once)
      keepAsGiven();
    else
      runPasses();
  }
  if (stopping()) {
    result_ = MeshAnalysis{};
    result_.triangles = faces_;
    result_.stopped = true;
    return;
  }

  if (!result_.closed) {
    result_.rule = kOpenMeshRule;
    result_.reason = InsideReason::kOpen;
  } else if (result_.reversedDuplicates > 0) {
    result_.rule = InsideRule::kIntegerWinding;
    result_.reason = InsideReason::kReversedDuplicates;
  } else if (result_.reorientedShells > 0) {
    result_.rule = InsideRule::kIntegerWinding;
    result_.reason = InsideReason::kMisorientedShells;
  } else {
    result_.rule = InsideRule::kParity;
    result_.reason = InsideReason::kClosed;
  }
}

const char* ruleText(InsideRule rule) {
  switch (rule) {
    case InsideRule::kParity:
      return "the parity of crossings";
    case InsideRule::kIntegerWinding:
      return "the integer winding number (inside at 1 or more)";
    case InsideRule::kGeneralizedWinding:
      return "the generalized winding number (inside above 1/2)";
  }
  return "";
}

// The repeats dropped (beyond the reversed ones a reason names) and, past the reason, the
// overlaps the sampler's grid saw.
std::string repeats(const MeshAnalysis& a) {
  std::string text;
  const std::size_t sameWay = a.duplicateTriangles - a.reversedDuplicates;
  if (a.reason == InsideReason::kReversedDuplicates) {
    if (sameWay > 0) text = "; " + std::to_string(sameWay) + " repeats the same way round dropped";
  } else if (a.duplicateTriangles > 0) {
    text = "; " + std::to_string(a.duplicateTriangles) + " repeated faces dropped";
    if (a.reversedDuplicates > 0)
      text += " (" + std::to_string(a.reversedDuplicates) + " of them reversed)";
  }
  if (a.touchingFaces > 0)
    text += "; " + std::to_string(a.touchingFaces) +
            " faces between touching shells dropped (present both ways round)";
  if (a.overlapping && a.reason != InsideReason::kOverlappingShells)
    text +=
        "; shells overlap (cell centres inside " + std::to_string(a.highestWinding) + " of them)";
  return text;
}

}  // namespace

MeshAnalysis analyzeMesh(const TriangleMeshView& mesh, int threads) {
  return analyzeMesh(mesh, AnalysisOptions{threads, {}});
}

MeshAnalysis analyzeMesh(const TriangleMeshView& mesh, const AnalysisOptions& options) {
  MF_CHECK_EQ(mesh.positions.size() % 3, 0u);
  MF_CHECK_EQ(mesh.triangles.size() % 3, 0u);
  MeshAnalysis result;
  const std::size_t triangles = mesh.triangles.size() / 3, vertices = mesh.positions.size() / 3;
  result.triangles = triangles;
  // A face is numbered in 31 bits beside its direction, a vertex in 32 bits.
  if (triangles > kMaxAnalysedTriangles || vertices > kMaxAnalysedTriangles) {
    result.failure = "the mesh has " + std::to_string(triangles) + " triangles and " +
                     std::to_string(vertices) + " vertices; the analysis of its inside takes " +
                     "at most " + std::to_string(kMaxAnalysedTriangles) + " of each";
    return result;
  }
  tbb::task_arena arena = arenaFor(options.threads);
  arena.execute([&] { Analyzer(mesh, result, options.stopRequested).run(); });
  return result;
}

std::string describeInside(const MeshAnalysis& a) {
  if (!a.failure.empty()) return a.failure;
  if (a.stopped) return "the analysis was stopped on request";
  const std::string rule = std::string(": filled by ") + ruleText(a.rule);
  switch (a.reason) {
    case InsideReason::kAsked:
      return std::string("filled by ") + ruleText(a.rule) + ", as asked";
    case InsideReason::kClosed:
      return std::string("closed and wound consistently") +
             (a.insideOut ? " (inside out as a whole)" : "") + repeats(a) + rule;
    case InsideReason::kOverlappingShells:
      return "closed shells that overlap (cell centres inside " + std::to_string(a.highestWinding) +
             " of them)" + repeats(a) + rule;
    case InsideReason::kMisorientedShells:
      return std::to_string(a.reorientedShells) + " of " + std::to_string(a.closedShells) +
             " closed shells wound inconsistently, reoriented by their nesting (" +
             std::to_string(a.turnedTriangles) + " faces turned)" + repeats(a) + rule;
    case InsideReason::kReversedDuplicates:
      return std::to_string(a.reversedDuplicates) + " reversed duplicate faces treated as one" +
             repeats(a) + rule;
    case InsideReason::kOpen:
      return "not closed (" + std::to_string(a.openEdges) + " open edges, " +
             std::to_string(a.nonManifoldEdges) + " non-manifold)" + repeats(a) + rule;
  }
  return "";
}

std::string insideWarning(const MeshAnalysis& a) {
  switch (a.reason) {
    case InsideReason::kOverlappingShells:
    case InsideReason::kMisorientedShells:
    case InsideReason::kReversedDuplicates:
      return describeInside(a);
    case InsideReason::kClosed:
      return a.duplicateTriangles > 0 || a.touchingFaces > 0 ? describeInside(a) : "";
    case InsideReason::kAsked:
    case InsideReason::kOpen:
      return "";
  }
  return "";
}

bool parseInsideOption(std::string_view text, InsideOption& option) {
  for (const InsideOption o : {InsideOption::kAuto, InsideOption::kParity, InsideOption::kWinding})
    if (text == insideOptionName(o)) {
      option = o;
      return true;
    }
  return false;
}

const char* insideOptionName(InsideOption option) {
  switch (option) {
    case InsideOption::kAuto:
      return "auto";
    case InsideOption::kParity:
      return "parity";
    case InsideOption::kWinding:
      return "winding";
  }
  return "";
}

OpenMeshSampler InsideSampler::buildOpen(const TriangleMeshView& oriented, std::size_t count,
                                         int threads, SampleFailure& failure) {
  return WindingGrid::buildFor(oriented, count, threads, failure);
}

InsideSampler InsideSampler::prepare(const TriangleMeshView& mesh, std::size_t count, int threads,
                                     InsideOption option, SampleFailure& failure) {
  return prepare(mesh, count, threads, option, failure, {});
}

InsideSampler InsideSampler::prepare(const TriangleMeshView& mesh, std::size_t count, int threads,
                                     InsideOption option, SampleFailure& failure,
                                     const std::function<bool()>& stopRequested) {
  InsideSampler sampler;
  MeshAnalysis& a = sampler.analysis_;
  if (option == InsideOption::kParity) {
    a.triangles = mesh.triangles.size() / 3;
    sampler.sampler_.emplace<0>(InteriorGrid::buildFor(mesh, count, threads, failure));
    return sampler;
  }
  a = analyzeMesh(mesh, AnalysisOptions{threads, stopRequested});
  failure = {};
  if (!a.failure.empty()) {
    failure.message = a.failure;
    return sampler;
  }
  if (a.stopped) {
    failure.message = "stopped on request";
    return sampler;
  }
  const TriangleMeshView oriented = a.asGiven ? mesh : TriangleMeshView{mesh.positions, a.oriented};
  if (!a.closed) {
    sampler.sampler_.emplace<1>(buildOpen(oriented, count, threads, failure));
    return sampler;
  }
  GridOptions grid;
  grid.orientation = a.orientation;
  if (option == InsideOption::kWinding) {
    grid.rule = CrossingRule::kWinding;
    a.rule = InsideRule::kIntegerWinding;
    a.reason = InsideReason::kAsked;
  } else if (a.rule == InsideRule::kIntegerWinding) {
    grid.rule = CrossingRule::kWinding;
  } else {
    grid.windingWhereOverlapping = true;
  }
  const InteriorGrid& built =
      sampler.sampler_.emplace<0>(InteriorGrid::buildFor(oriented, count, threads, grid, failure));
  if (failure) return sampler;
  a.overlapping = built.overlapSeen();
  a.highestWinding = built.centreWindings()[1];
  if (a.overlapping && a.reason == InsideReason::kClosed) {
    a.rule = InsideRule::kIntegerWinding;
    a.reason = InsideReason::kOverlappingShells;
  }
  return sampler;
}

SampleFailure sampleUniform(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<UniformPoint>& points,
                            const InsideChoice& choice) {
  if (count == 0) {
    points.clear();
    return {};
  }
  SampleFailure failure;
  const InsideSampler sampler =
      InsideSampler::prepare(mesh, count, threads, choice.option, failure);
  if (choice.analysis) *choice.analysis = sampler.analysis();
  if (failure) {
    points.clear();
    return failure;
  }
  // Every point is written by a block, so a vector that already has the size is not cleared.
  points.resize(count);
  failure = sampler.sample(
      count, seed, threads, [&](std::size_t first, std::span<const UniformPoint> block) {
        std::copy(block.begin(), block.end(), points.begin() + static_cast<std::ptrdiff_t>(first));
      });
  if (failure) points.clear();
  return failure;
}

}  // namespace sampling
