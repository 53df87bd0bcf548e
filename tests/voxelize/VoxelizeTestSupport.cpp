#include "VoxelizeTestSupport.h"

#include "voxelize/DepthProgram.h"
#include "voxelize/Voxelize.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxtest {

void PrintTo(Backend backend, std::ostream* os) {
  switch (backend) {
    case Backend::kGpuFloatLookup: *os << "GpuFloatLookup"; return;
    case Backend::kGpuIntegerLookup: *os << "GpuIntegerLookup"; return;
    case Backend::kCpu: *os << "Cpu"; return;
  }
}

bool runVoxelize(Backend backend, MFnMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels) {
  using voxelization::DepthProgramKind;
  bool result = false;
  switch (backend) {
    case Backend::kGpuFloatLookup:
    case Backend::kGpuIntegerLookup:
      voxelization::overrideDepthProgramKind(backend == Backend::kGpuFloatLookup
                                                 ? DepthProgramKind::kFloatLookup
                                                 : DepthProgramKind::kIntegerLookup);
      result = voxelize(mesh, resX, resY, resZ, voxels);
      voxelization::overrideDepthProgramKind(std::nullopt);
      break;
    case Backend::kCpu:
      host::releaseGLCurrent();
      EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
      result = voxelize(mesh, resX, resY, resZ, voxels);
      host::makeGLCurrent();
      break;
  }
  return result;
}

bool runVoxelize(Backend backend, const testmesh::TriMesh& mesh, int resX, int resY, int resZ,
                 MPointArray& voxels) {
  MFnMesh fn(testmesh::toMeshData(mesh));
  return runVoxelize(backend, fn, resX, resY, resZ, voxels);
}

testmesh::TriMesh roundedToFloat(const testmesh::TriMesh& mesh) {
  testmesh::TriMesh rounded = mesh;
  for (MPoint& p : rounded.vertices) {
    p = MPoint(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
  }
  return rounded;
}

Grid gridFor(const testmesh::TriMesh& mesh, int nx, int ny, int nz) {
  Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  constexpr double inf = std::numeric_limits<double>::infinity();
  g.minX = g.minY = g.minZ = inf;
  g.maxX = g.maxY = g.maxZ = -inf;
  for (const MPoint& p : roundedToFloat(mesh).vertices) {
    g.minX = std::min(g.minX, p.x);
    g.minY = std::min(g.minY, p.y);
    g.minZ = std::min(g.minZ, p.z);
    g.maxX = std::max(g.maxX, p.x);
    g.maxY = std::max(g.maxY, p.y);
    g.maxZ = std::max(g.maxZ, p.z);
  }
  g.vx = static_cast<float>(g.maxX - g.minX) / static_cast<float>(nx);
  g.vy = static_cast<float>(g.maxY - g.minY) / static_cast<float>(ny);
  g.vz = static_cast<float>(g.maxZ - g.minZ) / static_cast<float>(nz);
  return g;
}

std::vector<VoxelKey> voxelKeys(const Grid& grid, const MPointArray& voxels) {
  std::vector<VoxelKey> keys;
  for (unsigned i = 0; i + 1 < voxels.length(); i += 2) {
    const MPoint& lo = voxels[i];
    const MPoint& hi = voxels[i + 1];
    const double zMiddle = (lo.z + hi.z) / 2.0;  // the tested level
    keys.push_back({static_cast<int>(std::lround((lo.x - grid.minX) / static_cast<double>(grid.vx))),
                    static_cast<int>(std::lround((lo.y - grid.minY) / static_cast<double>(grid.vy))),
                    static_cast<int>(std::lround((grid.maxZ - zMiddle) / static_cast<double>(grid.vz))) - 1});
  }
  return keys;
}

bool withinRounding(const testmesh::TriMesh& mesh, const Grid& grid, const VoxelKey& key) {
  const double pixelX = (grid.maxX - grid.minX) / grid.nx;
  const double pixelY = (grid.maxY - grid.minY) / grid.ny;
  // Window coordinates of the centre, in pixels.
  const double cx = key[0] + 0.5, cy = key[1] + 0.5;
  const double level = static_cast<double>(key[2] + 1) / grid.nz;
  const testmesh::TriMesh rounded = roundedToFloat(mesh);
  for (const auto& t : rounded.triangles) {
    double x[3], y[3], d[3];
    for (int c = 0; c < 3; ++c) {
      const MPoint& p = rounded.vertices[static_cast<std::size_t>(t[static_cast<std::size_t>(c)])];
      x[c] = (p.x - grid.minX) / pixelX;
      y[c] = (p.y - grid.minY) / pixelY;
      d[c] = (grid.maxZ - p.z) / (grid.maxZ - grid.minZ);
    }
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (std::abs(area) < 1e-12) continue;
    double w[3];
    double nearestEdge = std::numeric_limits<double>::infinity();
    for (int e = 0; e < 3; ++e) {
      const int a = (e + 1) % 3, b = (e + 2) % 3;
      const double ex = x[b] - x[a], ey = y[b] - y[a];
      const double edge = ex * (cy - y[a]) - ey * (cx - x[a]);
      w[e] = edge / area;
      // Distance from the centre to the edge as a segment.
      const double along = std::clamp(
          ((cx - x[a]) * ex + (cy - y[a]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
      nearestEdge = std::min(nearestEdge, std::hypot(cx - (x[a] + along * ex),
                                                     cy - (y[a] + along * ey)));
    }
    const bool inside = w[0] >= 0 && w[1] >= 0 && w[2] >= 0;
    if (nearestEdge < 0.01) return true;
    if (inside) {
      // Where the surface is steep, the snapping of vertices to the rasteriser's subpixel
      // grid moves the depth at the centre by its slope times that shift.
      const double gradX = ((d[1] - d[0]) * (y[2] - y[0]) - (d[2] - d[0]) * (y[1] - y[0])) / area;
      const double gradY = ((d[2] - d[0]) * (x[1] - x[0]) - (d[1] - d[0]) * (x[2] - x[0])) / area;
      const double tolerance = 1e-3 + 0.01 * (std::abs(gradX) + std::abs(gradY)) * grid.nz;
      const double depth = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
      if (std::abs(depth - level) * grid.nz < tolerance) return true;
    }
  }
  return false;
}

}  // namespace voxtest
