/*
 * Measures how evenly sample points fill a closed mesh. The box from bounds and one cell count go
 * to cellVolumes, which sends vertical lines through the mesh and adds their inside lengths up per
 * cell. uniformityPValue then bins the points over the same cells and turns the mismatch into a
 * p-value. Both must get the same box and cell count, because they share the cell index and
 * nothing else ties a volume to its count.
 */
#include "Uniformity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace testmesh {

// Throws std::out_of_range for a mesh without vertices, through at(0). Vertices that no triangle
// uses widen the box too.
Box bounds(const TriMesh& mesh) {
  Box box{mesh.vertices.at(0), mesh.vertices.at(0)};
  for (const MPoint& p : mesh.vertices) {
    box.lo = MPoint(std::min(box.lo.x, p.x), std::min(box.lo.y, p.y), std::min(box.lo.z, p.z));
    box.hi = MPoint(std::max(box.hi.x, p.x), std::max(box.hi.y, p.y), std::max(box.hi.z, p.z));
  }
  return box;
}

std::vector<double> cellVolumes(const TriMesh& mesh, const Box& box, int cells) {
  constexpr int kLines = 24;
  const int lines = cells * kLines;
  const double sx = (box.hi.x - box.lo.x) / lines, sy = (box.hi.y - box.lo.y) / lines;
  // Per cell, not per line: z is integrated along the lines by clipping, so it needs no sampling
  // step.
  const double sz = (box.hi.z - box.lo.z) / cells;
  // Line (i, j) runs through x(i), y(j): off the midpoints by an irrational share, so that no
  // line meets an edge of the test meshes.
  const auto x = [&](int i) { return box.lo.x + (i + 0.5 + 1e-7 * std::sqrt(2.0)) * sx; };
  const auto y = [&](int j) { return box.lo.y + (j + 0.5 + 1e-7 * std::sqrt(3.0)) * sy; };
  std::vector<std::vector<double>> hits(static_cast<std::size_t>(lines) *
                                        static_cast<std::size_t>(lines));
  for (const auto& t : mesh.triangles) {
    const MPoint& a = mesh.vertices[static_cast<std::size_t>(t[0])];
    const MPoint& b = mesh.vertices[static_cast<std::size_t>(t[1])];
    const MPoint& c = mesh.vertices[static_cast<std::size_t>(t[2])];
    // Twice the signed area of the triangle seen along z. A vertical triangle gives 0: it has no
    // single crossing height, and u and v divide by d. The sign cancels in u and v, so the winding
    // does not matter.
    const double d = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (d == 0.0) continue;
    const auto first = [&](double v, double lo, double step) {
      return std::clamp(static_cast<int>(std::floor((v - lo) / step - 0.5)), 0, lines - 1);
    };
    const auto last = [&](double v, double lo, double step) {
      return std::clamp(static_cast<int>(std::ceil((v - lo) / step - 0.5)), 0, lines - 1);
    };
    for (int i = first(std::min({a.x, b.x, c.x}), box.lo.x, sx);
         i <= last(std::max({a.x, b.x, c.x}), box.lo.x, sx); ++i) {
      for (int j = first(std::min({a.y, b.y, c.y}), box.lo.y, sy);
           j <= last(std::max({a.y, b.y, c.y}), box.lo.y, sy); ++j) {
        const double px = x(i), py = y(j);
        // u and v are the weights of b and c at the line. The bounds are inclusive, so a line
        // through a shared edge would count for both triangles and upset the parity; the shifted
        // lines avoid that.
        const double u = ((px - a.x) * (c.y - a.y) - (py - a.y) * (c.x - a.x)) / d;
        const double v = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / d;
        if (u < 0.0 || v < 0.0 || u + v > 1.0) continue;
        hits[static_cast<std::size_t>(i * lines + j)].push_back(a.z + u * (b.z - a.z) +
                                                                v * (c.z - a.z));
      }
    }
  }
  std::vector<double> volumes(static_cast<std::size_t>(cells * cells * cells), 0.0);
  const double area = sx * sy;
  for (int i = 0; i < lines; ++i) {
    for (int j = 0; j < lines; ++j) {
      std::vector<double>& line = hits[static_cast<std::size_t>(i * lines + j)];
      std::sort(line.begin(), line.end());
      // Sorted crossings alternate between entering and leaving: 0.1, 0.4, 0.6, 0.9 means inside
      // from 0.1 to 0.4 and from 0.6 to 0.9.
      for (std::size_t h = 0; h + 1 < line.size(); h += 2) {
        for (int k = 0; k < cells; ++k) {
          const double z0 = box.lo.z + k * sz, z1 = z0 + sz;
          // Clips the stretch to cell k. With cells 0.5 high from 0, a stretch from 0.2 to 0.7
          // adds 0.3 to cell 0 and 0.2 to cell 1; a negative length means no overlap.
          const double length = std::min(z1, line[h + 1]) - std::max(z0, line[h]);
          if (length > 0.0)
            volumes[static_cast<std::size_t>((i / kLines * cells + j / kLines) * cells + k)] +=
                length * area;
        }
      }
    }
  }
  return volumes;
}

