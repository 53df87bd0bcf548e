#pragma once
// Which inside a mesh has, and the triangles that give it: the analysis that picks the rule the
// uniform sampler fills a mesh by, and the sampler that runs under that rule.
//
// A mesh as users have it may repeat triangles (a "double-sided" export has each face twice,
// once reversed), wind some of its shells inconsistently, or have closed shells that overlap;
// parity leaves overlaps empty, and a winding number counts misoriented faces against the
// solid. The analysis works over the mesh's edges:
// - vertices at one position are one vertex (a mesh whose faces each have corners of their
//   own is read as joined);
// - triangles with the same three vertices are one face (the first of them is kept), except
//   where two closed shells touch: a face present both ways round there, between two shells
//   that each bound a side of it, is dropped with its copies, and the shells join around it;
// - an edge used by one face is open, by two manifold, by more non-manifold;
// - shells are the pieces connected across manifold edges; each is wound consistently across
//   them by a walk from its first face (a shell that cannot be, such as a Moebius band, is
//   treated as open);
// - a shell is closed when every edge it uses is used as often in one direction as in the
//   other, by its faces as wound.
// Closed shells that were consistent keep their winding, unless the mesh as a whole is wound
// inside out (then all are turned: their volume is negative, or beside reoriented shells more
// of their volume is wound against their nesting than with it). A closed shell that needed
// turning faces, or kept faces that had reversed copies, gets the winding its nesting calls
// for: outwards when an even number of other closed shells contain it, inwards when odd, so
// that a cavity stays a cavity. A shell contains another when its box holds the other's box
// and its inside holds the other's extreme vertices along the axes, each decided exactly by
// the parity of the crossings of a vertical line. Open shells are wound consistently and turned so that the volume they enclose
// about the mesh's box centre is positive, which the generalized winding number expects.
//
// The rule (InsideOption::kAuto):
// - closed, consistent, no repeated faces: the parity of crossings over the triangles as
//   given (the sampler switches to winding numbers when its grid finds a cell centre whose
//   winding is above 1: overlapping shells);
// - closed with shells reoriented or reversed copies dropped: the integer winding number of
//   the oriented triangles, inside at 1 or more;
// - not closed: the generalized winding number of the oriented triangles, inside above 1/2
//   (WindingGrid, WindingSampler.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sampling/UniformSampler.h"
#include "sampling/WindingSampler.h"

