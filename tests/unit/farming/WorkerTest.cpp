// TWorker against a scripted farmer: the order of its calls, its report lines, counting itself
// out on every way out of its loop, and keeping a failure before it counts itself out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestThread.h"
#include "WasteDraws.h"
#include "Watchdog.h"
#include "farming/Abstraction.h"
#include "farming/Seams.h"
#include "farming/Worker.h"
#include "platform/portable/Format.h"
#include "platform/portable/Random.h"
#include "platform/system/Event.h"
#include "platform/system/Thread.h"

namespace farm::farming {
namespace {

// Where the scripted farmer fails, counted from 0 for each operation; -1: never.
struct TScript {
  const char* Name;
  int Chunks;  // chunks GetWork hands out before it returns false
  int FailGetWorkAt = -1;
  int FailAddToTotalAt = -1;
  int FailAddMessageAt = -1;
  std::int32_t Level = 1;
  std::vector<std::string> Expected;  // the calls, "<id>" standing for the worker's identifier
  // What the failure kept for the main flow says when the worker counts itself out; "": none.
  std::string Kept = "";
};

void PrintTo(const TScript& s, std::ostream* os) {
  *os << s.Name;
}

// A farmer that logs every call and fails where the script says, and looks at the worker's draws
// from its generator at each total and when it counts itself out. Called from the worker thread;
// the test reads the log once Unregistered has been set, which orders the reads after the calls.
class TScriptedFarmer final : public TAFarmer {
 public:
  explicit TScriptedFarmer(const TScript& script) : FScript(script) {
    for (int i = 0; i < script.Chunks * ChunkSize; ++i) {
      FValues.push_back(i + 1);
    }
  }

  bool GetWork(const TValue*& first, const TValue*& last) override {
    std::lock_guard lock(FLock);
    const int call = FGetWorkCalls++;
    FLog.push_back("GetWork");
    if (call == FScript.FailGetWorkAt) {
      throw std::runtime_error("GetWork failed");
    }
    if (call >= FScript.Chunks) {
      return false;
    }
    first = &FValues[static_cast<std::size_t>(call) * ChunkSize];
    last = first + ChunkSize - 1;
    return true;
  }

  void AddToTotal(TSum value) override {
    std::lock_guard lock(FLock);
    LookAtTheDraws(ChunkSize);
    if (FAddToTotalCalls++ == FScript.FailAddToTotalAt) {
      FLog.push_back("AddToTotal failed");
      throw std::runtime_error("AddToTotal failed");
    }
    FLog.push_back("AddToTotal " + std::to_string(value));
  }

  void AddMessage(std::string_view text) override {
    std::lock_guard lock(FLock);
    if (FAddMessageCalls++ == FScript.FailAddMessageAt) {
      // Out of memory while queuing the line: the fault seen in real runs.
      FLog.push_back("AddMessage failed");
      throw std::bad_alloc();
    }
    FLog.push_back("AddMessage " + std::string(text));
  }

  void RegisterWorker() override {
    std::lock_guard lock(FLock);
    FLog.push_back("RegisterWorker");
    FDrawnTo = platform::ThreadGenerator();
    Registered.store(true);
  }

  void UnregisterWorker() override {
    {
      std::lock_guard lock(FLock);
      FLog.push_back("UnregisterWorker");
      // Nothing is drawn after the last chunk's busy work.
      LookAtTheDraws(0);
      // Taken as the worker counts itself out: a failure kept only later, once it has left
      // Execute, would come too late for a main flow whose wait ends here. Described here, on
      // the worker's thread, so that the test never shares the failure with a worker that is
      // still releasing it.
      FKept = support::DescribeFailure(platform::TakeThreadFailure());
    }
    Unregistered.Set();
  }

  // Read only after Unregistered is set.
  const std::vector<std::string>& Log() const { return FLog; }
  // What the kept failure said when the worker counted itself out; "" when none was kept.
  const std::string& Kept() const { return FKept; }
  // The looks at which the worker's generator was not where its busy work should leave it.
  int WrongDraws() const { return FWrongDraws; }

  platform::TEvent Unregistered;
  std::atomic<bool> Registered{false};

 private:
  // On the worker's thread: whether its generator stands where the busy work on values values
  // since the last look leaves it; the look is the next one's starting point.
  void LookAtTheDraws(int values) {
    platform::TGenerator expected = AfterBusyWork(FDrawnTo, FScript.Level, values);
    FDrawnTo = platform::ThreadGenerator();
    platform::TGenerator actual = FDrawnTo;
    FWrongDraws += expected.Next64() != actual.Next64() ? 1 : 0;
  }

