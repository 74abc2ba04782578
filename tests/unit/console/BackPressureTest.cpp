// A console slower than the workers: they wait for room instead of queuing lines without bound,
// and go on once the main thread has written. The whole main flow runs, over a console whose
// first write of progress lines is held until a worker waits.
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

// Counts the waits for room that the seam reports.
struct TWaits {
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;  // guarded by Lock
};
TWaits GWaits;

void CountWait() {
  {
    std::lock_guard lock(GWaits.Lock);
    ++GWaits.Count;
  }
  GWaits.Changed.notify_all();
}

TEST(BackPressure, WorkersWaitForASlowConsoleAndGoOnOnceItHasWritten) {
  // Some 10 MB of progress lines (71 bytes a chunk at the least), far more than the four workers'
  // channels hold at once (768 KiB each), with what the held drain has taken (a write block and a
  // channel's lines): however the chunks fall to the workers, one of them runs out of room.
  constexpr std::int32_t ValueCount = 10000000;
  constexpr std::int32_t WorkerCount = 4;
  {
    std::lock_guard lock(GWaits.Lock);
    GWaits.Count = 0;
  }
  TSeams::WaitingForRoom.store(&CountWait);
  support::TFakeConsole console(std::to_string(ValueCount) + "\n" + std::to_string(WorkerCount) +
                                "\n1\n");
  bool held = false;
  bool waited = false;
  console.OnWrite([&](std::string_view data) {
    if (held || data.find("bytes to go") == std::string_view::npos) {
      return;
    }
    held = true;
    // The console is stuck in this write: the workers must run out of room and wait.
    std::unique_lock lock(GWaits.Lock);
    waited =
        GWaits.Changed.wait_for(lock, std::chrono::seconds(60), [] { return GWaits.Count > 0; });
  });
  // A drain that never let the waiting workers go on would hang here.
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(240));
  watchdog.Arm("the main flow over a slow console");
  RunMainFlow();
  watchdog.Disarm();
  TSeams::WaitingForRoom.store(nullptr);

  EXPECT_TRUE(held);
  EXPECT_TRUE(waited) << "no worker waited while the console was stuck: the queue has no bound";
  EXPECT_EQ(support::CheckDialogue(console.Output(), ValueCount, WorkerCount), "");
}

}  // namespace
}  // namespace farm::console
