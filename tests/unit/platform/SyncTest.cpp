// TAtomicCounter, TCriticalSection with TLockGuard, and the thread base class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "TestThread.h"
#include "platform/system/AtomicCounter.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"
#include "platform/system/Failure.h"
#include "platform/system/Thread.h"

namespace farm::platform {
namespace {

using testing::TTestThread;

TEST(AtomicCounter, ReturnsTheValueItsOwnChangeProduced) {
  TAtomicCounter counter;
  EXPECT_EQ(counter.Load(), 0);
  EXPECT_EQ(counter.Increment(), 1);
  EXPECT_EQ(counter.Increment(), 2);
  EXPECT_EQ(counter.Decrement(), 1);
  EXPECT_EQ(counter.Decrement(), 0);
  EXPECT_EQ(counter.Decrement(), -1);
  EXPECT_EQ(counter.Load(), -1);
}

// Concurrent increments hand out every value 1 ... T*K exactly once, concurrent decrements every
// value T*K-1 ... 0 exactly once: so exactly one decrement sees 0, the fact a last worker relies
// on.
TEST(AtomicCounter, ConcurrentChangesBalanceAndEachResultIsSeenOnce) {
  for (const int threadCount : {2, 4, 8}) {
    constexpr int PerThread = 5000;
    const int total = threadCount * PerThread;
    TAtomicCounter counter;
    std::vector<std::vector<std::int32_t>> risen(threadCount), fallen(threadCount);
    {
      std::vector<std::unique_ptr<TTestThread>> threads;
      for (int t = 0; t < threadCount; ++t) {
        threads.push_back(std::make_unique<TTestThread>([&counter, &seen = risen[t]] {
          for (int i = 0; i < PerThread; ++i) {
            seen.push_back(counter.Increment());
          }
        }));
      }
    }
    ASSERT_EQ(counter.Load(), total);
    {
      std::vector<std::unique_ptr<TTestThread>> threads;
      for (int t = 0; t < threadCount; ++t) {
        threads.push_back(std::make_unique<TTestThread>([&counter, &seen = fallen[t]] {
          for (int i = 0; i < PerThread; ++i) {
            seen.push_back(counter.Decrement());
          }
        }));
      }
    }
    EXPECT_EQ(counter.Load(), 0);
    std::vector<std::int32_t> up, down;
    for (int t = 0; t < threadCount; ++t) {
      up.insert(up.end(), risen[t].begin(), risen[t].end());
      down.insert(down.end(), fallen[t].begin(), fallen[t].end());
    }
    std::sort(up.begin(), up.end());
    std::sort(down.begin(), down.end());
    std::vector<std::int32_t> expectedUp(total), expectedDown(total);
    std::iota(expectedUp.begin(), expectedUp.end(), 1);
    std::iota(expectedDown.begin(), expectedDown.end(), 0);
    EXPECT_EQ(up, expectedUp) << threadCount << " threads";
    EXPECT_EQ(down, expectedDown) << threadCount << " threads";
  }
}

// A plain counter changed only under the lock comes out exact; the sanitizers would see a lock
// that lets two threads in at once.
TEST(CriticalSection, LetsOneThreadInAtATime) {
  for (const int threadCount : {2, 8}) {
    constexpr int PerThread = 20000;
    TCriticalSection lock;
    std::int64_t plain = 0;
    bool inside = false;
    bool overlapped = false;
    {
      std::vector<std::unique_ptr<TTestThread>> threads;
      for (int t = 0; t < threadCount; ++t) {
        threads.push_back(std::make_unique<TTestThread>([&] {
          for (int i = 0; i < PerThread; ++i) {
            TLockGuard guard(lock);
            overlapped = overlapped || inside;
            inside = true;
            ++plain;
            inside = false;
          }
        }));
      }
    }
    EXPECT_EQ(plain, std::int64_t{threadCount} * PerThread);
    EXPECT_FALSE(overlapped);
  }
}

TEST(CriticalSection, GuardReleasesTheLockWhenAFailureLeavesItsScope) {
  TCriticalSection lock;
  EXPECT_THROW(
      {
        TLockGuard guard(lock);
        throw std::runtime_error("failure under the lock");
      },
      std::runtime_error);
  // Another thread can take the lock now; were it still held, this would never end.
  bool taken = false;
  TTestThread other([&] {
    TLockGuard guard(lock);
    taken = true;
  });
  other.WaitFor();
  EXPECT_TRUE(taken);
}

TEST(Thread, RunsExecuteOnItsOwnThreadWithItsOwnIdentifier) {
  TTestThread a([] {});
  TTestThread b([] {});
  a.WaitFor();
  b.WaitFor();
  EXPECT_NE(a.SeenID(), 0u);
  EXPECT_NE(b.SeenID(), 0u);
  EXPECT_NE(a.SeenID(), b.SeenID());
  // Waiting again for an ended thread returns at once.
  a.WaitFor();
}

TEST(Thread, HoldsTheFailureThatLeftExecute) {
  TTestThread thread([] { throw EInputError("held, never reported"); });
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
  } catch (const EInputError& failure) {
    EXPECT_STREQ(failure.what(), "held, never reported");
  }
  TTestThread quiet([] {});
  quiet.WaitFor();
  EXPECT_FALSE(quiet.FatalException());
}

// Runs until asked to stop; Terminate is the only way out.
class TStoppable final : public TThread {
 public:
  explicit TStoppable(TEvent& running) : FRunning(running) { Start(); }
  ~TStoppable() override { WaitFor(); }

 protected:
  void Execute() override {
    FRunning.Set();
    while (!Terminated()) {
    }
  }

 private:
  TEvent& FRunning;
};

TEST(Thread, TerminateRequestsAStopThatExecuteSees) {
  TEvent running;
  TStoppable thread(running);
  running.Wait();
  thread.Terminate();
  thread.WaitFor();
}

// Deletes itself when Execute returns; its destructor says so through an event that outlives it.
class TSelfReleasing final : public TThread {
 public:
  TSelfReleasing(TEvent& released, bool fail) : FReleased(released), FFail(fail) {
    SetFreeOnTerminate(true);
    Start();
  }
  ~TSelfReleasing() override { FReleased.Set(); }

 protected:
  void Execute() override {
    if (FFail) {
      throw EOutputError("released with the object");
    }
  }

 private:
  TEvent& FReleased;
  bool FFail;
};

// Many rounds, with and without a failure leaving Execute: the object is deleted on its own
// thread every time (the sanitizers see a leak or a double delete), and the failure with it.
TEST(Thread, SelfReleasingThreadDeletesItsObjectWhenExecuteReturns) {
  for (const bool fail : {false, true}) {
    for (int round = 0; round < 200; ++round) {
      TEvent released;
      new TSelfReleasing(released, fail);
      released.Wait();
    }
  }
}

}  // namespace
}  // namespace farm::platform
