#pragma once
// The attributes the filler nodes declare alike. Each returns the new attribute, with the
// creation's status in `status`; the flags are set only when the creation succeeded. And what
// their computes do alike when the host asks them to stop and when they show their progress.

#include <maya/MObject.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>

#include <cstddef>

namespace sampling {

// "sampleCount" / "sc": one 32-bit integer, default 100, minimum `minimum`; writable,
// storable.
MObject createSampleCountAttribute(MStatus& status, double minimum = 1.0);
// A mesh input, "inputMesh" / "in" unless named otherwise, no default; writable, not storable,
// hidden.
MObject createInputMeshAttribute(MStatus& status, const char* longName = "inputMesh",
                                 const char* shortName = "in");
// A point-array output defaulting to a new, empty point array; not writable, not storable,
// not cached.
MObject createPointArrayOutput(const char* longName, const char* shortName, MStatus& status);

// The end of a compute stopped on the host's request (host/Interrupt.h): empties `output`,
// freeing what was made so far, and gives the interrupted status; the caller returns it
// without marking the plug clean, so the next evaluation computes it again.
MStatus dropOnInterrupt(MPointArray& output);

// The host's progress (host/Progress.h) of a compute that makes `asked` points on one thread:
// construction gives the host the total, and each report of the points made so far adds what
// is new since the last one, held to `asked` (the ray sampler's last chord may carry it past).
// Preconditions: made and used within the compute; reports never go down.
class MadeProgress {
public:
  explicit MadeProgress(std::size_t asked);
  void report(std::size_t made);

private:
  std::size_t asked_;
  std::size_t reported_ = 0;
};

}  // namespace sampling