namespace {

// The upper tail of the chi-square distribution (Wilson-Hilferty).
double chiSquareTail(double statistic, double dof) {
  // The cube root of statistic / dof is close to normal with mean 1 - 2 / (9 dof) and variance 2 /
  // (9 dof). For statistic = dof = 8, z is 1/6 and the tail about 0.43. Needs dof > 0.
  const double z =
      (std::cbrt(statistic / dof) - (1.0 - 2.0 / (9.0 * dof))) / std::sqrt(2.0 / (9.0 * dof));
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

}  // namespace

double uniformityPValue(const std::vector<std::array<double, 3>>& points,
                        const std::vector<double>& volumes, const Box& box, int cells) {
  std::vector<double> counts(volumes.size(), 0.0);
  const auto index = [&](double v, double lo, double hi) {
    // The clamp puts a point at hi into the last cell, and points beyond the box into the border
    // cells.
    return std::clamp(static_cast<int>((v - lo) / (hi - lo) * cells), 0, cells - 1);
  };
  for (const auto& p : points) {
    counts[static_cast<std::size_t>(
        (index(p[0], box.lo.x, box.hi.x) * cells + index(p[1], box.lo.y, box.hi.y)) * cells +
        index(p[2], box.lo.z, box.hi.z))] += 1.0;
  }
  double total = 0.0;
  for (double v : volumes) total += v;
  double statistic = 0.0, pooledCount = 0.0, pooledExpected = 0.0;
  int bins = 0;
  for (std::size_t c = 0; c < volumes.size(); ++c) {
    // Volumes count as shares of their total, so their unit cancels. Of 1000 points, a cell with
    // 2% of the volume expects 20; finding 26 adds 36 / 20 = 1.8.
    const double expected = volumes[c] / total * static_cast<double>(points.size());
    // Cells expecting fewer than five points are pooled, those whose volume comes out as 0
    // too: the volumes are sums over a lattice of lines, which can miss a sliver of the inside
    // at a cell's corner, so a point there is no proof of a point outside.
    if (expected < 5.0) {
      pooledCount += counts[c];
      pooledExpected += expected;
      continue;
    }
    statistic += (counts[c] - expected) * (counts[c] - expected) / expected;
    ++bins;
  }
  if (pooledExpected > 0.0) {
    statistic += (pooledCount - pooledExpected) * (pooledCount - pooledExpected) / pooledExpected;
    ++bins;
  }
  // One degree of freedom goes because the expected counts are scaled to sum to the number of
  // points. At least two bins are needed.
  return chiSquareTail(statistic, bins - 1);
}

}  // namespace testmesh
