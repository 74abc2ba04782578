// TAtomicCounter, TCriticalSection with TLockGuard, the thread base class and the failure it keeps
// for the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestThread.h"
#include "platform/system/AtomicCounter.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"
#include "platform/system/Failure.h"
#include "platform/system/Thread.h"

namespace farm::platform {
namespace {

using support::TTestThread;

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
  for (const std::size_t threadCount : {2u, 4u, 8u}) {
    constexpr int PerThread = 5000;
    const int total = static_cast<int>(threadCount) * PerThread;
    TAtomicCounter counter;
    std::vector<std::vector<std::int32_t>> risen(threadCount), fallen(threadCount);
    {
      std::vector<std::unique_ptr<TTestThread>> threads;
      for (std::size_t t = 0; t < threadCount; ++t) {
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
      for (std::size_t t = 0; t < threadCount; ++t) {
        threads.push_back(std::make_unique<TTestThread>([&counter, &seen = fallen[t]] {
          for (int i = 0; i < PerThread; ++i) {
            seen.push_back(counter.Decrement());
          }
        }));
      }
    }
    EXPECT_EQ(counter.Load(), 0);
    std::vector<std::int32_t> up, down;
    for (std::size_t t = 0; t < threadCount; ++t) {
      up.insert(up.end(), risen[t].begin(), risen[t].end());
      down.insert(down.end(), fallen[t].begin(), fallen[t].end());
    }
    std::sort(up.begin(), up.end());
    std::sort(down.begin(), down.end());
    std::vector<std::int32_t> expectedUp(static_cast<std::size_t>(total)),
        expectedDown(static_cast<std::size_t>(total));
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

// What leaves Execute is kept for the taker, its type and text whole; a thread that ends quietly
// keeps nothing.
TEST(Thread, KeepsTheFailureThatLeftExecuteForTheTaker) {
  static_cast<void>(TakeThreadFailure());
  TTestThread thread([] { throw EInputError("kept, never lost"); });
  thread.WaitFor();
  const std::exception_ptr failure = TakeThreadFailure();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const EInputError& kept) {
    EXPECT_STREQ(kept.what(), "kept, never lost");
  }
  TTestThread quiet([] {});
  quiet.WaitFor();
  EXPECT_FALSE(TakeThreadFailure());
}

// Of many threads failing at once, the failure of exactly one is kept; taking it forgets it, and a
// thread that ends quietly keeps nothing.
TEST(ThreadFailure, TheFirstFailureOfAnyThreadIsKeptUntilTaken) {
  static_cast<void>(TakeThreadFailure());
  for (const int threadCount : {1, 2, 8}) {
    for (int round = 0; round < 50; ++round) {
      {
        std::vector<std::unique_ptr<TTestThread>> threads;
        threads.push_back(std::make_unique<TTestThread>([] {}));
        for (int t = 0; t < threadCount; ++t) {
          threads.push_back(std::make_unique<TTestThread>(
              [t] { throw EInputError("thread " + std::to_string(t)); }));
        }
      }
      const std::string kept = support::DescribeFailure(TakeThreadFailure());
      ASSERT_EQ(kept.rfind("thread ", 0), 0u) << threadCount << " threads: '" << kept << "'";
      ASSERT_LT(std::stoi(kept.substr(7)), threadCount);
      ASSERT_EQ(support::DescribeFailure(TakeThreadFailure()), "");
    }
  }
  TTestThread quiet([] {});
  quiet.WaitFor();
  EXPECT_EQ(support::DescribeFailure(TakeThreadFailure()), "");
  TTestThread failing([] { throw EOutputError("came first"); });
  failing.WaitFor();
  TTestThread later([] { throw EInputError("came second"); });
  later.WaitFor();
  EXPECT_EQ(support::DescribeFailure(TakeThreadFailure()), "came first");
  EXPECT_EQ(support::DescribeFailure(TakeThreadFailure()), "");
}

// Keeps its failure in Execute, then holds up its own clean-up until the test has taken it.
class TEarlyKeeper final : public TThread {
 public:
  TEarlyKeeper(TEvent& kept, TEvent& taken) : FKept(kept), FTaken(taken) { Start(); }
  ~TEarlyKeeper() override { WaitFor(); }

  // What left Execute; valid after WaitFor.
  std::exception_ptr LeftExecute;

 protected:
  void Execute() override {
    try {
      KeepAndRethrow();
    } catch (...) {
      LeftExecute = std::current_exception();
      throw;
    }
  }

 private:
  void KeepAndRethrow() {
    struct TCleanUp {
      TEvent& Kept;
      TEvent& Taken;
      ~TCleanUp() {
        Kept.Set();
        Taken.Wait();
      }
    } cleanUp{FKept, FTaken};
    try {
      throw EOutputError("kept early");
    } catch (...) {
      KeepFailure(std::current_exception());
      throw;
    }
  }

  TEvent& FKept;
  TEvent& FTaken;
};

// A failure that Execute kept before its clean-up is there once the clean-up has begun, and Run
// does not keep it again when it leaves Execute: a taker that looked in between finds nothing
// more.
TEST(ThreadFailure, AFailureKeptInExecuteIsThereBeforeTheCleanUpAndKeptOnce) {
  static_cast<void>(TakeThreadFailure());
  for (int round = 0; round < 50; ++round) {
    TEvent kept;
    TEvent taken;
    TEarlyKeeper thread(kept, taken);
    kept.Wait();
    ASSERT_EQ(support::DescribeFailure(TakeThreadFailure()), "kept early") << "round " << round;
    taken.Set();
    thread.WaitFor();
    // The failure did leave Execute after it was kept: Run met it, and kept it no second time.
    ASSERT_EQ(support::DescribeFailure(thread.LeftExecute), "kept early");
    ASSERT_EQ(support::DescribeFailure(TakeThreadFailure()), "") << "round " << round;
  }
}

// Deletes itself when Execute returns; its destructor says so through an event that outlives it.
class TSelfReleasing final : public TThread {
 public:
  TSelfReleasing(TEvent& released, bool fail) : FReleased(released), FFail(fail) {
    SetSelfRelease(true);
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
