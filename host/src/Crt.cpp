// The C runtime's generator, as the module's original platform has it: the linear congruential
// generator state' = state * 214013 + 2531011 (mod 2^32), giving bits 16..30 of the state, so
// every draw lies in 0..32767. Both sampling routines depend on that range.

#include <host/Crt.h>

#include <cstdint>

namespace crt {
namespace {

std::uint32_t state = 1;
std::optional<std::time_t> pinned;

}  // namespace

int rand() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fffu);
}

void srand(unsigned int seed) { state = seed; }

std::time_t time(std::time_t* out) {
  const std::time_t now = pinned ? *pinned : std::time(nullptr);
  if (out) *out = now;
  return now;
}

void pinTime(std::optional<std::time_t> seconds) { pinned = seconds; }

}  // namespace crt
