#pragma once
// Figures as ratios: a benchmark measures its subject and its baseline in the same run,
// interleaved so that a busy machine slows both alike, and reports subject / baseline as a
// counter; after the runs, main prints one line per registered ratio.

#include <string>

namespace bench {

// Which side of its goal a ratio must lie on.
enum class Bound {
  kAtLeast,  // a speed against its baseline's: higher is better
  kAtMost,   // a time or a size against its baseline's: lower is better
};

// Registers the counter `counter` of benchmark `benchmark` to be printed as the ratio `label`
// after the runs. `benchmark` is the function name (or the name given to RegisterBenchmark),
// optionally followed by "/" and the run's arguments as Google Benchmark prints them
// ("BM_Voxelize/mesh1M:1/res:128"), without the min_time and repetition suffixes. `goal`, when
// positive, is the least (kAtLeast) or the greatest (kAtMost) acceptable ratio; the line then
// says whether it was met. Call before main runs the benchmarks (a static initialiser will do:
// the registry is built on first use).
void reportRatio(const std::string& label, const std::string& benchmark,
                 const std::string& counter, double goal = 0.0, Bound bound = Bound::kAtLeast);

}  // namespace bench
