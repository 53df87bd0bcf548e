/*
 * Turns an imported triangle list into host mesh data, and probes a host mesh with random chords
 * whose crossing counts show whether its surface is closed. The two functions share no state. The
 * first hands back a null object when a step fails, with the reason in `status`, while the second
 * returns only its tallies.
 */
#include "HostMesh.h"

#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <random>

namespace meshfill {

MObject makeMeshData(const ImportedMesh& mesh, MStatus* status) {
  MFnMeshData dataFn;
  MStatus made;
  MObject data = dataFn.create(&made);
  if (!made) {
    setStatus(status, made);
    return MObject();
  }

  MPointArray vertices;
  vertices.items().assign(mesh.vertices.begin(), mesh.vertices.end());
  // Each triangle is one polygon of three corners, its indices laid end to end in `connects`: two
  // triangles give counts {3, 3} and six indices.
  MIntArray counts(static_cast<unsigned int>(mesh.triangles.size()), 3);
  MIntArray connects;
  connects.items().reserve(3 * mesh.triangles.size());
  for (const auto& t : mesh.triangles)
    connects.items().insert(connects.items().end(), t.begin(), t.end());

  MFnMesh meshFn;
  MStatus created;
  // Passing `data` as the parent puts the geometry in that data object instead of adding a mesh
  // node to the scene.
  meshFn.create(static_cast<int>(vertices.length()), static_cast<int>(counts.length()), vertices,
                counts, connects, data, &created);
  setStatus(status, created);
  return created ? data : MObject();
}

ChordParity measureChordParity(MFnMesh& mesh, const Bounds& bounds, bool (*stop)(),
                               int chords, std::uint32_t seed) {
  ChordParity parity;
  // An empty box casts nothing, so share() is 0, as for a closed surface; `chords` tells the two
  // apart.
  if (bounds.empty) return parity;
  // The margin also gives a flat mesh's box depth: one lying at z = 0 gets -1 to 1, so no chord
  // has zero length.
  const float low[3] = {static_cast<float>(bounds.min.x - 1.0),
                        static_cast<float>(bounds.min.y - 1.0),
                        static_cast<float>(bounds.min.z - 1.0)};
  const float high[3] = {static_cast<float>(bounds.max.x + 1.0),
                         static_cast<float>(bounds.max.y + 1.0),
                         static_cast<float>(bounds.max.z + 1.0)};

  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> pickAxis(0, 2);
  MMeshIsectAccelParams accel = MFnMesh::autoUniformGridParams();
  MFloatPointArray hits;
  for (int i = 0; i < chords && !(stop != nullptr && stop()); ++i) {
    // From the box's face at the minimum of one axis to the face at its maximum, each end
    // spread uniformly over its face.
    const int axis = pickAxis(generator);
    float start[3], end[3];
    for (int k = 0; k < 3; ++k) {
      if (k == axis) {
        start[k] = low[k];
        end[k] = high[k];
      } else {
        start[k] = low[k] + unit(generator) * (high[k] - low[k]);
        end[k] = low[k] + unit(generator) * (high[k] - low[k]);
      }
    }
    const MFloatPoint source(start[0], start[1], start[2]);
    const MFloatVector direction(end[0] - start[0], end[1] - start[1], end[2] - start[2]);
    // The direction is the full chord, not normalised, so a parameter limit of 1 ends the search
    // at its far end.
    mesh.allIntersections(source, direction, nullptr, nullptr, false, MSpace::kWorld, 1.0f,
                          false, &accel, false, hits, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
    ++parity.chords;
    if (hits.length() % 2 != 0) ++parity.odd;
  }
  // The grid was cached on the mesh for reuse between chords and would otherwise outlast this
  // call.
  mesh.freeCachedIntersectionAccelerator();
  return parity;
}

}  // namespace meshfill