  const TScript& FScript;
  std::vector<TValue> FValues;
  std::mutex FLock;
  std::vector<std::string> FLog;     // guarded by FLock
  std::string FKept;                 // guarded by FLock
  int FGetWorkCalls = 0;             // guarded by FLock
  int FAddToTotalCalls = 0;          // guarded by FLock
  int FAddMessageCalls = 0;          // guarded by FLock
  platform::TGenerator FDrawnTo{0};  // guarded by FLock
  int FWrongDraws = 0;               // guarded by FLock
};

class WorkerTest : public ::testing::TestWithParam<TScript> {};

TEST_P(WorkerTest, CallsTheFarmerInOrderAndCountsItselfOutOnEveryWayOut) {
  const TScript& script = GetParam();
  TScriptedFarmer farmer(script);
  // Self-releasing: nobody keeps the pointer.
  new TWorker(farmer, script.Level);
  farmer.Unregistered.Wait();
  const std::vector<std::string>& log = farmer.Log();

  // The worker's identifier, from its first report line: upper-case hexadecimal, no leading zero.
  const std::string reportHead = "AddMessage Worker ";
  std::string id;
  for (const std::string& entry : log) {
    if (entry.rfind(reportHead, 0) == 0) {
      id = entry.substr(reportHead.size(), entry.find(' ', reportHead.size()) - reportHead.size());
      break;
    }
  }
  std::vector<std::string> expected;
  for (std::string entry : script.Expected) {
    if (const std::size_t at = entry.find("<id>"); at != std::string::npos) {
      ASSERT_FALSE(id.empty()) << "no report line";
      EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
      EXPECT_NE(id[0], '0') << id;
      entry.replace(at, 4, id);
    }
    expected.push_back(entry);
  }
  EXPECT_EQ(log, expected);
  EXPECT_EQ(farmer.Kept(), script.Kept);
  EXPECT_EQ(farmer.WrongDraws(), 0)
      << "the busy work did not waste a level drawn below " << script.Level << " on each value";
}

const std::string Report5050 = "AddMessage Worker <id> reported an intermediate sum of 5050";
const std::string Report15050 = "AddMessage Worker <id> reported an intermediate sum of 15050";

const TScript Scripts[] = {
    {.Name = "no_work", .Chunks = 0, .Expected = {"RegisterWorker", "GetWork", "UnregisterWorker"}},
    {.Name = "two_chunks",
     .Chunks = 2,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal 5050", Report5050, "GetWork",
                  "AddToTotal 15050", Report15050, "GetWork", "UnregisterWorker"}},
    {.Name = "two_chunks_with_busy_work",
     .Chunks = 2,
     .Level = 3,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal 5050", Report5050, "GetWork",
                  "AddToTotal 15050", Report15050, "GetWork", "UnregisterWorker"}},
    // A failure ends the loop: the chunk at hand is neither totalled nor reported.
    {.Name = "first_total_fails",
     .Chunks = 2,
     .FailAddToTotalAt = 0,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal failed", "UnregisterWorker"},
     .Kept = "AddToTotal failed"},
    {.Name = "second_total_fails",
     .Chunks = 3,
     .FailAddToTotalAt = 1,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal 5050", Report5050, "GetWork",
                  "AddToTotal failed", "UnregisterWorker"},
     .Kept = "AddToTotal failed"},
    {.Name = "get_work_fails",
     .Chunks = 3,
     .FailGetWorkAt = 1,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal 5050", Report5050, "GetWork",
                  "UnregisterWorker"},
     .Kept = "GetWork failed"},
    {.Name = "report_fails",
     .Chunks = 3,
     .FailAddMessageAt = 0,
     .Expected = {"RegisterWorker", "GetWork", "AddToTotal 5050", "AddMessage failed",
                  "UnregisterWorker"},
     .Kept = std::bad_alloc().what()},
};

INSTANTIATE_TEST_SUITE_P(Scripts, WorkerTest, ::testing::ValuesIn(Scripts),
                         [](const ::testing::TestParamInfo<TScript>& row) {
                           return std::string(row.param.Name);
                         });

// Construction does not wait for the new thread to begin: a main flow employing a crowd of
// workers must not wait for a processor for each. The thread is held before it counts itself in
// until construction has returned; a constructor that waited for the count-in would hang here.
TEST(Worker, ConstructionReturnsBeforeTheThreadHasCountedItselfIn) {
  static platform::TEvent constructed;
  constructed.Reset();
  TSeams::WorkerStarting.store(+[] { constructed.Wait(); });
  const TScript script{.Name = "no_work", .Chunks = 0, .Expected = {}};
  TScriptedFarmer farmer(script);
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a worker's construction");
  new TWorker(farmer, 1);
  watchdog.Disarm();
  EXPECT_FALSE(farmer.Registered.load());
  constructed.Set();
  farmer.Unregistered.Wait();
  TSeams::WorkerStarting.store(nullptr);
  EXPECT_TRUE(farmer.Registered.load());
}

}  // namespace
}  // namespace farm::farming
