#pragma once
// PCG64 (O'Neill's permuted congruential generator: a 128-bit linear congruential step and the
// XSL-RR output), with stream selection. Each stream is its own sequence, so work split into
// fixed blocks draws the same numbers from the stream of each block's number, whatever thread
// runs it.

#include <cstdint>

namespace sampling {

class Pcg64 {
public:
  // The sequence of `stream` under `seed`: both are spread over the 128-bit state and
  // increment by SplitMix64, so nearby seeds and streams start far apart.
  Pcg64(std::uint64_t seed, std::uint64_t stream) {
    std::uint64_t mix = seed;
    const std::uint64_t stateHigh = splitMix(mix), stateLow = splitMix(mix);
    const std::uint64_t streamHigh = splitMix(mix);
    increment_ = ((static_cast<U128>(streamHigh) << 64 | stream) << 1) | 1u;
    state_ = 0;
    step();
    state_ += static_cast<U128>(stateHigh) << 64 | stateLow;
    step();
  }

  std::uint64_t next() {
    const U128 old = state_;
    step();
    const auto rotation = static_cast<unsigned>(old >> 122);
    const auto folded = static_cast<std::uint64_t>(old >> 64) ^ static_cast<std::uint64_t>(old);
    return (folded >> rotation) | (folded << ((64u - rotation) & 63u));
  }

  // A double in [0, 1) from the top 53 bits: every multiple of 2^-53 equally likely.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // An integer in [0, bound), each equally likely (Lemire's multiply-and-reject).
  // Precondition: bound > 0.
  std::uint64_t below(std::uint64_t bound) {
    U128 product = static_cast<U128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
      const std::uint64_t threshold = (0 - bound) % bound;
      while (low < threshold) {
        product = static_cast<U128>(next()) * bound;
        low = static_cast<std::uint64_t>(product);
      }
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

private:
  __extension__ typedef unsigned __int128 U128;

  static std::uint64_t splitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  void step() {
    constexpr U128 kMultiplier =
        static_cast<U128>(2549297995355413924ull) << 64 | 4865540595714422341ull;
    state_ = state_ * kMultiplier + increment_;
  }

  U128 state_;
  U128 increment_;
};

}  // namespace sampling
