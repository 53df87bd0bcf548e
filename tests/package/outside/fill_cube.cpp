// Fills the unit cube through the installed library and checks what comes back: the asked
// count, every point inside the cube, inside by the grid's exact test and by the winding
// number, and a mean near the centre. Exits non-zero, saying why, on any miss.
#include <sampling/FastWindingNumber.h>
#include <sampling/UniformSampler.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

int fail(const char* what, double value) {
  std::fprintf(stderr, "fill_cube: %s (%g)\n", what, value);
  return 1;
}

}  // namespace

int main() {
  // The unit cube, outward-wound.
  const std::vector<double> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                         0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const std::vector<int> triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                      1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  const sampling::TriangleMeshView mesh{positions, triangles};

  const std::size_t count = 20000;
  std::vector<sampling::UniformPoint> points;
  if (const auto failure = sampling::sampleUniform(mesh, count, 7, 0, points)) {
    std::fprintf(stderr, "fill_cube: %s\n", failure.message.c_str());
    return 1;
  }
  if (points.size() != count) return fail("wrong number of points", double(points.size()));

  sampling::SampleFailure failure;
  const auto grid = sampling::InteriorGrid::build(mesh, 8, 0, failure);
  if (failure) return fail(failure.message.c_str(), 0);
  const auto winding = sampling::FastWindingNumber::build(mesh);
  double mean[3] = {0, 0, 0};
  for (const auto& p : points) {
    const double xyz[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (!(xyz[axis] > 0 && xyz[axis] < 1)) return fail("a point outside the cube", xyz[axis]);
      mean[axis] += xyz[axis] / double(count);
    }
    if (!grid.inside({p.x, p.y, p.z})) return fail("a point the grid calls outside", p.x);
    const double w = winding.at(xyz);
    if (std::abs(w - 1) > 1e-6) return fail("a point of winding number not 1", w);
  }
  for (double m : mean) {
    // The mean of 20,000 uniform coordinates has a standard deviation of 0.002.
    if (std::abs(m - 0.5) > 0.01) return fail("a mean coordinate far from the centre", m);
  }
  std::printf("fill_cube: %zu points inside the cube, mean %.4f %.4f %.4f\n", points.size(),
              mean[0], mean[1], mean[2]);
  return 0;
}
