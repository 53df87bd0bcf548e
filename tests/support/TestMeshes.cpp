// Small meshes made in code. Every closed mesh here is wound counter-clockwise seen from
// outside and shares its seam and pole vertices, so it is closed by vertex index too.

#include "TestMeshes.h"

#include <common/Check.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace testmesh {

namespace {

// Corner i of the box: bit 0 picks x, bit 1 y, bit 2 z (0: lo, 1: hi).
//
//        6-------7          z
//       /|      /|          |  y
//      4-------5 |          | /
//      | 2-----|-3          |/
//      |/      |/           +---- x
//      0-------1
std::vector<MPoint> boxCorners(const MPoint& lo, const MPoint& hi) {
  std::vector<MPoint> corners;
  for (int i = 0; i < 8; ++i)
    corners.emplace_back((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
  return corners;
}

// Two triangles per face, outward. The top and bottom faces are split along the diagonal
// over (lo.x, lo.y)-(hi.x, hi.y).
constexpr std::array<int, 3> kBottom[2] = {{0, 2, 3}, {0, 3, 1}};
constexpr std::array<int, 3> kTop[2] = {{4, 5, 7}, {4, 7, 6}};
constexpr std::array<int, 3> kSides[8] = {
    {0, 1, 5}, {0, 5, 4},  // y = lo
    {2, 6, 7}, {2, 7, 3},  // y = hi
    {0, 4, 6}, {0, 6, 2},  // x = lo
    {1, 3, 7}, {1, 7, 5},  // x = hi
};

}  // namespace

TriMesh box(const MPoint& lo, const MPoint& hi) { return openBox(lo, hi, false, false); }

TriMesh blocks(const std::vector<double>& xs, const std::vector<double>& ys,
               const std::vector<double>& zs, const std::function<bool(int, int, int)>& solid) {
  const int n[3] = {static_cast<int>(xs.size()) - 1, static_cast<int>(ys.size()) - 1,
                    static_cast<int>(zs.size()) - 1};
  for (int a = 0; a < 3; ++a) MF_CHECK_GE(n[a], 1);
  const auto at = [&](int i, int j, int k) {
    return i >= 0 && j >= 0 && k >= 0 && i < n[0] && j < n[1] && k < n[2] && solid(i, j, k);
  };
  // The surface is manifold at a lattice vertex exactly when, among the 2 x 2 x 2 cells around
  // it, the solid ones are face-connected and so are the empty ones.
  const auto components = [](const bool (&c)[8], bool of) {
    int seen = 0, count = 0;
    for (int start = 0; start < 8; ++start) {
      if (c[start] != of || (seen >> start & 1)) continue;
      ++count;
      int stack[8], top = 0;
      stack[top++] = start;
      seen |= 1 << start;
      while (top > 0) {
        const int cell = stack[--top];
        for (int bit = 1; bit < 8; bit <<= 1) {
          const int next = cell ^ bit;
          if (c[next] == of && !(seen >> next & 1)) {
            seen |= 1 << next;
            stack[top++] = next;
          }
        }
      }
    }
    return count;
  };
  for (int i = -1; i < n[0]; ++i) {
    for (int j = -1; j < n[1]; ++j) {
      for (int k = -1; k < n[2]; ++k) {
        bool c[8];
        for (int b = 0; b < 8; ++b) c[b] = at(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
        MF_CHECK_LE(components(c, true), 1);  // solid pieces touching at an edge or a corner
        MF_CHECK_LE(components(c, false), 1);
      }
    }
  }

  TriMesh mesh;
  const auto vertex = [&](int i, int j, int k) {
    return (k * (n[1] + 1) + j) * (n[0] + 1) + i;
  };
  for (int k = 0; k <= n[2]; ++k)
    for (int j = 0; j <= n[1]; ++j)
      for (int i = 0; i <= n[0]; ++i) mesh.vertices.emplace_back(xs[static_cast<std::size_t>(i)],
                                                                 ys[static_cast<std::size_t>(j)],
                                                                 zs[static_cast<std::size_t>(k)]);
  // A face between cell c and its neighbour along +axis, wound outwards from the solid one.
  const auto face = [&](int axis, int i, int j, int k, bool outwardPositive) {
    // Its four corners, counter-clockwise seen from +axis.
    int d[3] = {i, j, k};
    d[axis] += 1;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    int q[4];
    for (int c = 0; c < 4; ++c) {
      int p[3] = {d[0], d[1], d[2]};
      p[u] += (c == 1 || c == 2);
      p[v] += (c == 2 || c == 3);
      q[c] = vertex(p[0], p[1], p[2]);
    }
    if (outwardPositive) {
      mesh.triangles.push_back({q[0], q[1], q[2]});
      mesh.triangles.push_back({q[0], q[2], q[3]});
    } else {
      mesh.triangles.push_back({q[0], q[2], q[1]});
      mesh.triangles.push_back({q[0], q[3], q[2]});
    }
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (int i = -1; i < n[0]; ++i) {
      for (int j = -1; j < n[1]; ++j) {
        for (int k = -1; k < n[2]; ++k) {
          int next[3] = {i, j, k};
          next[axis] += 1;
          if (next[0] < 0 || next[1] < 0 || next[2] < 0) continue;
          if (axis != 0 && i < 0) continue;
          if (axis != 1 && j < 0) continue;
          if (axis != 2 && k < 0) continue;
          const bool here = at(i, j, k), there = at(next[0], next[1], next[2]);
          if (here != there) face(axis, i, j, k, here);
        }
      }
    }
  }
  // Drop the lattice vertices no face uses.
  std::vector<int> index(mesh.vertices.size(), -1);
  std::vector<MPoint> used;
  for (auto& t : mesh.triangles) {
    for (int& c : t) {
      int& to = index[static_cast<std::size_t>(c)];
      if (to < 0) {
        to = static_cast<int>(used.size());
        used.push_back(mesh.vertices[static_cast<std::size_t>(c)]);
      }
      c = to;
    }
  }
  mesh.vertices = std::move(used);
  return mesh;
}

TriMesh blocks(const std::vector<double>& xs, const std::vector<double>& ys,
               const std::vector<double>& zs, const std::vector<std::vector<const char*>>& layers) {
  MF_CHECK_EQ(layers.size() + 1, zs.size());
  for (const auto& layer : layers) {
    MF_CHECK_EQ(layer.size() + 1, ys.size());
    for (const char* row : layer) MF_CHECK_EQ(std::strlen(row) + 1, xs.size());
  }
  return blocks(xs, ys, zs, [&](int i, int j, int k) {
    return layers[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)]
                 [static_cast<std::size_t>(i)] == 'X';
  });
}

TriMesh transformed(const TriMesh& mesh, const MPoint& scale, const MPoint& offset) {
  TriMesh out = mesh;
  for (MPoint& p : out.vertices) {
    p = MPoint(p.x * scale.x + offset.x, p.y * scale.y + offset.y, p.z * scale.z + offset.z);
  }
  return out;
}

TriMesh openBox(const MPoint& lo, const MPoint& hi, bool withoutTop, bool withoutBottom) {
  TriMesh mesh;
  mesh.vertices = boxCorners(lo, hi);
  if (!withoutBottom) mesh.triangles.insert(mesh.triangles.end(), kBottom, kBottom + 2);
  if (!withoutTop) mesh.triangles.insert(mesh.triangles.end(), kTop, kTop + 2);
  mesh.triangles.insert(mesh.triangles.end(), kSides, kSides + 8);
  return mesh;
}

TriMesh sphere(const MPoint& centre, double radius, int rings, int segments) {
  MF_CHECK_GE(rings, 2);
  MF_CHECK_GE(segments, 3);
  TriMesh mesh;
  mesh.vertices.emplace_back(centre.x, centre.y, centre.z + radius);  // north pole
  for (int i = 1; i < rings; ++i) {
    const double theta = std::numbers::pi * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double phi = 2.0 * std::numbers::pi * j / segments;
      mesh.vertices.emplace_back(centre.x + radius * std::sin(theta) * std::cos(phi),
                                 centre.y + radius * std::sin(theta) * std::sin(phi),
                                 centre.z + radius * std::cos(theta));
    }
  }
  mesh.vertices.emplace_back(centre.x, centre.y, centre.z - radius);  // south pole
  const int north = 0;
  const int south = static_cast<int>(mesh.vertices.size()) - 1;
  const auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + j % segments; };

