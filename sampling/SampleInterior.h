#pragma once
// Ray-cast interior sampling (chord sampling). Random chords join random points on opposite
// faces of the mesh's bounding box grown by one unit; every crossing of a chord with the
// surface is collected, and points are scattered uniformly along the stretches between
// crossings 0 and 1, 2 and 3, ..., which for a closed mesh are the parts of the chord inside
// it. Ray work is single precision; bounds and output points are double.

#include <host/Crt.h>
#include <maya/MBoundingBox.h>
#include <maya/MFloatPoint.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVector.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace sampling {

// Consecutive chords that add no point after which the sampler gives up. A closed mesh 0.1
// units across sits in a grown box about 21 times wider, where roughly one chord in a hundred
// crosses it (one in a few thousand for thin shapes); a run of a million empty chords then
// practically never happens, while a mesh no chord can cross (no faces, a flat sheet) stops
// after about a second of casting.
inline constexpr int kMaxEmptyChords = 1'000'000;

// Chords cast between two polls of the caller's stop request: a fraction of a millisecond of
// work, and a poll costs nothing beside them.
inline constexpr unsigned int kChordsPerStopPoll = 256;

// Empties `samples`, then appends random points inside the closed mesh `mesh` until it holds
// at least `sampleCount` of them (the last chord may carry it past that number). Draws come
// from the host's `random` (the face of each chord) and the 15-bit crt::rand (every uniform
// value), continuing whatever sequence the process is in; nothing is seeded here.
// sampleCount <= 0 draws nothing and leaves `samples` empty. When `maxEmptyChords` chords in a
// row add nothing, the sampler stops with what it has and says so in one line on stderr.
// `stopRequested`, when given, is asked every kChordsPerStopPoll chords; once it answers true
// the sampler stops where it is and returns false (the points so far stay in `samples`, for
// the caller to drop). Polling draws nothing: a run that is not stopped is the same with it.
// Returns true otherwise.
// `reportMade`, when given, is told the points made so far at each of those polls (before the
// stop request is asked), for a caller that shows progress; it is not told the final count,
// which is `samples.length()` on return.
// `mesh` may be attached to no mesh (it then reports no vertices and no hits).
bool sampleInterior(MFnMesh& mesh, int sampleCount, MPointArray& samples,
                    int maxEmptyChords = kMaxEmptyChords,
                    const std::function<bool()>& stopRequested = {},
                    const std::function<void(std::size_t made)>& reportMade = {});

// Float to 32-bit integer, truncating toward zero as a cast does, but saturating at the ends
// of the range (and giving 0 for NaN) where a plain cast would be undefined.
int truncateToInt(float value);

// What the chords are cast in and how densely stretches are filled, from the vertex positions
// and the count asked for.
struct ChordSetup {
  float width = 0.0f, height = 0.0f, depth = 0.0f;  // of the grown box
  MFloatPoint corner;                               // its minimum corner
  float volume = 0.0f;
  float density = 0.0f;  // points per unit of stretch length
  int cap = 0;           // the most points one stretch receives
};

inline constexpr double kBoxMargin = 1.0;
inline constexpr float kDensityFloor = 0.0001f;
inline constexpr float kCubeRootExponent = 0.33333334f;  // nearest float to 1/3
inline constexpr float kDrawDivisor = 32767.0f;
inline constexpr float kMaxRayParam = 1.0f;
inline constexpr float kIntersectTolerance = 1e-6f;

ChordSetup chordSetup(const MPointArray& vertices, int sampleCount);

// A uniform value in [0, 1], both ends included.
inline float uniformDraw() { return static_cast<float>(crt::rand()) / kDrawDivisor; }

