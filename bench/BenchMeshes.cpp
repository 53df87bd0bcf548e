// The benchmarks' meshes, made from the test meshes.

#include "BenchMeshes.h"

namespace bench {

testmesh::TriMesh sphere(const MPoint& centre, double radius, bool million) {
  // At two triangles a grid cell, 708 x 708 comes to 1,002,528 and 224 x 224 to 100,352, a little
  // less where cells shrink to single triangles at the poles.
  return million ? testmesh::sphere(centre, radius, 708, 708)
                 : testmesh::sphere(centre, radius, 224, 224);
}

testmesh::TriMesh torus(const MPoint& centre, double majorRadius, double minorRadius,
                        bool million) {
  // By the same count, 1000 x 500 gives 1,000,000 and 316 x 158 gives 99,856.
  return million ? testmesh::torus(centre, majorRadius, minorRadius, 1000, 500)
                 : testmesh::torus(centre, majorRadius, minorRadius, 316, 158);
}

testmesh::TriMesh voxelSphere(bool million) {
  return sphere(MPoint(0.1, -0.2, 0.3), 1.0, million);
}

testmesh::TriMesh rayTorus() { return torus(MPoint(0, 0, 0), 2.0, 0.75, false); }

}  // namespace bench
