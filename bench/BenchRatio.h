#pragma once
// Figures as ratios: a benchmark file names a subject and a baseline measured in the same run
// and the counter to compare; after the runs, main prints subject / baseline for each.

#include <string>

namespace bench {

// Registers a ratio to print. `goal`, when positive, is the least acceptable ratio; the line
// then says whether it was met. Call before main runs the benchmarks (e.g. from a static
// initialiser: the registry is built on first use).
void reportRatio(const std::string& label, const std::string& subject,
                 const std::string& baseline, const std::string& counter, double goal = 0.0);

}  // namespace bench
