// WasteTime: what it draws from the calling thread's generator, and that it runs clean on many
// threads at once (the sanitizers watch the arithmetic and the stack arrays).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "WasteDraws.h"
#include "farming/waste.h"
#include "platform/portable/Random.h"

namespace farm::farming {
namespace {

using platform::TGenerator;
using platform::ThreadGenerator;

TEST(WasteTime, NoLevelReturnsAtOnceWithoutDrawing) {
  for (const std::int32_t level : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(level);
    TGenerator before = ThreadGenerator();
    WasteTime(level);
    EXPECT_EQ(ThreadGenerator().Next64(), before.Next64());
  }
}

TEST(WasteTime, EachPassDrawsTwiceForEachOfItsSteps) {
  for (const std::int32_t level : {1, 2, 5}) {
    SCOPED_TRACE(level);
    TGenerator expected = AfterWaste(ThreadGenerator(), level);
    WasteTime(level);
    EXPECT_EQ(ThreadGenerator().Next64(), expected.Next64());
  }
}

// Each thread draws from its own generator only: on many threads at once, every call still draws
// exactly what it would alone (the sanitizers watch the arithmetic and the stack arrays).
TEST(WasteTime, RunsOnManyThreadsAtOnce) {
  for (const int threadCount : {2, 8}) {
    std::vector<int> wrongDraws(static_cast<std::size_t>(threadCount), 0);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&wrong = wrongDraws[static_cast<std::size_t>(t)]] {
          for (std::int32_t level = 1; level <= 8; ++level) {
            TGenerator expected = AfterWaste(ThreadGenerator(), level);
            WasteTime(level);
            wrong += ThreadGenerator().Next64() != expected.Next64() ? 1 : 0;
          }
        });
      }
    }
    EXPECT_EQ(wrongDraws, std::vector<int>(static_cast<std::size_t>(threadCount), 0))
        << threadCount << " threads";
  }
}

}  // namespace
}  // namespace farm::farming
