#pragma once
// Host side: counts of the ray-query structures behind MFnMesh::allIntersections, so that
// callers can check how often a mesh is indexed and that cached structures are released.

#include <maya/MObject.h>

#include <cstddef>

namespace host {

// Structures that exist now (cached on mesh data, or one query's own).
std::size_t liveRayAccelerators();
// Structures built for the queries of one mesh data object since it was made; 0 for a null
// or non-mesh handle.
std::size_t rayAcceleratorBuilds(const MObject& meshData);
// Whether that mesh data object holds a cached structure.
bool hasCachedRayAccelerator(const MObject& meshData);

}  // namespace host
