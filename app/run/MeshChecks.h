#pragma once
// The checks of an imported mesh before its run: --strict's refusal (the warnings of a mesh
// that is not closed are run/InsideCheck.h's); the count a density asks for.

#include "MeshImport.h"
#include "Topology.h"

#include <maya/MStatus.h>

#include <optional>
#include <string>

namespace meshfill {

// A mesh with open or non-manifold edges, or with triangles that cut through each other, is
// refused (the parity rule fills only a closed, manifold surface that does not cut through
// itself the way its user expects); the message names the mesh and why.
MStatus checkStrict(const std::string& meshName, const ImportedMesh& mesh,
                    const TopologyReport& topology);

// The count `density` asks of `mesh`: the density times the mesh's signed volume, rounded. A
// mesh that encloses no volume, or a count outside 1 to 2147483647, is refused.
MStatus countForDensity(const std::string& meshName, const ImportedMesh& mesh, double density,
                        int& count);

}  // namespace meshfill
