// The C runtime calls the module makes, with the platform's range for rand: 0..32767.
//
// The generator is PCG32 (O'Neill's permuted congruential generator, XSH-RR output on a 64-bit
// LCG state), of which each draw keeps the top 15 bits. The classic 15-bit LCG of C runtimes
// (bits 16..30 of state * 214013 + 2531011) is not good enough here: a voxel pick built from
// two consecutive draws of it favours some voxels by up to 7 % over others.

#include <host/Crt.h>

#include <cstdint>

namespace crt {
namespace {

constexpr std::uint64_t kMultiplier = 6364136223846793005ull;
constexpr std::uint64_t kIncrement = 1442695040888963407ull;  // one fixed stream

std::uint64_t state = 0;
bool seeded = false;
std::optional<std::time_t> pinned;

std::uint32_t next() {
  const std::uint64_t old = state;
  state = old * kMultiplier + kIncrement;
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
  const auto rot = static_cast<std::uint32_t>(old >> 59u);
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

void seed(std::uint64_t value) {
  state = 0;
  next();
  state += value;
  next();
  seeded = true;
}

}  // namespace

int rand() {
  if (!seeded) seed(1);  // as if srand(1), like the C runtime
  return static_cast<int>(next() >> 17);
}

void srand(unsigned int value) { seed(value); }

std::time_t time(std::time_t* out) {
  const std::time_t now = pinned ? *pinned : std::time(nullptr);
  if (out) *out = now;
  return now;
}

void pinTime(std::optional<std::time_t> seconds) { pinned = seconds; }

}  // namespace crt