namespace sampling {

enum class InsideOption : std::uint8_t {
  kAuto,     // the rule the analysis picks
  kParity,   // the parity of crossings over the triangles as given, unanalysed
  kWinding,  // winding numbers over the oriented triangles (closed: integer; open: as open)
};

enum class InsideRule : std::uint8_t {
  kParity,              // an odd number of crossings of a line
  kIntegerWinding,      // the signed count of crossings, inside at 1 or more
  kGeneralizedWinding,  // the generalized winding number, inside above 1/2
};

// Why a mesh gets its rule.
enum class InsideReason : std::uint8_t {
  kAsked,               // the option named the rule
  kClosed,              // closed and wound consistently
  kOverlappingShells,   // closed, with shells that overlap (windings above 1)
  kMisorientedShells,   // closed, with shells wound inconsistently, reoriented
  kReversedDuplicates,  // closed, with faces present twice in opposite windings, kept once
  kOpen,                // not closed: open or non-manifold edges, or a shell without sides
};

// The sampler of meshes that are not closed, and its rule: the generalized winding number of
// the oriented triangles, inside above 1/2.
using OpenMeshSampler = WindingGrid;
inline constexpr InsideRule kOpenMeshRule = InsideRule::kGeneralizedWinding;

struct MeshAnalysis {
  InsideRule rule = InsideRule::kParity;
  InsideReason reason = InsideReason::kAsked;
  // Over the triangles as given.
  std::size_t triangles = 0;
  // Vertices at the position of a lower-numbered one, joined to it (counted only when the
  // mesh is not closed and consistent as given).
  std::size_t weldedVertices = 0;
  std::size_t degenerateTriangles = 0;  // a vertex named twice (once welded): left out
  std::size_t duplicateTriangles = 0;   // the same three vertices as an earlier one, dropped
  std::size_t reversedDuplicates = 0;   // of those, wound the other way round
  // Faces present both ways round between closed shells that touch there, dropped with every
  // copy (the shells join around them); not counted above.
  std::size_t touchingFaces = 0;
  // After the duplicates are dropped.
  std::size_t openEdges = 0, nonManifoldEdges = 0;
  // Counted when the mesh is not closed, consistent and free of repeats (the fast path
  // counts no shells): shells, the closed ones, and the closed ones reoriented.
  std::size_t shells = 0, closedShells = 0, reorientedShells = 0;
  std::size_t turnedTriangles = 0;  // faces whose winding the oriented list reverses
  bool closed = false;              // every shell closed and orientable
  bool insideOut = false;           // consistent closed shells wound inside out, turned
  bool overlapping = false;         // set by the sampler: its grid saw windings above 1
  int highestWinding = 0;           // set by the sampler: the highest at a cell centre
  // The triangles to sample: when `asGiven`, the mesh's own (counted negated when
  // `orientation` is -1), else `oriented`.
  bool asGiven = true;
  int orientation = 1;
  std::vector<int> oriented;
  // Set when the analysis did not run to its end, and nothing above but `triangles` holds:
  // stopped on request, or failed (a mesh it cannot number: why, with the numbers).
  bool stopped = false;
  std::string failure;
};

// The most triangles, and vertices, the analysis numbers (a face in 31 bits beside its
// direction): a larger mesh gets a failure, not an analysis.
inline constexpr std::size_t kMaxAnalysedTriangles = (std::size_t{1} << 31) - 1;

struct AnalysisOptions {
  int threads = 0;  // 0: as many as the process allows
  // When given, asked between the analysis's passes and within its long ones, from its worker
  // threads; once it answers true the analysis ends, with `stopped` set.
  std::function<bool()> stopRequested;
};

// Analyses `mesh` on up to `threads` threads (0: as many as the process allows) and picks the
// rule of kAuto; a mesh of more than kMaxAnalysedTriangles triangles or vertices gets
// `failure` instead. Precondition: `mesh` as TriangleMeshView says.
MeshAnalysis analyzeMesh(const TriangleMeshView& mesh, int threads);
// The same, stopping when `options.stopRequested` asks it to.
MeshAnalysis analyzeMesh(const TriangleMeshView& mesh, const AnalysisOptions& options);

// One line for a report: the rule and why, with the counts ("closed shells that overlap:
// filled by the integer winding number (inside at 1 or more)").
std::string describeInside(const MeshAnalysis& analysis);

// The warning a fill under this analysis deserves, or empty: repairs made (duplicates
// dropped, shells reoriented) and overlaps found. An open mesh's warning is left to whoever
// reports the mesh's edges.
std::string insideWarning(const MeshAnalysis& analysis);

// "auto", "parity", "winding" to an option; false for anything else.
bool parseInsideOption(std::string_view text, InsideOption& option);
const char* insideOptionName(InsideOption option);

// The uniform sampler under an inside rule: the analysis, the triangles it picked, and the
// grid over them. Holds views of the mesh's vertices: the mesh must outlive it. Movable, not
// copyable (the grid views the oriented triangles it holds).
class InsideSampler {
public:
  // Analyses the mesh (unless `option` is kParity) and builds the sampler of its rule for
  // `count` points on up to `threads` threads. Fails as InteriorGrid::buildFor does.
  static InsideSampler prepare(const TriangleMeshView& mesh, std::size_t count, int threads,
                               InsideOption option, SampleFailure& failure);
  // The same, with the analysis asking `stopRequested` as AnalysisOptions says; stopped, it
  // fails with "stopped on request", as the sampler does. The analysis's failure (a mesh too
  // large for it) is the sampler's.
  static InsideSampler prepare(const TriangleMeshView& mesh, std::size_t count, int threads,
                               InsideOption option, SampleFailure& failure,
                               const std::function<bool()>& stopRequested);

  InsideSampler(InsideSampler&&) = default;
  InsideSampler& operator=(InsideSampler&&) = default;
  InsideSampler(const InsideSampler&) = delete;
  InsideSampler& operator=(const InsideSampler&) = delete;

  const MeshAnalysis& analysis() const { return analysis_; }
  // The grid of a closed mesh; null when the mesh is filled by the open-mesh sampler.
  const InteriorGrid* closedGrid() const { return std::get_if<0>(&sampler_); }

  // As InteriorGrid's.
  bool inside(const std::array<double, 3>& p) const {
    return std::visit([&](const auto& s) { return s.inside(p); }, sampler_);
  }
  SampleFailure sample(std::size_t count, std::uint64_t seed, int threads,
                       const InteriorGrid::Sink& sink, std::uint64_t* draws = nullptr,
                       const std::function<bool()>& stopRequested = {}) const {
    return std::visit(
        [&](const auto& s) { return s.sample(count, seed, threads, sink, draws, stopRequested); },
        sampler_);
  }

private:
  InsideSampler() = default;
  // The sampler of a mesh that is not closed, over the analysis's triangles (consistent across
  // manifold edges, enclosing a positive volume).
  static OpenMeshSampler buildOpen(const TriangleMeshView& oriented, std::size_t count,
                                   int threads, SampleFailure& failure);

  MeshAnalysis analysis_;
  // The closed mesh's grid (index 0) or the open mesh's sampler (index 1).
  std::variant<InteriorGrid, OpenMeshSampler> sampler_;
};

// The inside rule of a fill, and where to leave the analysis it ran under (when not null).
struct InsideChoice {
  InsideOption option = InsideOption::kAuto;
  MeshAnalysis* analysis = nullptr;
};

// sampleUniform under `choice`: fills `points` as sampleUniform does.
SampleFailure sampleUniform(const TriangleMeshView& mesh, std::size_t count, std::uint64_t seed,
                            int threads, std::vector<UniformPoint>& points,
                            const InsideChoice& choice);

}  // namespace sampling
