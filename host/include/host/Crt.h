#pragma once
// The C runtime calls the module makes, as the platform it was written for provides them.
//
// rand/srand: one process-wide generator of integers 0..32767 (the platform's range; the C
// library here runs to 2^31 - 1). It is PCG32 reduced to its top 15 bits, and starts as if
// seeded with 1. The same seed gives the same sequence.
//
// time: the calendar time in whole seconds, unless the host has pinned it (reproducible runs).

#include <ctime>
#include <optional>

namespace crt {

inline constexpr int kRandMax = 32767;

int rand();
void srand(unsigned int seed);
std::time_t time(std::time_t* out);

// Host side: makes time() return `seconds` from now on (nullopt: the real clock again).
void pinTime(std::optional<std::time_t> seconds);

}  // namespace crt