// The routine on any mesh type with MFnMesh's getPoints, allIntersections,
// autoUniformGridParams and freeCachedIntersectionAccelerator (tests pass a scripted mesh).
template <typename Mesh>
bool sampleInteriorOn(Mesh& mesh, int sampleCount, MPointArray& samples, int maxEmptyChords,
                      const std::function<bool()>& stopRequested = {},
                      const std::function<void(std::size_t made)>& reportMade = {}) {
  samples.clear();

  MPointArray vertices;
  mesh.getPoints(vertices, MSpace::kWorld);
  const ChordSetup setup = chordSetup(vertices, sampleCount);
  const float W = setup.width, H = setup.height, D = setup.depth;
  MMeshIsectAccelParams accel = Mesh::autoUniformGridParams();

  // The chord of the previous iteration; a face draw outside 0..5 (only a negative `random`
  // gives one) casts it again. Before the first chord it has zero length at the origin.
  MFloatPoint start(0.0f, 0.0f, 0.0f, 1.0f);
  MFloatPoint end(0.0f, 0.0f, 0.0f, 1.0f);
  // One hit array, emptied by every cast, so that chords don't allocate.
  MFloatPointArray hits;
  int emptyChords = 0;
  bool stopped = false;
  unsigned int untilPoll = kChordsPerStopPoll;

  while (static_cast<int>(samples.length()) < sampleCount) {
    if (--untilPoll == 0) {
      untilPoll = kChordsPerStopPoll;
      if (reportMade) reportMade(samples.length());
      if (stopRequested && stopRequested()) {
        stopped = true;
        break;
      }
    }
    const long face = random() % 6;  // truncating division: the sign of the draw
    if (face >= 0) {
      // Draws in the order u1, u2 (start), u3, u4 (end); the first draw of each point scales
      // the later of its two free axes.
      const float u1 = uniformDraw();
      const float u2 = uniformDraw();
      const float u3 = uniformDraw();
      const float u4 = uniformDraw();
      MFloatVector from, to;
      switch (face) {
        case 0: from = {0.0f, u2 * H, u1 * D}; to = {W, u4 * H, u3 * D}; break;
        case 1: from = {W, u2 * H, u1 * D}; to = {0.0f, u4 * H, u3 * D}; break;
        case 2: from = {u2 * W, 0.0f, u1 * D}; to = {u4 * W, H, u3 * D}; break;
        case 3: from = {u2 * W, H, u1 * D}; to = {u4 * W, 0.0f, u3 * D}; break;
        case 4: from = {u2 * W, u1 * H, 0.0f}; to = {u4 * W, u3 * H, D}; break;
        default: from = {u2 * W, u1 * H, D}; to = {u4 * W, u3 * H, 0.0f}; break;
      }
      start = setup.corner + from;
      end = setup.corner + to;
    }

    const MFloatVector direction = end - start;
    mesh.allIntersections(start, direction, nullptr, nullptr, false, MSpace::kWorld,
                          kMaxRayParam, false, &accel, true, hits, nullptr, nullptr, nullptr,
                          nullptr, nullptr, kIntersectTolerance, nullptr);

    const unsigned int before = samples.length();
    const unsigned int n = hits.length();
    for (unsigned int i = 0; i + 1 < n; i += 2) {  // a last, odd hit is not used
      const MFloatPoint p = hits[i];
      const MFloatPoint q = hits[i + 1];
      int k = truncateToInt(ceilf(p.distanceTo(q) * setup.density));
      if (k >= setup.cap) k = setup.cap;
      const MFloatVector v = q - p;
      for (int j = 0; j < k; ++j) samples.append(MPoint(p + v * uniformDraw()));
    }

    if (samples.length() != before) {
      emptyChords = 0;
    } else if (++emptyChords >= maxEmptyChords) {
      std::cerr << "sampleInterior: " << maxEmptyChords
                << " chords in a row found no inside stretch; made " << samples.length()
                << " of " << sampleCount << " points asked" << std::endl;
      break;
    }
  }

  mesh.freeCachedIntersectionAccelerator();
  return !stopped;
}

}  // namespace sampling
