/*
 * Copies an imported mesh into flat arrays, has the sampling code analyze its shells, and words
 * the warnings about open meshes and overlapping shells. The caller runs one of the two analyses,
 * or neither, and hands the result to the warning functions, which read only their arguments and
 * give no text when there is nothing to say.
 */
#include "run/InsideCheck.h"

#include <climits>
#include <vector>

namespace meshfill {
namespace {

// The most points a run takes: the grid the node builds for it is the finest it builds.
constexpr std::size_t kManyPoints = INT_MAX;

std::string edges(const TopologyReport& topology) {
  return std::to_string(topology.openEdges) + " open edges, " +
         std::to_string(topology.nonManifoldEdges) + " non-manifold edges";
}

// The mesh as the sampler reads it.
struct PlainMesh {
  std::vector<double> positions;
  std::vector<int> triangles;
  sampling::TriangleMeshView view() const { return {positions, triangles}; }
};

// Three entries per vertex and per triangle, in the mesh's order: triangle t has its corners at 3t
// to 3t + 2.
PlainMesh plain(const ImportedMesh& mesh) {
  PlainMesh out;
  std::vector<double>& positions = out.positions;
  positions.reserve(3 * mesh.vertices.size());
  for (const MPoint& p : mesh.vertices) positions.insert(positions.end(), {p.x, p.y, p.z});
  std::vector<int>& triangles = out.triangles;
  triangles.reserve(3 * mesh.triangles.size());
  for (const auto& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  return out;
}

}  // namespace

sampling::MeshAnalysis analyzeShells(const ImportedMesh& mesh, int threads) {
  // The temporary arrays live to the end of this full expression, so they last through the
  // analysis that reads the view.
  return sampling::analyzeMesh(plain(mesh).view(), threads);
}

sampling::MeshAnalysis analyzeInside(const ImportedMesh& mesh, int threads) {
  const PlainMesh arrays = plain(mesh);
  const sampling::TriangleMeshView view = arrays.view();
  sampling::MeshAnalysis analysis = sampling::analyzeMesh(view, threads);
  // An open mesh gets the shells' analysis alone, and no sampler is prepared for it.
  if (!analysis.closed) return analysis;
  // Only the closed mesh's grid adds to the analysis: the overlaps it sees.
  sampling::SampleFailure failure;
  const sampling::InsideSampler sampler = sampling::InsideSampler::prepare(
      view, kManyPoints, threads, sampling::InsideOption::kAuto, failure);
  // A sampler that cannot be prepared does not fail the check: the shells' analysis is returned
  // without what the grid would have added.
  if (failure) return analysis;
  return sampler.analysis();
}

// Picks the text by what the fill does with an open mesh. The order of the tests matters: methods
// other than uniform and occupancy return first, whatever `inside` is, then the parity option, and
// only then does the analysis count. `analysis` may be null, in which case the topology's edge
// counts are used.
std::optional<std::string> openMeshWarning(const std::string& meshName,
                                           const TopologyReport& topology, Method method,
                                           sampling::InsideOption inside,
                                           const sampling::MeshAnalysis* analysis) {
  if (topology.closed()) return std::nullopt;
  const std::string open = "'" + meshName + "' is not closed (" + edges(topology) + ")";
  if (method != Method::kUniform && method != Method::kOccupancy) {
    return open + "; " + methodName(method) +
           " fills by the parity of crossings, so points may fall outside it or be missing; "
           "uniform fills such a mesh by its winding number";
  }
  if (inside == sampling::InsideOption::kParity)
    return open + "; filled by the parity of crossings (--inside parity), points may fall "
                  "outside it or be missing";
  // Closed once its repeated faces are dropped: the node says what it did.
  if (analysis && analysis->closed) return std::nullopt;
  // With 2 repeated faces, 3 open edges and no non-manifold ones in the analysis, the text reads
  // "3 open edges, 0 non-manifold edges once 2 repeated faces are dropped".
  std::string edgesFilled = open;
  if (analysis && analysis->duplicateTriangles > 0) {
    // The edges the fill sees: those of the faces kept.
    edgesFilled = "'" + meshName + "' is not closed (" + std::to_string(analysis->openEdges) +
                  " open edges, " + std::to_string(analysis->nonManifoldEdges) +
                  " non-manifold edges once " + std::to_string(analysis->duplicateTriangles) +
                  " repeated faces are dropped)";
  }
  const char* how = method == Method::kOccupancy ? "; occupancy labels its points"
                                                 : "; uniform fills it";
  return edgesFilled + how + " by its generalized winding number (inside above 1/2), closing "
                             "over its holes";
}

std::optional<std::string> overlapWarning(const std::string& meshName, Method method,
                                          const sampling::MeshAnalysis& analysis) {
  // A point inside two overlapping closed shells has an even number of crossings, so parity takes
  // it as outside.
  if (method == Method::kUniform || !analysis.overlapping) return std::nullopt;
  return "'" + meshName + "' has closed shells that overlap (cell centres inside " +
         std::to_string(analysis.highestWinding) + " of them); " + methodName(method) +
         " fills by the parity of crossings, which leaves the overlaps empty; uniform fills "
         "their union";
}

}  // namespace meshfill
