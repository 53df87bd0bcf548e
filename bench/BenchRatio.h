#pragma once
// Figures as ratios: a benchmark measures its subject and its baseline in the same run,
// interleaved so that a busy machine slows both alike, and reports subject / baseline as a
// counter; after the runs, main prints one line per registered ratio.

#include <string>

namespace bench {

// Registers the counter `counter` of benchmark `benchmark` (its function name) to be printed
// as the ratio `label` after the runs. `goal`, when positive, is the least acceptable ratio;
// the line then says whether it was met. Call before main runs the benchmarks (a static
// initialiser will do: the registry is built on first use).
void reportRatio(const std::string& label, const std::string& benchmark,
                 const std::string& counter, double goal = 0.0);

}  // namespace bench
