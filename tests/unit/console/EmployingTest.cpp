// Employing the workers: the main flow prints the first workers' lines while later ones have not
// begun yet, and the farmer outlives a worker that begins only after the others have finished
// every chunk. A seam holds one worker's thread before it counts itself in, so that each test
// forces its interleaving instead of hoping for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "Watchdog.h"
#include "console/Main.h"
#include "farming/Seams.h"

namespace farm::console {
namespace {

using farming::TSeams;

// What the seams saw, shared between the worker threads and the main thread.
struct THold {
  std::mutex Lock;
  std::condition_variable Changed;
  // All guarded by Lock.
  int Started = 0;            // threads that reached WorkerStarting
  int CountedOut = 0;         // threads that counted themselves out
  bool LinePrinted = false;   // a progress line reached the console
  bool ConditionMet = false;  // the held thread's condition came before it went on
  int HeldThread = 0;         // which thread to begin is held (1 for the first)
  enum { UntilPrinted, UntilOthersOut } Until = UntilPrinted;
  int OthersOut = 0;  // UntilOthersOut: how many count-outs to wait for
};
// Never destroyed: a worker that is not the last may still be in a seam when the test (and its
// process) ends, since its count-out lets the main flow finish.
union THoldStorage {
  THoldStorage() : Value() {}
  ~THoldStorage() {}
  THold Value;
} GHoldStorage;
THold& GHold = GHoldStorage.Value;

constexpr auto GiveUpAfter = std::chrono::seconds(60);

void HoldOneThread() {
  std::unique_lock lock(GHold.Lock);
  if (++GHold.Started != GHold.HeldThread) {
    return;
  }
  // A hang here is the fault: give up after a while, and let the test say so.
  GHold.ConditionMet = GHold.Changed.wait_for(lock, GiveUpAfter, [] {
    return GHold.Until == THold::UntilPrinted ? GHold.LinePrinted
                                              : GHold.CountedOut >= GHold.OthersOut;
  });
}

void CountOut() {
  {
    std::lock_guard lock(GHold.Lock);
    ++GHold.CountedOut;
  }
  GHold.Changed.notify_all();
}

class Employing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(GHold.Lock);
    GHold.Started = GHold.CountedOut = 0;
    GHold.LinePrinted = GHold.ConditionMet = false;
    TSeams::WorkerStarting.store(&HoldOneThread);
    TSeams::CountedOut.store(&CountOut);
  }
  void TearDown() override {
    TSeams::WorkerStarting.store(nullptr);
    TSeams::CountedOut.store(nullptr);
  }

  // Runs the whole main flow over console under a watchdog; returns its output.
  static std::string Run(const farm::support::TFakeConsole& console) {
    farm::support::TWatchdog watchdog("farm_farming_tests", 3 * GiveUpAfter);
    watchdog.Arm("the main flow with one worker held");
    RunMainFlow();
    watchdog.Disarm();
    return console.Output();
  }
};

// The last worker's thread may begin long after the first ones work (busy workers hold every
// processor): their lines must reach the console meanwhile, not only once every worker has begun.
TEST_F(Employing, ProgressLinesReachTheConsoleBeforeTheLastWorkerHasBegun) {
  {
    std::lock_guard lock(GHold.Lock);
    GHold.HeldThread = 3;
    GHold.Until = THold::UntilPrinted;
  }
  farm::support::TFakeConsole console("1000\n3\n1\n");
  console.OnWrite([](std::string_view data) {
    if (data.find("bytes to go") != std::string_view::npos) {
      {
        std::lock_guard lock(GHold.Lock);
        GHold.LinePrinted = true;
      }
      GHold.Changed.notify_all();
    }
  });
  const std::string output = Run(console);
  std::lock_guard lock(GHold.Lock);
  EXPECT_TRUE(GHold.ConditionMet) << "no progress line reached the console while a worker "
                                     "employed had not begun";
  EXPECT_EQ(farm::support::CheckDialogue(output, 1000, 3), "");
}

// The first workers take and finish every chunk and count themselves out before the last one has
// begun: the farmer must wait for it (a farmer released now would be touched by it after its
// release, which the sanitizer builds see), and the run ends whole.
TEST_F(Employing, TheFarmerWaitsForAWorkerThatBeginsAfterTheOthersFinishedEverything) {
  {
    std::lock_guard lock(GHold.Lock);
    GHold.HeldThread = 3;
    GHold.Until = THold::UntilOthersOut;
    GHold.OthersOut = 2;
  }
  farm::support::TFakeConsole console("250\n3\n1\n");
  const std::string output = Run(console);
  farm::support::TDialogueFacts facts;
  EXPECT_EQ(farm::support::CheckDialogue(output, 250, 3, &facts), "");
  std::lock_guard lock(GHold.Lock);
  EXPECT_TRUE(GHold.ConditionMet) << "the other workers did not count out while one was held";
  EXPECT_EQ(GHold.CountedOut, 3);
  // The held worker found no chunk left.
  EXPECT_LE(facts.WorkerIDs.size(), 2u);
}

}  // namespace
}  // namespace farm::console
