// The pseudo-random generator.
//
// Every thread draws from a generator of its own, so that draws never contend and never need a
// lock. SeedFromClock seeds the process from the clock, once at start-up before any other thread
// runs; each thread's generator is then seeded on its first draw from that seed and a number
// unique to the thread, so that no two threads draw the same sequence.
#pragma once

#include <cstdint>

namespace farm::platform {

class TGenerator {
 public:
  explicit TGenerator(std::uint64_t seed);

  // An integer drawn uniformly from 0 ... n - 1, without modulo bias; 0 when n < 1.
  std::int32_t DrawInteger(std::int32_t n) {
    if (n <= 1) {
      return 0;
    }
    // Lemire's multiply-and-reject: exact, and a division only in the rare rejection case.
    const auto range = static_cast<std::uint32_t>(n);
    std::uint64_t product = static_cast<std::uint64_t>(Next32()) * range;
    auto low = static_cast<std::uint32_t>(product);
    if (low < range) {
      const std::uint32_t threshold = (0u - range) % range;
      while (low < threshold) {
        product = static_cast<std::uint64_t>(Next32()) * range;
        low = static_cast<std::uint32_t>(product);
      }
    }
    return static_cast<std::int32_t>(product >> 32);
  }

  // A number drawn uniformly from [0, 1) with all 53 bits of a double.
  double DrawFraction() { return static_cast<double>(Next64() >> 11) * 0x1.0p-53; }

  std::uint64_t Next64() {
    // xoshiro256**
    const std::uint64_t result = RotateLeft(FState[1] * 5, 7) * 9;
    const std::uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = RotateLeft(FState[3], 45);
    return result;
  }

 private:
  std::uint32_t Next32() { return static_cast<std::uint32_t>(Next64() >> 32); }
  static std::uint64_t RotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t FState[4];
};

void SeedFromClock();
// The calling thread's own generator.
TGenerator& ThreadGenerator();

}  // namespace farm::platform
