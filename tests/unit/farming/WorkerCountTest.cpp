// TWorkerCount: the farmer is done exactly once, and only when every worker that was employed has
// counted itself in and out again, in every order in which the main flow's hiring and the workers'
// threads can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "farming/Seams.h"
#include "farming/WorkerCount.h"

namespace farm::farming {
namespace {

// One step of a run: the main flow ends its hiring, or worker k counts itself in or out.
struct TStep {
  enum TKind { EndHiring, CountIn, CountOut } Kind;
  int Worker = 0;
};

std::string Describe(const std::vector<TStep>& steps) {
  std::string text;
  for (const TStep& step : steps) {
    text += step.Kind == TStep::EndHiring ? "end " : step.Kind == TStep::CountIn ? "in" : "out";
    if (step.Kind != TStep::EndHiring) {
      text += std::to_string(step.Worker) + " ";
    }
  }
  return text;
}

// Every order of the steps of workerCount workers and the end of the hiring, in which each worker
// counts in before it counts out. Each worker is expected before the hiring ends and before its
// thread can count in, so the expectations come first.
void ForEveryOrder(int workerCount, const std::function<void(const std::vector<TStep>&)>& check) {
  std::vector<TStep> steps{{TStep::EndHiring}};
  for (int w = 0; w < workerCount; ++w) {
    steps.push_back({TStep::CountIn, w});
    steps.push_back({TStep::CountOut, w});
  }
  auto less = [](const TStep& a, const TStep& b) {
    return a.Kind != b.Kind ? a.Kind < b.Kind : a.Worker < b.Worker;
  };
  std::sort(steps.begin(), steps.end(), less);
  do {
    std::vector<bool> in(static_cast<std::size_t>(workerCount), false);
    bool possible = true;
    for (const TStep& step : steps) {
      if (step.Kind == TStep::CountIn) {
        in[static_cast<std::size_t>(step.Worker)] = true;
      } else if (step.Kind == TStep::CountOut && !in[static_cast<std::size_t>(step.Worker)]) {
        possible = false;
        break;
      }
    }
    if (possible) {
      check(steps);
    }
  } while (std::next_permutation(steps.begin(), steps.end(), less));
}

TEST(WorkerCount, DoneExactlyOnceAndOnlyAfterTheLastStepOfEveryOrder) {
  for (int workerCount = 0; workerCount <= 3; ++workerCount) {
    int orders = 0;
    ForEveryOrder(workerCount, [&](const std::vector<TStep>& steps) {
      ++orders;
      TWorkerCount count;
      count.BeginHiring();
      for (int w = 0; w < workerCount; ++w) {
        count.ExpectWorker();
      }
      for (std::size_t i = 0; i < steps.size(); ++i) {
        bool done = false;
        switch (steps[i].Kind) {
          case TStep::EndHiring:
            done = count.EndHiring();
            break;
          case TStep::CountIn:
            count.CountIn();
            break;
          case TStep::CountOut:
            done = count.CountOut();
            break;
        }
        ASSERT_EQ(done, i + 1 == steps.size()) << "step " << i + 1 << " of " << Describe(steps);
      }
    });
    // Each worker's two steps in order, among the others and the end of the hiring.
    const int expected[] = {1, 3, 30, 630};
    EXPECT_EQ(orders, expected[workerCount]) << workerCount << " workers";
  }
}

// A worker whose thread could not be created is no longer waited for.
TEST(WorkerCount, AnUnexpectedWorkerIsNotWaitedFor) {
  TWorkerCount count;
  count.BeginHiring();
  count.ExpectWorker();
  count.ExpectWorker();
  count.Unexpect();
  count.CountIn();
  EXPECT_FALSE(count.EndHiring());
  EXPECT_TRUE(count.CountOut());
}

// Without a hiring, the count is a plain count of the workers in.
TEST(WorkerCount, WithoutAHiringCountsTheWorkersInAndOut) {
  TWorkerCount count;
  count.CountIn();
  count.CountIn();
  EXPECT_FALSE(count.CountOut());
  EXPECT_TRUE(count.CountOut());
}

// Holds the first thread that reaches a seam there until the test lets it go; later ones pass.
struct THold {
  std::mutex Lock;
  std::condition_variable Changed;
  int Reached = 0;        // guarded by Lock
  bool Released = false;  // guarded by Lock

  void Reach() {
    std::unique_lock lock(Lock);
    if (Reached++ == 0) {
      Changed.notify_all();
      Changed.wait(lock, [this] { return Released; });
    }
  }
  void WaitUntilHeld() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Reached > 0; });
  }
  void Release() {
    {
      std::lock_guard lock(Lock);
      Released = true;
    }
    Changed.notify_all();
  }
};
THold* GHold = nullptr;

// The steps that decide whether the farmer is done, each forced into its window by a seam: the
// held thread's own step is done, the rest of it is not, while another thread counts out.
class WorkerCountWindow : public ::testing::Test {
 protected:
  void SetUp() override { GHold = &FHold; }
  void TearDown() override {
    TSeams::CountedIn.store(nullptr);
    TSeams::CountedOut.store(nullptr);
    GHold = nullptr;
  }
  THold FHold;
};

// CountOut decides on its own decrement's result. Here the first of two workers is held after its
// decrement while the second counts out last: once it has seen its decrement leave a worker
// running, the first must not call the farmer done, whatever the count says by then (a second read
// would find 0: tests/model/farm.pml, planted fault COUNT_REREAD).
TEST_F(WorkerCountWindow, CountOutDecidesOnItsOwnDecrement) {
  TWorkerCount count;
  count.CountIn();
  count.CountIn();
  TSeams::CountedOut.store(+[] { GHold->Reach(); });
  bool heldDone = true;
  std::jthread held([&] { heldDone = count.CountOut(); });
  FHold.WaitUntilHeld();
  EXPECT_TRUE(count.CountOut()) << "the last worker out did not find the farmer done";
  FHold.Release();
  held.join();
  EXPECT_FALSE(heldDone) << "a worker whose own decrement left a worker running called the farmer "
                            "done: it decided on a second read of the count";
}

// CountIn lets the hiring hold go only after its own increment. Here the last expected worker is
// held between the two while the only other worker counts out: the count must not drop below 1
// then, since the held worker can still reach the farmer (were the hold let go first, the farmer
// would be done and could be released under it).
TEST_F(WorkerCountWindow, CountInLetsTheHoldGoOnlyAfterItsIncrement) {
  TWorkerCount count;
  count.BeginHiring();
  count.ExpectWorker();
  count.ExpectWorker();
  count.CountIn();
  EXPECT_FALSE(count.EndHiring());
  TSeams::CountedIn.store(+[] { GHold->Reach(); });
  std::jthread held([&] { count.CountIn(); });
  FHold.WaitUntilHeld();
  EXPECT_FALSE(count.CountOut())
      << "the farmer was done while the last worker was still counting itself in";
  FHold.Release();
  held.join();
  EXPECT_TRUE(count.CountOut()) << "the last worker out did not find the farmer done";
}

}  // namespace
}  // namespace farm::farming