  for (int j = 0; j < segments; ++j) mesh.triangles.push_back({north, ring(1, j), ring(1, j + 1)});
  for (int i = 1; i + 1 < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const int a = ring(i, j), b = ring(i, j + 1), c = ring(i + 1, j + 1), d = ring(i + 1, j);
      mesh.triangles.push_back({a, d, c});
      mesh.triangles.push_back({a, c, b});
    }
  }
  for (int j = 0; j < segments; ++j)
    mesh.triangles.push_back({south, ring(rings - 1, j + 1), ring(rings - 1, j)});
  return mesh;
}

TriMesh torus(const MPoint& centre, double majorRadius, double minorRadius, int majorSegments,
              int minorSegments) {
  MF_CHECK_GE(majorSegments, 3);
  MF_CHECK_GE(minorSegments, 3);
  MF_CHECK_LT(minorRadius, majorRadius);
  TriMesh mesh;
  for (int i = 0; i < majorSegments; ++i) {
    const double u = 2.0 * std::numbers::pi * i / majorSegments;
    for (int j = 0; j < minorSegments; ++j) {
      const double v = 2.0 * std::numbers::pi * j / minorSegments;
      const double a = majorRadius + minorRadius * std::cos(v);
      mesh.vertices.emplace_back(centre.x + a * std::cos(u), centre.y + a * std::sin(u),
                                 centre.z + minorRadius * std::sin(v));
    }
  }
  // d(position)/du × d(position)/dv points outwards, so (i, j) → (i + 1, j) → (i + 1, j + 1)
  // is counter-clockwise seen from outside.
  const auto at = [&](int i, int j) {
    return (i % majorSegments) * minorSegments + j % minorSegments;
  };
  for (int i = 0; i < majorSegments; ++i) {
    for (int j = 0; j < minorSegments; ++j) {
      const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      mesh.triangles.push_back({a, b, c});
      mesh.triangles.push_back({a, c, d});
    }
  }
  return mesh;
}

