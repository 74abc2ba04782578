/*
 * Seeds the generators: SeedFromClock mixes two clocks into GProcessSeed, and ThreadGenerator
 * combines that with a running count on a thread's first call. A thread that has already drawn
 * keeps its old seed, so SeedFromClock must run first.
 */
#include "platform/portable/Random.h"

#include <atomic>
#include <chrono>

namespace farm::platform {
namespace {

std::uint64_t SplitMix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Written once by SeedFromClock before other threads exist; read when a thread seeds itself.
std::atomic<std::uint64_t> GProcessSeed{0x853C49E6748FEA9Bull};
// Tells the threads' generators apart.
std::atomic<std::uint64_t> GThreadsSeeded{0};

}  // namespace

// Successive SplitMix64 results differ, so the four words cannot all be zero, a state xoshiro256**
// would never leave.
TGenerator::TGenerator(std::uint64_t seed) {
  for (std::uint64_t& word : FState) {
    word = SplitMix64(seed);
  }
}

void SeedFromClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch();
  std::uint64_t mix =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  mix ^= static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(ticks).count()) *
         0x9E3779B97F4A7C15ull;
  GProcessSeed.store(SplitMix64(mix), std::memory_order_relaxed);
}

TGenerator& ThreadGenerator() {
  // The multiplier is odd, so different counts give different products and hence different seeds.
  thread_local TGenerator generator(
      GProcessSeed.load(std::memory_order_relaxed) ^
      (GThreadsSeeded.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03ull));
  return generator;
}

}  // namespace farm::platform
