// Ray-cast interior sampling on the host's meshes; the method is described in the header.

#include "sampling/SampleInterior.h"

#include <limits>

namespace sampling {

int truncateToInt(float value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^31 because the largest int, 2147483647, has no exact float; the next float
  // below 2^31 is 2147483520, which casts without overflow.
  if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

ChordSetup chordSetup(const MPointArray& vertices, int sampleCount) {
  MBoundingBox box;
  box.clear();
  for (unsigned int i = 0; i < vertices.length(); ++i) box.expand(vertices[i]);

  const MPoint lo = box.min();
  const MPoint hi = box.max();
  // Chords start and end on the faces of this box, so the margin keeps their ends clear of the
  // surface and the first hit on a closed mesh is an entry. It also gives a flat mesh a nonzero
  // volume to divide by.
  box = MBoundingBox(MPoint(lo.x - kBoxMargin, lo.y - kBoxMargin, lo.z - kBoxMargin),
                     MPoint(hi.x + kBoxMargin, hi.y + kBoxMargin, hi.z + kBoxMargin));

  ChordSetup setup;
  setup.width = static_cast<float>(box.width());
  setup.height = static_cast<float>(box.height());
  setup.depth = static_cast<float>(box.depth());
  const MPoint corner = box.min();
  setup.corner = MFloatPoint(static_cast<float>(corner.x), static_cast<float>(corner.y),
                             static_cast<float>(corner.z), 1.0f);

  setup.volume = static_cast<float>(box.depth() * (box.height() * box.width()));
  setup.density = static_cast<float>(sampleCount) / setup.volume;
  if (!(setup.density > kDensityFloor)) setup.density = kDensityFloor;  // also replaces NaN

  // The cap is half the whole-number cube root of the volume. For volume 100 and 100 points,
  // density is 1, side is 4 and cap is 2, so a stretch of length 3 gets 2 points, not 3.
  int side = truncateToInt(powf(setup.volume, kCubeRootExponent));
  if (side <= 1) side = 1;
  setup.cap = side >> 1;
  return setup;
}

bool sampleInterior(MFnMesh& mesh, int sampleCount, MPointArray& samples, int maxEmptyChords,
                    const std::function<bool()>& stopRequested,
                    const std::function<void(std::size_t made)>& reportMade) {
  return sampleInteriorOn(mesh, sampleCount, samples, maxEmptyChords, stopRequested,
                          reportMade);
}

}  // namespace sampling
