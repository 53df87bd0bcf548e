#pragma once
// The imported mesh on the host's side: as mesh data for the graph, and the chord-parity test
// of whether its surface encloses a volume.

#include "MeshImport.h"
#include "Topology.h"

#include <maya/MFnMesh.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <cstdint>

namespace meshfill {

// A new mesh data object holding the triangles of `mesh`, for a mesh node's "inMesh".
MObject makeMeshData(const ImportedMesh& mesh, MStatus* status = nullptr);

struct ChordParity {
  int chords = 0;
  int odd = 0;  // chords that cross the surface an odd number of times
  double share() const { return chords ? static_cast<double>(odd) / chords : 0.0; }
};

// Casts `chords` random chords between opposite faces of `bounds` grown by one unit on every
// side, both ends outside the mesh, and counts those with an odd number of crossings: none for
// a closed surface, and about the share of the box's chords that pass through a hole
// otherwise. Draws from its own generator seeded with `seed`, not the process's C runtime one,
// so it changes no sampling sequence. `stop`, when given, is polled before every chord; once
// it returns true no more are cast (the counts are then those cast so far).
// Precondition: `mesh` is attached to a mesh.
ChordParity measureChordParity(MFnMesh& mesh, const Bounds& bounds, bool (*stop)() = nullptr,
                               int chords = 2000, std::uint32_t seed = 20110301u);

}  // namespace meshfill