TriMesh sheet(double size, double height) {
  const double h = size / 2.0;
  TriMesh mesh;
  mesh.vertices = {{-h, -h, height}, {h, -h, height}, {h, h, height}, {-h, h, height}};
  mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
  return mesh;
}

double volume(const TriMesh& mesh) {
  // Sum of the signed volumes of the tetrahedra from the origin to each triangle.
  double sixTimes = 0.0;
  for (const auto& t : mesh.triangles) {
    const MVector a(mesh.vertices[static_cast<std::size_t>(t[0])]);
    const MVector b(mesh.vertices[static_cast<std::size_t>(t[1])]);
    const MVector c(mesh.vertices[static_cast<std::size_t>(t[2])]);
    sixTimes += a * (b ^ c);
  }
  return sixTimes / 6.0;
}

MObject toMeshData(const TriMesh& mesh) {
  MFnMeshData dataFn;
  MObject data = dataFn.create();
  MPointArray points;
  for (const MPoint& p : mesh.vertices) points.append(p);
  MIntArray counts;
  MIntArray connects;
  for (const auto& t : mesh.triangles) {
    counts.append(3);
    for (const int v : t) connects.append(v);
  }
  MFnMesh meshFn;
  MStatus status;
  meshFn.create(static_cast<int>(mesh.vertices.size()), static_cast<int>(mesh.triangles.size()),
                points, counts, connects, data, &status);
  // A fixture the host refuses is a bug in the fixture.
  MF_CHECK_EQ(status.errorString(), MString("Success"));
  return data;
}

bool insideByParity(const TriMesh& mesh, const MPoint& p) {
  // A direction with no simple ratio between its components, so the ray meets no edge or
  // vertex of the axis-aligned and regular test meshes in practice.
  const MVector d = MVector(0.3713906763541037, 0.5570860145311556, 0.7427813527082074).normal();
  const MVector origin(p);
  int crossings = 0;
  for (const auto& t : mesh.triangles) {
    // Moller-Trumbore, in double precision.
    const MVector v0(mesh.vertices[static_cast<std::size_t>(t[0])]);
    const MVector e1 = MVector(mesh.vertices[static_cast<std::size_t>(t[1])]) - v0;
    const MVector e2 = MVector(mesh.vertices[static_cast<std::size_t>(t[2])]) - v0;
    const MVector pv = d ^ e2;
    const double det = e1 * pv;
    if (det == 0.0) continue;
    const double inv = 1.0 / det;
    const MVector s = origin - v0;
    const double u = (s * pv) * inv;
    if (u < 0.0 || u > 1.0) continue;
    const MVector q = s ^ e1;
    const double v = (d * q) * inv;
    if (v < 0.0 || u + v > 1.0) continue;
    if ((e2 * q) * inv > 0.0) ++crossings;
  }
  return crossings % 2 == 1;
}

}  // namespace testmesh
