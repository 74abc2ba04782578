// The generator: ranges, uniformity without modulo bias, full resolution, one sequence per thread.
// Fixed seeds make every statistical check here deterministic; the bounds are wide all the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "TestThread.h"
#include "platform/portable/Random.h"

namespace farm::platform {
namespace {

using support::TTestThread;

TEST(Generator, SameSeedSameSequenceOtherSeedOtherSequence) {
  TGenerator a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t x = a.Next64();
    EXPECT_EQ(x, b.Next64());
    differs = differs || x != c.Next64();
  }
  EXPECT_TRUE(differs);
}

TEST(Generator, DrawIntegerStaysInRange) {
  const std::int32_t ranges[] = {
      1, 2, 3, 7, 100, 1023, 32767, 1 << 30, std::numeric_limits<std::int32_t>::max()};
  for (const std::int32_t n : ranges) {
    SCOPED_TRACE(n);
    TGenerator generator(static_cast<std::uint64_t>(n) * 7919);
    std::int32_t highest = 0;
    for (int i = 0; i < 20000; ++i) {
      const std::int32_t x = generator.DrawInteger(n);
      ASSERT_GE(x, 0);
      ASSERT_LT(x, n);
      highest = std::max(highest, x);
    }
    // The top of the range is reached too (for n = 1 that is 0 itself).
    EXPECT_GE(highest, n - 1 - n / 100);
  }
}

TEST(Generator, DrawIntegerOfNothingIsZero) {
  TGenerator generator(1);
  for (const std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(generator.DrawInteger(n), 0) << n;
  }
}

TEST(Generator, DrawIntegerIsUniformOverSmallRanges) {
  for (const std::int32_t n : {2, 3, 7, 10}) {
    SCOPED_TRACE(n);
    TGenerator generator(static_cast<std::uint64_t>(1000 + n));
    constexpr int PerValue = 10000;
    std::vector<int> counts(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n * PerValue; ++i) {
      ++counts[static_cast<std::size_t>(generator.DrawInteger(n))];
    }
    for (std::int32_t v = 0; v < n; ++v) {
      // About 100 standard deviations wide below 10%: only a broken draw fails.
      EXPECT_NEAR(counts[static_cast<std::size_t>(v)], PerValue, PerValue / 10.0) << "value " << v;
    }
  }
}

// n = 3 * 2^29: a draw by remainder of 32 random bits would give the values below 2^30 three
// chances in 2^32 each, the others two, so three quarters of the draws would land there instead
// of two thirds.
TEST(Generator, DrawIntegerHasNoModuloBias) {
  constexpr std::int32_t n = 3 << 29;
  TGenerator generator(2024);
  constexpr int Draws = 60000;
  int low = 0;
  for (int i = 0; i < Draws; ++i) {
    low += generator.DrawInteger(n) < (1 << 30) ? 1 : 0;
  }
  EXPECT_NEAR(static_cast<double>(low) / Draws, 2.0 / 3.0, 0.02);
}

TEST(Generator, DrawFractionLiesInTheHalfOpenUnitIntervalWithFullResolution) {
  TGenerator generator(7);
  constexpr int Draws = 100000;
  double sum = 0.0;
  bool finerThan32Bits = false;
  for (int i = 0; i < Draws; ++i) {
    const double x = generator.DrawFraction();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    sum += x;
    const double scaled = x * 4294967296.0;
    finerThan32Bits =
        finerThan32Bits || scaled != static_cast<double>(static_cast<std::uint64_t>(scaled));
  }
  EXPECT_NEAR(sum / Draws, 0.5, 0.01);
  EXPECT_TRUE(finerThan32Bits);
}

// Each thread's generator is its own and no two draw the same sequence.
TEST(ThreadGenerator, EachThreadDrawsItsOwnSequence) {
  SeedFromClock();
  constexpr std::size_t ThreadCount = 8;
  constexpr int Draws = 4;
  std::vector<std::vector<std::uint64_t>> drawn(ThreadCount + 1);
  for (int i = 0; i < Draws; ++i) {
    drawn[ThreadCount].push_back(ThreadGenerator().Next64());
  }
  for (std::size_t t = 0; t < ThreadCount; ++t) {
    TTestThread thread([&seen = drawn[t]] {
      for (int i = 0; i < Draws; ++i) {
        seen.push_back(ThreadGenerator().Next64());
      }
      // The same generator on every call from one thread.
      EXPECT_EQ(&ThreadGenerator(), &ThreadGenerator());
    });
  }
  for (std::size_t a = 0; a <= ThreadCount; ++a) {
    for (std::size_t b = a + 1; b <= ThreadCount; ++b) {
      EXPECT_NE(drawn[a], drawn[b]) << "threads " << a << " and " << b;
    }
  }
}

}  // namespace
}  // namespace farm::platform
