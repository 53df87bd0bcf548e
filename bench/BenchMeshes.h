#pragma once
// The meshes the benchmarks run on, each of about 10^5 or 10^6 triangles.

#include "TestMeshes.h"

#include <maya/MPoint.h>

namespace bench {

// A UV sphere of 2 x 224 x 223 = 99,904 triangles, or with `million` 2 x 708 x 707 =
// 1,001,112.
testmesh::TriMesh sphere(const MPoint& centre, double radius, bool million);
// A torus around the z axis of 2 x 316 x 158 = 99,856 triangles, or with `million`
// 2 x 1000 x 500 = 10^6.
testmesh::TriMesh torus(const MPoint& centre, double majorRadius, double minorRadius,
                        bool million);

// The voxelization benchmarks' sphere: radius 1 around (0.1, -0.2, 0.3), off the origin.
testmesh::TriMesh voxelSphere(bool million);
// The ray-query benchmarks' torus: radii 2 and 0.75 around the origin, ~100k triangles.
testmesh::TriMesh rayTorus();

}  // namespace bench
