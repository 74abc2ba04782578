// ReadCount and the whole main flow over a scripted console, failures included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "TestThread.h"
#include "Watchdog.h"
#include "console/Main.h"
#include "farming/Seams.h"
#include "platform/portable/Format.h"
#include "platform/system/ConsoleDevice.h"
#include "platform/system/Failure.h"
#include "platform/system/Thread.h"

namespace farm::console {
namespace {

using support::CheckDialogue;
using support::TDialogueFacts;
using support::TFakeConsole;

struct TCountCase {
  const char* Typed;  // the line, without its line feed
  std::int32_t Expected;
};

void PrintTo(const TCountCase& c, std::ostream* os) {
  *os << '"' << c.Typed << '"';
}

class ReadCountTest : public ::testing::TestWithParam<TCountCase> {};

TEST_P(ReadCountTest, TakesAValidCountOfAtLeastOneElseTheDefault) {
  const TCountCase& c = GetParam();
  TFakeConsole console(std::string(c.Typed) + "\n");
  EXPECT_EQ(ReadCount(4000), c.Expected);
  // A rejected entry produces no message.
  EXPECT_TRUE(console.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ReadCountTest,
    ::testing::Values(
        // The table of typed entries.
        TCountCase{"", 4000}, TCountCase{"12", 12}, TCountCase{"   12", 12},
        TCountCase{"12 ", 4000}, TCountCase{"+12", 12}, TCountCase{"-12", 4000},
        TCountCase{"0", 4000}, TCountCase{"$1F", 31}, TCountCase{"x10", 16}, TCountCase{"0X10", 16},
        TCountCase{"2147483647", 2147483647}, TCountCase{"2147483648", 4000},
        TCountCase{"$FFFFFFFF", 4000}, TCountCase{"1e3", 4000}, TCountCase{"12abc", 4000},
        // Corners: negative and zero values fall back, whatever their spelling.
        TCountCase{"1", 1}, TCountCase{"$10", 16}, TCountCase{"-$1", 4000},
        TCountCase{"$80000000", 4000}, TCountCase{"-2147483648", 4000}, TCountCase{"-$FFFFFFFF", 1},
        TCountCase{"$7FFFFFFF", 2147483647}, TCountCase{"\t12", 4000}, TCountCase{"- 12", 4000},
        TCountCase{"-", 4000}, TCountCase{"12\r", 12}, TCountCase{"  +x1f", 31},
        TCountCase{"$100000000", 4000}));

TEST(ReadCount, EndOfInputGivesTheDefault) {
  TFakeConsole console;
  EXPECT_EQ(ReadCount(4), 4);
  EXPECT_EQ(ReadCount(32), 32);
}

TEST(ReadCount, ReadsOneLinePerCall) {
  TFakeConsole console("7\nbad\n9");
  EXPECT_EQ(ReadCount(1), 7);
  EXPECT_EQ(ReadCount(1), 1);
  EXPECT_EQ(ReadCount(1), 9);
}

TEST(ReadCount, ReadFailureTravelsOut) {
  TFakeConsole console("12\n");
  console.FailReads(true);
  EXPECT_THROW(ReadCount(4000), platform::EInputError);
}

std::string Line(std::string_view text) {
  return std::string(text) + std::string(platform::LineBreak());
}

// One worker: the whole output is fixed but for the worker's identifier.
TEST(MainFlow, WholeDialogueWithOneWorker) {
  TFakeConsole console("150\n1\n1\n\n");
  RunMainFlow();
  const std::string output = console.Output();
  const std::string reportHead = "Worker ";
  const std::size_t at = output.find(reportHead);
  ASSERT_NE(at, std::string::npos) << output;
  const std::size_t idStart = at + reportHead.size();
  const std::string id = output.substr(idStart, output.find(' ', idStart) - idStart);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;

  const std::string expected =
      std::string("Enter the number of values (default 4000): ") +
      "Enter the number of workers (default 4): " +
      "Enter the maximum level of a CPU-time wasting (default 32): " + Line("Creating Farmer...") +
      Line("Generating values...") + Line("Employing workers...") +
      Line("Farmer: 200 bytes to go...") +
      Line("Worker " + id + " reported an intermediate sum of 5050") +
      Line("Farmer: 0 bytes to go...") +
      Line("Worker " + id + " reported an intermediate sum of 6275") +
      Line("Total sum of generated values: 11325") + Line("Press [Enter] to continue...");
  EXPECT_EQ(output, expected);
  // Each prompt reaches the console before its entry is read: the prompts are written apart.
  ASSERT_GE(console.Writes().size(), 3u);
  EXPECT_EQ(console.Writes()[0], "Enter the number of values (default 4000): ");
  EXPECT_EQ(console.Writes()[1], "Enter the number of workers (default 4): ");
  EXPECT_EQ(console.Writes()[2], "Enter the maximum level of a CPU-time wasting (default 32): ");
}

// End of input at the first prompt: the defaults 4000, 4 and 32, and the closing read returns
// at once without asking the device again.
TEST(MainFlow, EndOfInputAtTheFirstPromptRunsTheDefaults) {
  TFakeConsole console;
  RunMainFlow();
  TDialogueFacts facts;
  EXPECT_EQ(CheckDialogue(console.Output(), 4000, 4, &facts), "");
  EXPECT_EQ(facts.ProgressLines.size(), 80u);
  EXPECT_NE(console.Output().find("Total sum of generated values: 8002000"), std::string::npos);
  EXPECT_EQ(console.ReadCalls(), 1u);
}

// W = 1: the lines alternate, the bytes fall by 400 from 15600 and the sums rise by 10000 from
// 5050.
TEST(MainFlow, OneWorkerAlternatesBytesAndReports) {
  TFakeConsole console("4000\n1\n1\n");
  RunMainFlow();
  TDialogueFacts facts;
  ASSERT_EQ(CheckDialogue(console.Output(), 4000, 1, &facts), "");
  ASSERT_EQ(facts.ProgressLines.size(), 80u);
  ASSERT_EQ(facts.WorkerIDs.size(), 1u);
  const std::string& id = facts.WorkerIDs[0];
  for (int k = 0; k < 40; ++k) {
    const std::size_t at = 2 * static_cast<std::size_t>(k);
    EXPECT_EQ(facts.ProgressLines[at],
              platform::Format("Farmer: %d bytes to go...", {15600 - 400 * k}));
    EXPECT_EQ(facts.ProgressLines[at + 1],
              platform::Format("Worker %s reported an intermediate sum of %g",
                               {id, std::int64_t{5050} + 10000 * k}));
  }
}

struct TRunCase {
  const char* Input;
  std::int32_t Values;
  std::int32_t Workers;
  std::size_t MaxWorkerIDs;
};

void PrintTo(const TRunCase& c, std::ostream* os) {
  *os << "N=" << c.Values << " W=" << c.Workers;
}

class MainFlowRunTest : public ::testing::TestWithParam<TRunCase> {};

TEST_P(MainFlowRunTest, PrintsEveryChunkOnceAndTheExactTotal) {
  const TRunCase& c = GetParam();
  TFakeConsole console(c.Input);
  RunMainFlow();
  TDialogueFacts facts;
  EXPECT_EQ(CheckDialogue(console.Output(), c.Values, c.Workers, &facts), "");
  EXPECT_LE(facts.WorkerIDs.size(), c.MaxWorkerIDs);
}

INSTANTIATE_TEST_SUITE_P(Counts, MainFlowRunTest,
                         ::testing::Values(
                             // One chunk for four workers: one takes it, the others find no work.
                             TRunCase{"100\n4\n1\n", 100, 4, 1}, TRunCase{"1\n1\n1\n", 1, 1, 1},
                             TRunCase{"1\n8\n2\n", 1, 8, 1}, TRunCase{"$10\n$10\n$2\n", 16, 16, 1},
                             TRunCase{"1001\n3\n2\n", 1001, 3, 3},
                             TRunCase{"5000\n64\n1\n", 5000, 64, 50},
                             // The total leaves 32 bits at N = 65536 and still comes out exact.
                             TRunCase{"65536\n8\n1\n", 65536, 8, 8}));

TEST(MainFlow, OutputFailureTravelsOut) {
  TFakeConsole console("100\n2\n1\n");
  console.FailWrites(true);
  EXPECT_THROW(RunMainFlow(), platform::EOutputError);
}

// How the run with an output failure amid the progress ended; the exit status of its process.
enum TAmidProgress : int {
  FailedAsAnOutputError = 0,
  FailedTooLate = 2,  // the last chunk was handed out before the failing write
  DidNotFail = 3,
  FailedOtherwise = 4,
  WroteOnAfterTheFailure = 5,  // the failure was swallowed: drains went on writing
};

// The gate that makes write k fail while the workers still have chunks to take, whatever the
// machine's speed: the first worker to begin takes chunks while the others are held at their
// start, and it takes its first only once all four have begun (so no write fails while workers
// are still being employed), then one more for each write of the console: when write k fails,
// at most k - 5 of the 10^4 chunks are out. The failure lets every worker go, and the run waits
// for all four to count themselves out of the abandoned farmer.
struct TAmidProgressGate {
  std::mutex Lock;
  std::condition_variable Changed;
  // All guarded by Lock.
  int Started = 0;
  int CountedOut = 0;
  std::size_t Writes = 0;   // of the console, as far as the gate has been told
  std::size_t Tickets = 0;  // let through by the gate
  bool Failed = false;
};
constexpr int AmidProgressWorkers = 4;
// Made only in the process of the test, which ends by _Exit with workers still in the seams.
TAmidProgressGate& AmidProgressGate() {
  static TAmidProgressGate gate;
  return gate;
}

void HoldAllButTheFirstWorker() {
  TAmidProgressGate& gate = AmidProgressGate();
  std::unique_lock lock(gate.Lock);
  const bool first = gate.Started++ == 0;
  gate.Changed.notify_all();
  if (!first) {
    gate.Changed.wait(lock, [&] { return gate.Failed; });
  }
}

void LetOneTicketThroughPerWrite() {
  TAmidProgressGate& gate = AmidProgressGate();
  std::unique_lock lock(gate.Lock);
  gate.Changed.wait(lock, [&] {
    return gate.Failed || (gate.Started == AmidProgressWorkers && gate.Tickets + 6 <= gate.Writes);
  });
  ++gate.Tickets;
}

void NoteCountedOut() {
  TAmidProgressGate& gate = AmidProgressGate();
  std::lock_guard lock(gate.Lock);
  ++gate.CountedOut;
  gate.Changed.notify_all();
}

// Writes 0 to k - 1 go through (the prompts, the status lines, the first drains), write k fails
// while the workers still have chunks to take (the gate above); the failure leaves RunMainFlow as
// EOutputError and the farmer stays in place under the workers, which go on until each has
// counted itself out. Ends the process: the farmer left in place is no leak worth reporting there.
[[noreturn]] void RunWithOutputFailingAtWrite(std::size_t k) {
  TAmidProgressGate& gate = AmidProgressGate();
  farming::TSeams::WorkerStarting.store(&HoldAllButTheFirstWorker);
  farming::TSeams::TicketTaken.store(&LetOneTicketThroughPerWrite);
  farming::TSeams::CountedOut.store(&NoteCountedOut);
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(120));
  watchdog.Arm("a run whose write " + std::to_string(k) + " fails amid the progress");
  TFakeConsole console("1000000\n" + std::to_string(AmidProgressWorkers) + "\n1\n");
  std::size_t writes = 0;
  bool lastChunkOut = false;
  console.OnWrite([&](std::string_view data) {
    lastChunkOut = lastChunkOut || data.find("Farmer: 0 bytes to go...") != data.npos;
    if (writes++ == k) {
      console.FailWrites(true);
    } else if (writes > k + 100) {
      std::_Exit(WroteOnAfterTheFailure);
    }
    std::lock_guard lock(gate.Lock);
    gate.Writes = writes;
    gate.Failed = gate.Failed || writes > k;
    gate.Changed.notify_all();
  });
  try {
    RunMainFlow();
  } catch (const platform::EOutputError&) {
    // Workers still run on the farmer: a farmer released under them shows as a use after free.
    std::unique_lock lock(gate.Lock);
    gate.Changed.wait(lock, [&] { return gate.CountedOut >= AmidProgressWorkers; });
    std::_Exit(lastChunkOut ? FailedTooLate : FailedAsAnOutputError);
  } catch (...) {
    std::_Exit(FailedOtherwise);
  }
  std::_Exit(DidNotFail);
}

// An output failure while the workers run: the six writes before the first drain, then the first
// drains, fail in turn. Each run is a process of its own, which ends once the workers are out.
TEST(MainFlow, OutputFailureAmidTheProgressTravelsOutWhileTheWorkersRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::size_t k : {6u, 7u, 9u}) {
    SCOPED_TRACE(k);
    // Nothing on standard error: a sanitizer's report of the workers' next steps would be there
    // (the process may end before the report's own exit status).
    EXPECT_EXIT(RunWithOutputFailingAtWrite(k), ::testing::ExitedWithCode(FailedAsAnOutputError),
                "^$");
  }
}

// A failure kept by another thread while the workers run (here a thread that fails as a worker
// does, out of memory, after the first drain) ends the main flow after the wait, with the total
// and the pause left unwritten.
TEST(MainFlow, AThreadFailureKeptWhileTheWorkersRunEndsTheRunWithoutATotal) {
  static_cast<void>(platform::TakeThreadFailure());
  TFakeConsole console("20000\n4\n1\n\n");
  bool failed = false;
  console.OnWrite([&](std::string_view data) {
    if (!failed && data.find("Farmer: ") != data.npos) {
      failed = true;
      support::TTestThread failing([] { throw std::bad_alloc(); });
    }
  });
  EXPECT_THROW(RunMainFlow(), std::bad_alloc);
  EXPECT_TRUE(failed);
  const std::string output = console.Output();
  EXPECT_EQ(output.find("Total sum"), std::string::npos);
  EXPECT_EQ(output.find("Press [Enter]"), std::string::npos);
  EXPECT_FALSE(platform::TakeThreadFailure());
}

// A worker that fails between taking a chunk and queuing its line holds up the merge for good:
// the others run out of room behind it. The run must still end, with the failure and no total,
// instead of waiting for a line that never comes.
TEST(MainFlow, AWorkerFailingBetweenItsTicketAndItsLineEndsTheRunWithItsFailure) {
  static_cast<void>(platform::TakeThreadFailure());
  static std::atomic<int> tickets;
  tickets = 0;
  farming::TSeams::TicketTaken.store(+[] {
    if (tickets.fetch_add(1) == 500) {
      throw std::bad_alloc();
    }
  });
  TFakeConsole console("10000000\n4\n1\n\n");
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(120));
  watchdog.Arm("a run whose worker failed between its ticket and its line");
  EXPECT_THROW(RunMainFlow(), std::bad_alloc);
  watchdog.Disarm();
  farming::TSeams::TicketTaken.store(nullptr);
  const std::string output = console.Output();
  EXPECT_NE(output.find("Farmer: "), std::string::npos);
  EXPECT_EQ(output.find("Total sum"), std::string::npos);
  EXPECT_FALSE(platform::TakeThreadFailure());
}

}  // namespace
}  // namespace farm::console
