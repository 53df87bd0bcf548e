/*
 * Decides, before a fill starts, whether an imported mesh may be used and how many points it gets.
 * One check turns edge counts and triangle intersections into a refusal, the other turns a density
 * into a count. Both report through the returned status, and their messages promise that nothing
 * was written, so they must run before any output is made.
 */
#include "run/MeshChecks.h"

#include "MeshSoundness.h"
#include "run/Text.h"

#include <climits>
#include <cmath>

namespace meshfill {

MStatus checkStrict(const std::string& meshName, const ImportedMesh& mesh,
                    const TopologyReport& topology) {
  std::string why;
  if (topology.openEdges > 0) why = std::to_string(topology.openEdges) + " open edges";
  if (topology.nonManifoldEdges > 0) {
    why += (why.empty() ? "" : ", ") + std::to_string(topology.nonManifoldEdges) +
           " non-manifold edges";
  }
  // Triangle pairs are examined only when the edges passed, so a mesh refused for its edges says
  // nothing about intersections.
  if (why.empty()) {
    const SoundnessReport soundness = analyzeSoundness(mesh.vertices, mesh.triangles);
    if (soundness.intersectingPairs > 0) {
      why = std::string(soundness.intersectionsCapped ? "at least " : "") +
            std::to_string(soundness.intersectingPairs) +
            " pairs of triangles cut through each other";
      if (soundness.pairsAcrossShells > 0) {
        why += " (" + std::to_string(soundness.pairsAcrossShells) +
               " of them where shells overlap)";
      }
    }
  }
  if (why.empty()) return MStatus::kSuccess;
  return MStatus(MStatus::kFailure, "'" + meshName + "' is refused by --strict: " + why +
                                        "; nothing written");
}

MStatus countForDensity(const std::string& meshName, const ImportedMesh& mesh, double density,
                        int& count) {
  const double volume = signedVolume(mesh.vertices, mesh.triangles);
  // Negated so that a NaN volume is refused along with zero and negative ones.
  if (!(volume > 0.0)) {
    return MStatus(MStatus::kInvalidParameter,
                   "--density needs a mesh that encloses a volume; '" + meshName +
                       "' has a signed volume of " + number(volume) +
                       (volume < 0.0 ? " (inside out?)" : "") + "; nothing written");
  }
  const double points = std::round(density * volume);
  // Tested as a double, before the cast, since converting an out-of-range double to int is
  // undefined. Density 2 over volume 0.2 rounds to 0 and is refused; over 0.25 it rounds up to 1.
  if (!(points >= 1.0) || points > static_cast<double>(INT_MAX)) {
    return MStatus(MStatus::kInvalidParameter,
                   "--density " + number(density) + " over a volume of " + number(volume) +
                       " gives " + number(points) +
                       " points; COUNT must be from 1 to 2147483647; nothing written");
  }
  count = static_cast<int>(points);
  return MStatus::kSuccess;
}

}  // namespace meshfill
