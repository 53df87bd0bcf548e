#pragma once
// How far the graph's evaluation has got, for a caller on another thread (the program's
// progress line) to show while it waits on a pull.
//
// The graph names every compute it runs by its plug ("RayFiller1.outSamples") for as long as
// the compute lasts; a compute nested in another (an output read through the data block) is
// shown until it ends, then the outer one again. A compute that knows how much work it has may
// say so (setProgressTotal) and add what it has done (advanceProgress), from any of its
// threads; one that says nothing is shown by its name alone. Reporting never changes what a
// compute does, and costs one uncontended lock per call: call it per block of work, never per
// point.

#include <chrono>
#include <cstdint>
#include <string>

namespace host {

struct ProgressSnapshot {
  std::string task;         // the plug being computed; empty when no compute runs
  std::uint64_t done = 0;   // work done of total, as the compute reports it
  std::uint64_t total = 0;  // 0: the compute gave no total
  std::chrono::steady_clock::time_point since;  // when the compute began
};

// What runs now. Thread-safe.
ProgressSnapshot progressSnapshot();

// The compute that ended last, as it stood when it ended (an empty task before any has
// ended): for a caller that reports a compute's figures once its pull is done. Thread-safe.
ProgressSnapshot lastEndedProgress();

// For the running compute (no effect when none runs). Thread-safe.
void setProgressTotal(std::uint64_t total);
void advanceProgress(std::uint64_t done);

// The graph's bracket around one compute: names it on construction, restores what ran before
// on destruction.
class ComputeProgress {
public:
  explicit ComputeProgress(std::string task);
  ~ComputeProgress();
  ComputeProgress(const ComputeProgress&) = delete;
  ComputeProgress& operator=(const ComputeProgress&) = delete;
};

}  // namespace host
