// TFarmer: the chunks GetWork hands out and the lines it queues, the total, and the drains of
// WaitForWorkers, over a scripted console.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "TestThread.h"
#include "Watchdog.h"
#include "farming/Farmer.h"
#include "farming/LineChannel.h"
#include "farming/Seams.h"
#include "farming/Worker.h"
#include "platform/portable/Format.h"
#include "platform/system/Event.h"
#include "platform/system/Failure.h"
#include "platform/system/Thread.h"

namespace farm::farming {
namespace {

using support::Joined;
using support::TFakeConsole;

struct TChunk {
  TValue First;
  TValue Last;
  std::int32_t BytesToGo;
  bool operator==(const TChunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TChunk& c) {
  return os << '[' << c.First << ".." << c.Last << ", " << c.BytesToGo << " bytes]";
}

std::string BytesLine(std::int64_t bytes) {
  return platform::Format("Farmer: %d bytes to go...", {bytes});
}

// Whether the threads' values, together, are 1..count, each once.
::testing::AssertionResult EveryValueOnce(const std::vector<std::vector<TValue>>& taken,
                                          std::int32_t count) {
  std::vector<TValue> all;
  for (const auto& mine : taken) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  if (all.size() != static_cast<std::size_t>(count)) {
    return ::testing::AssertionFailure() << all.size() << " values taken, not " << count;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (all[static_cast<std::size_t>(i)] != i + 1) {
      return ::testing::AssertionFailure()
             << "the sorted values hold " << all[static_cast<std::size_t>(i)] << " where " << i + 1
             << " belongs: a value lost or taken twice";
    }
  }
  return ::testing::AssertionSuccess();
}

// Lets WaitForWorkers return: a worker that counts itself in and out again.
void SignalDone(TFarmer& farmer) {
  farmer.RegisterWorker();
  farmer.UnregisterWorker();
}

struct TGetWorkCase {
  std::int32_t Count;
  std::vector<TChunk> Start;  // the chunks in order: all of them, or the first few
  std::size_t Chunks;         // how many there are
  TChunk Last;
};

void PrintTo(const TGetWorkCase& c, std::ostream* os) {
  *os << "N=" << c.Count;
}

class GetWorkTest : public ::testing::TestWithParam<TGetWorkCase> {};

TEST_P(GetWorkTest, HandsOutEveryValueOnceInChunksAndQueuesOneLineEach) {
  const TGetWorkCase& c = GetParam();
  TFakeConsole console;
  TFarmer farmer(c.Count);
  std::vector<TChunk> chunks;
  const TValue* previousLast = nullptr;
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  while (farmer.GetWork(first, last)) {
    ASSERT_LE(first, last);
    ASSERT_LE(last - first + 1, ChunkSize);
    if (previousLast != nullptr) {
      // Disjoint, in storage order, nothing left out.
      ASSERT_EQ(first, previousLast + 1);
    }
    for (const TValue* p = first; p < last; ++p) {
      ASSERT_EQ(p[1], p[0] + 1);
    }
    previousLast = last;
    const auto remaining = static_cast<std::int32_t>(c.Count - *last);
    chunks.push_back({*first, *last, 4 * remaining});
    ASSERT_LE(chunks.size(), c.Chunks) << "more chunks than expected";
  }
  ASSERT_EQ(chunks.size(), c.Chunks);
  for (std::size_t i = 0; i < c.Start.size(); ++i) {
    EXPECT_EQ(chunks[i], c.Start[i]) << "chunk " << i;
  }
  EXPECT_EQ(chunks.back(), c.Last);

  // Once everything is handed out: false, the positions left alone, and nothing more queued.
  const TValue sentinel[2] = {-1, -2};
  first = &sentinel[0];
  last = &sentinel[1];
  EXPECT_FALSE(farmer.GetWork(first, last));
  EXPECT_FALSE(farmer.GetWork(first, last));
  EXPECT_EQ(first, &sentinel[0]);
  EXPECT_EQ(last, &sentinel[1]);

  SignalDone(farmer);
  farmer.WaitForWorkers();
  std::vector<std::string> lines = console.OutputLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(lines[i], BytesLine(chunks[i].BytesToGo)) << "line " << i;
  }
}

// Each chunk as {first value, last value, bytes to go}.
const TGetWorkCase GetWorkCases[] = {
    {.Count = 1, .Start = {{1, 1, 0}}, .Chunks = 1, .Last = {1, 1, 0}},
    {.Count = 99, .Start = {{1, 99, 0}}, .Chunks = 1, .Last = {1, 99, 0}},
    {.Count = 100, .Start = {{1, 100, 0}}, .Chunks = 1, .Last = {1, 100, 0}},
    {.Count = 101, .Start = {{1, 100, 4}, {101, 101, 0}}, .Chunks = 2, .Last = {101, 101, 0}},
    {.Count = 150, .Start = {{1, 100, 200}, {101, 150, 0}}, .Chunks = 2, .Last = {101, 150, 0}},
    {.Count = 200, .Start = {{1, 100, 400}, {101, 200, 0}}, .Chunks = 2, .Last = {101, 200, 0}},
    {.Count = 4000,
     .Start = {{1, 100, 15600}, {101, 200, 15200}, {201, 300, 14800}},
     .Chunks = 40,
     .Last = {3901, 4000, 0}},
};

INSTANTIATE_TEST_SUITE_P(Counts, GetWorkTest, ::testing::ValuesIn(GetWorkCases),
                         [](const ::testing::TestParamInfo<TGetWorkCase>& row) {
                           return "N" + std::to_string(row.param.Count);
                         });

// Workers take chunks at once: still every value exactly once.
TEST(Farmer, ConcurrentGetWorkHandsOutEveryValueExactlyOnce) {
  for (const std::int32_t count : {1, 4000, 100001}) {
    SCOPED_TRACE(count);
    TFakeConsole console;
    TFarmer farmer(count);
    constexpr std::size_t ThreadCount = 8;
    std::vector<std::vector<TValue>> taken(ThreadCount);
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&farmer, &mine = taken[t]] {
          const TValue* first = nullptr;
          const TValue* last = nullptr;
          while (farmer.GetWork(first, last)) {
            mine.insert(mine.end(), first, last + 1);
          }
        });
      }
    }
    ASSERT_TRUE(EveryValueOnce(taken, count));
    SignalDone(farmer);
    farmer.WaitForWorkers();
    EXPECT_EQ(console.OutputLines().size(), static_cast<std::size_t>((count + 99) / 100) + 1);
  }
}

// A main flow that fails while it employs abandons the farmer to the workers for the last moments
// of the process: they finish the chunk at hand and take no more, whose lines nobody would read
// and would only pile up in memory, with nobody draining.
TEST(Farmer, AnAbandonedFarmerHandsOutNoMoreChunks) {
  TFakeConsole console;
  TFarmer farmer(1000);
  farmer.RegisterWorker();
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  ASSERT_TRUE(farmer.GetWork(first, last));
  farmer.Abandon();
  EXPECT_FALSE(farmer.GetWork(first, last));
  farmer.AddMessage("the report of the chunk at hand");
  farmer.UnregisterWorker();
}

// The two ways a run stops without its total: the main flow abandons the farmer, or
// WaitForWorkers finds a failure that another thread kept.
enum class TStop { Abandon, KeptFailure };

void PrintTo(TStop stop, std::ostream* os) {
  *os << (stop == TStop::Abandon ? "Abandon" : "KeptFailure");
}

class StopTest : public ::testing::TestWithParam<TStop> {};

// A stop lets every thread that waits for room go, and a thread let go from its wait in GetWork
// takes no chunk then: it would do the chunk's whole busy work for a run that has ended. Here a
// worker takes chunk after chunk while nobody drains, until GetWork must wait for room for the
// next chunk's line; the seam says when, and the main thread stops the run.
TEST_P(StopTest, AThreadLetGoFromItsWaitForRoomTakesNoChunk) {
  static_cast<void>(platform::TakeThreadFailure());
  static platform::TEvent waiting;
  static std::atomic<int> taken;
  waiting.Reset();
  taken = 0;
  TSeams::WaitingForRoom.store(+[] { waiting.Set(); });
  TFakeConsole console;
  // Far more chunks than the lines a channel holds (FirstRoom: three blocks of 256 KiB, some 40
  // bytes a line).
  constexpr std::int32_t Chunks = 60000;
  TFarmer farmer(Chunks * ChunkSize);
  farmer.RegisterWorker();
  std::thread worker([&farmer] {
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    while (farmer.GetWork(first, last)) {
      ++taken;
    }
    farmer.UnregisterWorker();
  });
  waiting.Wait();
  TSeams::WaitingForRoom.store(nullptr);
  const int takenBeforeTheWait = taken;
  ASSERT_LT(takenBeforeTheWait, Chunks);
  if (GetParam() == TStop::Abandon) {
    farmer.Abandon();
    worker.join();
  } else {
    support::TTestThread failing([] { throw std::bad_alloc(); });
    failing.WaitFor();
    farmer.WaitForWorkers();
    worker.join();
    EXPECT_EQ(support::DescribeFailure(platform::TakeThreadFailure()), std::bad_alloc().what());
    // Every chunk handed out has its line, and no more.
    const std::vector<std::string> lines = console.OutputLines();
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(takenBeforeTheWait) + 1);
  }
  EXPECT_EQ(taken, takenBeforeTheWait) << "a chunk was handed out after the stop";
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest, ::testing::Values(TStop::Abandon, TStop::KeptFailure),
                         [](const ::testing::TestParamInfo<TStop>& row) {
                           return row.param == TStop::Abandon ? "Abandon" : "KeptFailure";
                         });

TEST(Farmer, AddToTotalSumsExactlyIn64Bits) {
  TFakeConsole console;
  TFarmer farmer(1);
  EXPECT_EQ(farmer.Total(), 0);
  farmer.AddToTotal(5050);
  farmer.AddToTotal(-50);
  EXPECT_EQ(farmer.Total(), 5000);
  // Past the 32-bit range and past 15 digits, exactly.
  farmer.AddToTotal(5000000050000000 - 5000);
  EXPECT_EQ(farmer.Total(), 5000000050000000);
}

// Each thread adds to a share of its own, which it finds again through a slot that remembers the
// last farmer it served. Threads that serve two farmers in turn must add to the share of the one
// they call, and a farmer made where another was destroyed must not take the old one's share for
// its own; Total counts every thread's share.
TEST(Farmer, AddToTotalGoesToTheCallingThreadsShareOfTheFarmerCalled) {
  TFakeConsole console;
  TFarmer other(1);
  alignas(TFarmer) unsigned char storage[sizeof(TFarmer)];
  auto* farmer = new (storage) TFarmer(1);
  constexpr int ThreadCount = 8;
  constexpr int PerThread = 20000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
      threads.emplace_back([farmer, &other, t] {
        for (int i = 0; i < PerThread; ++i) {
          farmer->AddToTotal(t + 1);
          other.AddToTotal(1000 * (t + 1));
        }
      });
    }
  }
  constexpr std::int64_t Shares = std::int64_t{PerThread} * ThreadCount * (ThreadCount + 1) / 2;
  EXPECT_EQ(farmer->Total(), Shares);
  EXPECT_EQ(other.Total(), 1000 * Shares);

  farmer->AddToTotal(5);
  EXPECT_EQ(farmer->Total(), Shares + 5);
  farmer->~TFarmer();
  farmer = new (storage) TFarmer(1);
  farmer->AddToTotal(7);
  EXPECT_EQ(farmer->Total(), 7);
  farmer->~TFarmer();
}

TEST(WaitForWorkers, LinesQueuedBeforeTheWaitArePrintedByItsFirstDrain) {
  TFakeConsole console;
  TFarmer farmer(1);
  farmer.RegisterWorker();
  farmer.AddMessage("first");
  farmer.AddMessage("second");
  // The worker counts itself out only while the first drain prints: the wait was woken by the
  // lines, not by the end.
  bool counted = false;
  console.OnWrite([&](std::string_view) {
    if (!counted) {
      counted = true;
      farmer.UnregisterWorker();
    }
  });
  farmer.WaitForWorkers();
  ASSERT_EQ(console.Writes().size(), 1u);
  EXPECT_EQ(console.Writes()[0], Joined({"first", "second"}));
}

// A drain writes only what it took from the channels before the write: lines that a worker queues
// meanwhile list its channel again and go out with a later drain, in the order they were queued;
// none is lost or printed twice.
TEST(WaitForWorkers, LinesQueuedWhilePrintingAppearInTheNextDrainInOrder) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    TFakeConsole console;
    TFarmer farmer(1);
    farmer.RegisterWorker();
    farmer.AddMessage("a");
    farmer.AddMessage("b");
    const std::vector<std::string> late = {"c", "d", "e", "f"};
    std::jthread worker;
    console.OnWrite([&](std::string_view) {
      if (worker.joinable()) {
        return;
      }
      platform::TEvent queuing;
      worker = std::jthread([&farmer, &late, &queuing] {
        queuing.Set();
        for (const std::string& line : late) {
          farmer.AddMessage(line);
        }
        farmer.UnregisterWorker();
      });
      // The worker is about to queue while this drain is still printing.
      queuing.Wait();
    });
    farmer.WaitForWorkers();
    worker.join();
    const std::vector<std::string>& writes = console.Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], Joined({"a", "b"}));
    std::string rest;
    for (std::size_t i = 1; i < writes.size(); ++i) {
      EXPECT_FALSE(writes[i].empty());
      rest += writes[i];
    }
    EXPECT_EQ(rest, Joined(late));
  }
}

TEST(WaitForWorkers, DrainsOnceMoreAndReturnsWhenDoneAndLinesAreBothSignalled) {
  TFakeConsole console;
  TFarmer farmer(1);
  farmer.RegisterWorker();
  farmer.AddMessage("last words");
  farmer.AddMessage("really last");
  farmer.UnregisterWorker();
  farmer.WaitForWorkers();
  ASSERT_EQ(console.Writes().size(), 1u);
  EXPECT_EQ(console.Writes()[0], Joined({"last words", "really last"}));
}

TEST(WaitForWorkers, ReturnsWithoutOutputWhenNothingWasQueued) {
  TFakeConsole console;
  TFarmer farmer(1);
  SignalDone(farmer);
  farmer.WaitForWorkers();
  EXPECT_TRUE(console.Writes().empty());
}

// A failed drain leaves nobody to drain until the main flow calls again: once the failure has left
// WaitForWorkers, no worker may wait for room (else the process could never end while workers
// run). Here a worker queues four times what its channel may hold while drains are expected, then
// takes a chunk; the seam sees any wait for room.
TEST(WaitForWorkers, AfterAFailedDrainNobodyWaitsForRoom) {
  static std::atomic<int> waitsForRoom;
  waitsForRoom = 0;
  TSeams::WaitingForRoom.store(+[] { ++waitsForRoom; });
  TFakeConsole console;
  TFarmer farmer(1);
  farmer.RegisterWorker();
  farmer.AddMessage("cannot be written");
  console.FailWrites(true);
  EXPECT_THROW(farmer.WaitForWorkers(), platform::EOutputError);

  // The channel of each of a farmer's first threads holds its blocks (FirstRoom) while drains
  // are expected: four times as much.
  const std::vector<std::string> filler(4 * FirstRoom.Blocks * FirstRoom.BlockSize / (4 * 1024),
                                        std::string(4 * 1024, 'f'));
  auto queued = std::async(std::launch::async, [&farmer, &filler] {
    for (const std::string& line : filler) {
      farmer.AddMessage(line);
    }
    farmer.AddMessage("after the failure");
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    // GetWork makes room for its line before it takes its chunk: no wait there either.
    return farmer.GetWork(first, last);
  });
  if (queued.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a worker still blocked after 60 s, having waited for room "
                  << waitsForRoom.load() << " times after a failed drain";
    std::fflush(nullptr);
    std::abort();
  }
  EXPECT_TRUE(queued.get());
  TSeams::WaitingForRoom.store(nullptr);
  EXPECT_EQ(waitsForRoom.load(), 0);

  console.FailWrites(false);
  farmer.UnregisterWorker();
  farmer.WaitForWorkers();
  const std::vector<std::string> lines = console.OutputLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "after the failure");
  EXPECT_EQ(lines[lines.size() - 2], BytesLine(0));
  // Nothing queued is lost: the line of the failed write and all the filler come first.
  ASSERT_EQ(lines.size(), filler.size() + 4);
  EXPECT_EQ(lines[0], "cannot be written");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), filler[0]),
            static_cast<std::ptrdiff_t>(filler.size()));
}

// A thread that serves a farmer for a test, one call at a time: Do returns once the call has run
// on this thread, so the test decides the interleaving of several threads call by call.
class TServingThread {
 public:
  TServingThread() : FThread([this] { Serve(); }) {}
  ~TServingThread() {
    {
      std::lock_guard lock(FLock);
      FStopping = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TServingThread(const TServingThread&) = delete;
  TServingThread& operator=(const TServingThread&) = delete;

  void Do(std::function<void()> call) {
    std::unique_lock lock(FLock);
    FCall = std::move(call);
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return !FCall; });
  }

 private:
  void Serve() {
    std::unique_lock lock(FLock);
    for (;;) {
      FChanged.wait(lock, [this] { return FStopping || FCall; });
      if (!FCall) {
        return;
      }
      FCall();
      FCall = nullptr;
      FChanged.notify_all();
    }
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void()> FCall;  // guarded by FLock
  bool FStopping = false;       // guarded by FLock
  std::thread FThread;
};

// Every run that a thread takes wants Length chunks while this lives (the end and the room may
// cut it shorter).
class TRunLengthPin {
 public:
  explicit TRunLengthPin(std::int32_t length) {
    GLength = length;
    TSeams::RunLength.store(+[](std::int32_t) { return GLength.load(); });
  }
  ~TRunLengthPin() { TSeams::RunLength.store(nullptr); }
  TRunLengthPin(const TRunLengthPin&) = delete;
  TRunLengthPin& operator=(const TRunLengthPin&) = delete;

 private:
  static inline std::atomic<std::int32_t> GLength{1};
};

// Every thread queues into a channel of its own, and the main thread puts the hand-out lines of
// all of them back in hand-out order: here the channel made first holds the second chunk's line
// at its head, and the merge must wait for the first chunk's line in the other channel.
TEST(WaitForWorkers, HandOutLinesGoOutInHandOutOrderWhicheverThreadQueuedThem) {
  const TRunLengthPin pin(1);  // a chunk a step, whatever the timing
  TFakeConsole console;
  TFarmer farmer(350);
  TServingThread early;
  TServingThread late;
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  early.Do([&] {
    farmer.RegisterWorker();
    farmer.AddMessage("early's first words");
  });
  late.Do([&] {
    farmer.RegisterWorker();
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 0
  });
  early.Do([&] {
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 1
    farmer.AddMessage("early's report of chunk 1");
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 2
  });
  late.Do([&] {
    farmer.AddMessage("late's report of chunk 0");
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 3
    EXPECT_EQ(*last, 350);
    farmer.UnregisterWorker();
  });
  early.Do([&] { farmer.UnregisterWorker(); });
  farmer.WaitForWorkers();
  // One drain: early's channel gives its first line, then must wait at chunk 1; late's gives
  // chunk 0 and its report and waits at chunk 3; then early's chunks 1 and 2, then late's 3.
  EXPECT_EQ(console.Output(),
            Joined({"early's first words", BytesLine(1000), "late's report of chunk 0",
                    BytesLine(600), "early's report of chunk 1", BytesLine(200), BytesLine(0)}));
}

// A drain while employing takes at most about one write block: while lines come faster than the
// merge takes them, each turn it gives out brings the next, and an unbounded drain would hold the
// employing up for as long as they come. Here two threads have taken chunks in turn, so that every
// chunk after the first two waits for its turn in the merge; the turns that one drain leaves are
// drained by WaitForWorkers, in order.
TEST(Farmer, ADrainWhileEmployingStopsAfterAWriteBlock) {
  constexpr int Chunks = 6000;
  const TRunLengthPin pin(1);  // a chunk a step, whatever the timing
  TFakeConsole console;
  TFarmer farmer(Chunks * ChunkSize);
  TServingThread even;
  TServingThread odd;
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  for (TServingThread* thread : {&even, &odd}) {
    thread->Do([&] { farmer.RegisterWorker(); });
  }
  std::vector<std::string> lines;
  for (int chunk = 0; chunk < Chunks; ++chunk) {
    (chunk % 2 == 0 ? even : odd).Do([&] { ASSERT_TRUE(farmer.GetWork(first, last)); });
    lines.push_back(BytesLine(4 * ChunkSize * (Chunks - 1 - chunk)));
  }
  const std::string all = Joined(lines);
  ASSERT_GT(all.size(), 2 * TLineMerge::WriteBlock);

  farmer.PrintWhileEmploying();
  const std::string printed = console.Output();
  EXPECT_GE(printed.size(), TLineMerge::WriteBlock);
  EXPECT_LT(printed.size(), TLineMerge::WriteBlock + 1024) << "the drain went on past its budget";
  EXPECT_EQ(printed, all.substr(0, printed.size()));

  for (TServingThread* thread : {&even, &odd}) {
    thread->Do([&] { farmer.UnregisterWorker(); });
  }
  farmer.WaitForWorkers();
  EXPECT_TRUE(console.Output() == all) << "lines lost or out of order after the drain's budget";
}

// The same within one channel: a thread that took chunk after chunk holds a long run of turns,
// which an owner that gets blocks back while it is read can make as long as it likes. The drain
// stops it at a turn once it has taken its budget, or gathered a write block while it waits for
// the workers, so that a drain while employing stays short and the lines between two writes stay
// within a write block.
TEST(Farmer, ADrainStopsAChannelAtATurnAfterAWriteBlock) {
  constexpr int Chunks = 6000;
  TFakeConsole console;
  TFarmer farmer(Chunks * ChunkSize);
  TServingThread thread;
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  std::vector<std::string> lines;
  thread.Do([&] {
    farmer.RegisterWorker();
    for (int chunk = 0; chunk < Chunks; ++chunk) {
      ASSERT_TRUE(farmer.GetWork(first, last));
      lines.push_back(BytesLine(4 * ChunkSize * (Chunks - 1 - chunk)));
      farmer.AddMessage("report");
      lines.emplace_back("report");
    }
  });
  const std::string all = Joined(lines);
  ASSERT_GT(all.size(), 3 * TLineMerge::WriteBlock);

  farmer.PrintWhileEmploying();
  const std::string printed = console.Output();
  EXPECT_GE(printed.size(), TLineMerge::WriteBlock);
  EXPECT_LT(printed.size(), TLineMerge::WriteBlock + 1024) << "the drain went on past its budget";
  EXPECT_EQ(printed, all.substr(0, printed.size()));

  thread.Do([&] { farmer.UnregisterWorker(); });
  farmer.WaitForWorkers();
  EXPECT_TRUE(console.Output() == all) << "lines lost or out of order after a stop at a turn";
  for (const std::string& write : console.Writes()) {
    EXPECT_LT(write.size(), TLineMerge::WriteBlock + 1024) << "more than a write block gathered";
  }
}

// A thread that serves another farmer for a while and then comes back keeps its one channel with
// the first: its report still goes out after its chunk's line. Here that line waits in the merge
// for an earlier chunk, whose taker is held between its ticket and its line; a report in a second
// channel of the same thread would go out at once, before the line it reports on.
TEST(WaitForWorkers, AThreadBackFromAnotherFarmerKeepsItsLinesInOrder) {
  static std::mutex holdLock;
  static std::condition_variable holdChanged;
  static int tickets;
  static bool released;
  tickets = 0;
  released = false;
  // The first ticket's taker is held until the test releases it; later takers pass.
  TSeams::TicketTaken.store(+[] {
    std::unique_lock lock(holdLock);
    if (tickets++ == 0) {
      holdChanged.notify_all();
      holdChanged.wait(lock, [] { return released; });
    }
  });
  TFakeConsole console;
  TFarmer first(200);
  TFarmer second(100);
  const TValue* from = nullptr;
  const TValue* to = nullptr;
  first.RegisterWorker();
  std::jthread held([&first] {
    const TValue* heldFrom = nullptr;
    const TValue* heldTo = nullptr;
    EXPECT_TRUE(first.GetWork(heldFrom, heldTo));  // chunk 0, held before its line
    first.UnregisterWorker();
  });
  {
    std::unique_lock lock(holdLock);
    holdChanged.wait(lock, [] { return tickets == 1; });
  }
  TServingThread thread;
  thread.Do([&] {
    first.RegisterWorker();
    ASSERT_TRUE(first.GetWork(from, to));  // chunk 1
  });
  thread.Do([&] {
    second.RegisterWorker();
    second.AddMessage("a line for the second farmer");
    second.UnregisterWorker();
  });
  thread.Do([&] { first.AddMessage("the report of chunk 1"); });
  // A drain while chunk 0's line is missing: chunk 1's line must wait, and its report with it.
  first.PrintWhileEmploying();
  EXPECT_EQ(console.Output(), "");
  {
    std::lock_guard lock(holdLock);
    released = true;
  }
  holdChanged.notify_all();
  held.join();
  thread.Do([&] { first.UnregisterWorker(); });
  first.WaitForWorkers();
  TSeams::TicketTaken.store(nullptr);
  EXPECT_EQ(console.Output(), Joined({BytesLine(400), BytesLine(0), "the report of chunk 1"}));
  second.WaitForWorkers();
}

// AddMessage only looks at its channel's arming, without a barrier: the look may miss the arming
// of a drain that in turn misses the line (the seam makes it miss), and the line is then left to
// the thread's next wake-up after a barrier. For its last line that is UnregisterWorker's, and
// nothing else would ever list the channel again (tests/model/farm.pml: NoLineUnannounced, planted
// fault NO_WAKE_IN_UNREGISTER).
TEST(Farmer, AThreadsLastLineReachesTheConsoleWhenItsLookMissedTheArming) {
  TFakeConsole console;
  TFarmer farmer(1);
  TServingThread thread;
  thread.Do([&] {
    farmer.RegisterWorker();
    farmer.AddMessage("first words");
  });
  // A drain: the channel is armed again.
  farmer.PrintWhileEmploying();
  ASSERT_EQ(console.Output(), Joined({"first words"}));
  TSeams::ArmingMissed.store(+[] { return true; });
  thread.Do([&] { farmer.AddMessage("last words"); });
  TSeams::ArmingMissed.store(nullptr);
  thread.Do([&] { farmer.UnregisterWorker(); });
  farmer.WaitForWorkers();
  EXPECT_EQ(console.Output(), Joined({"first words", "last words"}));
}

// The same for a thread that has served another farmer since its last line: its count-out finds
// its record here by the thread's identity, not through the slot that remembers the other farmer.
TEST(Farmer, AThreadBackFromAnotherFarmerShowsItsLastLineWhenItCountsOut) {
  TFakeConsole console;
  TFarmer first(1);
  TFarmer second(1);
  TServingThread thread;
  thread.Do([&] {
    first.RegisterWorker();
    first.AddMessage("first words");
  });
  first.PrintWhileEmploying();
  TSeams::ArmingMissed.store(+[] { return true; });
  thread.Do([&] { first.AddMessage("last words"); });
  TSeams::ArmingMissed.store(nullptr);
  thread.Do([&] {
    second.RegisterWorker();
    second.AddMessage("a line for the second farmer");
    second.UnregisterWorker();
    first.UnregisterWorker();
  });
  first.WaitForWorkers();
  EXPECT_EQ(console.Output(), Joined({"first words", "last words"}));
  second.WaitForWorkers();
}

// A worker that fails while the others are still being employed sets the message event, and a
// drain of PrintWhileEmploying may take that wake-up. WaitForWorkers must stop the run all the
// same: here the failed worker's chunk holds up the merge, the other worker runs out of room
// behind it, and the drain while employing takes that worker's wake-up too; nothing would wake
// the main thread again (tests/model/farm.pml: EndsFinishedOrReported, planted fault
// STOP_ONLY_AFTER_A_WAKE).
TEST(WaitForWorkers, AFailureKeptWhileEmployingStopsTheRunThoughADrainTookItsWakeUp) {
  static_cast<void>(platform::TakeThreadFailure());
  static std::atomic<int> tickets;
  static platform::TEvent countedOut;
  static platform::TEvent waitingForRoom;
  tickets = 0;
  countedOut.Reset();
  waitingForRoom.Reset();
  // The first ticket's taker fails between its ticket and its line.
  TSeams::TicketTaken.store(+[] {
    if (tickets.fetch_add(1) == 0) {
      throw std::bad_alloc();
    }
  });
  TSeams::CountedOut.store(+[] { countedOut.Set(); });
  TSeams::WaitingForRoom.store(+[] { waitingForRoom.Set(); });
  TFakeConsole console;
  // About 10 MB of lines, far more than a channel holds (FirstRoom).
  TFarmer farmer(10000000);
  {
    THiring hiring(farmer);
    hiring.Employ([&] { new TWorker(farmer, 1); });
    countedOut.Wait();
    TSeams::CountedOut.store(nullptr);
    hiring.Employ([&] { new TWorker(farmer, 1); });
    waitingForRoom.Wait();
    // Takes the wake-ups of the failure and of the worker that waits for room.
    farmer.PrintWhileEmploying();
  }
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a run whose worker failed while the workers were being employed");
  farmer.WaitForWorkers();
  watchdog.Disarm();
  TSeams::TicketTaken.store(nullptr);
  TSeams::WaitingForRoom.store(nullptr);
  EXPECT_EQ(console.Output(), "");
  EXPECT_EQ(support::DescribeFailure(platform::TakeThreadFailure()), std::bad_alloc().what());
}

// A drain resets the wake-up before the merge takes its list: a channel listed after the take
// finds the list empty and sets the wake-up again, for the next wait. Here a second thread lists
// its channel right after a drain's take (the seam), while that drain is busy with the first
// thread's line; were the wake-up reset after the take, the main thread would sleep with the
// second thread's line listed, and nothing would wake it (tests/model/farm.pml: NoLineUnannounced).
// The test's own worker counts out once that line is out; after 30 s without it, a rescue counts
// it out instead and the test fails.
TEST(WaitForWorkers, AChannelListedRightAfterADrainTookTheListWakesTheNextWait) {
  TFakeConsole console;
  TFarmer farmer(1);
  TServingThread first;
  TServingThread second;
  static TServingThread* lister;
  static TFarmer* served;
  static int takes;
  lister = &second;
  served = &farmer;
  takes = 0;
  TSeams::ListTaken.store(+[] {
    if (takes++ == 0) {
      lister->Do([] { served->AddMessage("second's line"); });
    }
  });
  farmer.RegisterWorker();
  std::mutex lock;
  std::condition_variable changed;
  bool countedOut = false;  // guarded by lock
  std::once_flag once;
  auto countOut = [&] {
    std::call_once(once, [&] { farmer.UnregisterWorker(); });
    {
      std::lock_guard guard(lock);
      countedOut = true;
    }
    changed.notify_all();
  };
  console.OnWrite([&](std::string_view data) {
    if (data.find("second's line") != std::string_view::npos) {
      countOut();
    }
  });
  bool stalled = false;
  std::jthread rescue([&] {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return countedOut; })) {
      stalled = true;
      guard.unlock();
      countOut();
    }
  });
  first.Do([&] { farmer.AddMessage("first's line"); });
  farmer.WaitForWorkers();
  rescue.join();
  TSeams::ListTaken.store(nullptr);
  EXPECT_FALSE(stalled)
      << "the main thread slept with a channel listed right after a drain's take: "
         "the drain reset the wake-up after its take";
  EXPECT_EQ(console.Output(), Joined({"first's line", "second's line"}));
}

// Lines longer than a channel's block, and more lines than its blocks hold at once, come out
// whole and in the order they were queued, while the main thread drains.
TEST(WaitForWorkers, LongLinesAndManyLinesComeOutWholeAndInOrder) {
  TFakeConsole console;
  TFarmer farmer(1);
  farmer.RegisterWorker();
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    // Every 997th line is longer than any channel's block.
    const auto length = static_cast<std::size_t>(i % 997 == 0 ? 80 * 1024 + i % 7 : i % 61);
    lines.push_back(std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i));
  }
  std::jthread worker([&] {
    for (const std::string& line : lines) {
      farmer.AddMessage(line);
    }
    farmer.UnregisterWorker();
  });
  farmer.WaitForWorkers();
  worker.join();
  EXPECT_TRUE(console.Output() == Joined(lines)) << "the lines came out changed or out of order";
}

// UnregisterWorker decides on its own decrement's result. Here one worker is held between its
// decrement and its decision while the other counts out last, the main thread's wait returns
// and the farmer is destroyed, its storage overwritten: a worker that read the count again now
// would read garbage and set an event that is gone.
TEST(Farmer, UnregisterWorkerTouchesNothingOnceItsOwnDecrementLeftWorkersRunning) {
  TFakeConsole console;
  alignas(TFarmer) unsigned char storage[sizeof(TFarmer)];
  auto* farmer = new (storage) TFarmer(1);
  farmer->RegisterWorker();
  farmer->RegisterWorker();

  static std::mutex holdLock;
  static std::condition_variable holdChanged;
  static int heldCount;
  static bool released;
  heldCount = 0;
  released = false;
  // The first thread to count out is held until the test releases it; the rest pass.
  TSeams::CountedOut.store(+[] {
    std::unique_lock lock(holdLock);
    if (heldCount++ == 0) {
      holdChanged.notify_all();
      holdChanged.wait(lock, [] { return released; });
    }
  });
  std::jthread held([farmer] { farmer->UnregisterWorker(); });
  {
    std::unique_lock lock(holdLock);
    holdChanged.wait(lock, [] { return heldCount == 1; });
  }
  farmer->UnregisterWorker();
  farmer->WaitForWorkers();
  farmer->~TFarmer();
  std::memset(storage, 0, sizeof storage);
  {
    std::lock_guard lock(holdLock);
    released = true;
  }
  holdChanged.notify_all();
  held.join();
  TSeams::CountedOut.store(nullptr);
  EXPECT_EQ(heldCount, 2);
}

TEST(Farmer, ConstructionGeneratesTheValuesOneToN) {
  TFakeConsole console;
  constexpr std::int32_t Count = 250;
  TFarmer farmer(Count);
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  TValue expected = 1;
  while (farmer.GetWork(first, last)) {
    for (const TValue* p = first; p <= last; ++p) {
      ASSERT_EQ(*p, expected++);
    }
  }
  EXPECT_EQ(expected, Count + 1);
  EXPECT_EQ(farmer.Total(), 0);
}

// ---- The hand-out in runs: a thread takes a run of consecutive chunks in one step and begins
// them one GetWork at a time. The seam sets the runs' lengths instead of the clock.

std::string ReportLine(TValue first) {
  return "the report of the chunk from " + std::to_string(first);
}

// Runs of four: early takes chunks 0-3 and late 4-7, and late begins and reports all of its run
// before early begins its second chunk. Late's lines wait in the merge until early's run is out;
// the output is each chunk's line and then its report, in chunk order, as with a chunk a step.
TEST(HandOut, RunsComeOutInChunkOrderWhicheverThreadBeginsItsRunFirst) {
  constexpr std::int32_t Chunks = 32;
  const TRunLengthPin pin(4);
  TFakeConsole console;
  TFarmer farmer(Chunks * ChunkSize);
  TServingThread early;
  TServingThread late;
  std::vector<TValue> earlyFirsts;
  std::vector<TValue> lateFirsts;
  // Takes the next chunk and reports it; false when there is none.
  auto work = [&farmer](std::vector<TValue>& firsts) {
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    if (!farmer.GetWork(first, last)) {
      return false;
    }
    firsts.push_back(*first);
    farmer.AddMessage(ReportLine(*first));
    return true;
  };
  early.Do([&] {
    farmer.RegisterWorker();
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    ASSERT_TRUE(farmer.GetWork(first, last));
    earlyFirsts.push_back(*first);
  });
  late.Do([&] {
    farmer.RegisterWorker();
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(work(lateFirsts));
    }
  });
  farmer.PrintWhileEmploying();
  EXPECT_EQ(console.Output(), Joined({BytesLine(4 * ChunkSize * (Chunks - 1))}))
      << "lines of late's run went out before early's run";
  early.Do([&] {
    farmer.AddMessage(ReportLine(earlyFirsts.back()));
    while (work(earlyFirsts)) {
    }
  });
  late.Do([&] {
    EXPECT_FALSE(work(lateFirsts));
    farmer.UnregisterWorker();
  });
  early.Do([&] { farmer.UnregisterWorker(); });
  farmer.WaitForWorkers();

  EXPECT_EQ(std::vector<TValue>(earlyFirsts.begin(), earlyFirsts.begin() + 4),
            (std::vector<TValue>{1, 101, 201, 301}));
  EXPECT_EQ(lateFirsts, (std::vector<TValue>{401, 501, 601, 701}));
  std::vector<std::string> expected;
  for (std::int32_t chunk = 0; chunk < Chunks; ++chunk) {
    expected.push_back(BytesLine(4 * ChunkSize * (Chunks - 1 - chunk)));
    expected.push_back(ReportLine(chunk * ChunkSize + 1));
  }
  EXPECT_EQ(console.Output(), Joined(expected));
}

// Threads that take runs of many lengths at once: every value still goes out exactly once, the
// hand-out lines in chunk order, each report after its own chunk's line.
TEST(HandOut, RunsOfAnyLengthHandOutEveryValueOnceAndKeepTheOrder) {
  static thread_local std::size_t GRuns = 0;
  TSeams::RunLength.store(+[](std::int32_t) {
    constexpr std::int32_t Lengths[] = {1, 2, 3, 5, 8, 13, 64, 1000};
    return Lengths[GRuns++ % std::size(Lengths)];
  });
  for (const std::int32_t count : {1, 4000, 100001, 1000000}) {
    SCOPED_TRACE(count);
    TFakeConsole console;
    TFarmer farmer(count);
    constexpr std::size_t ThreadCount = 8;
    std::vector<std::vector<TValue>> taken(ThreadCount);
    for (std::size_t t = 0; t < ThreadCount; ++t) {
      farmer.RegisterWorker();
    }
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < ThreadCount; ++t) {
      threads.emplace_back([&farmer, &mine = taken[t]] {
        const TValue* first = nullptr;
        const TValue* last = nullptr;
        while (farmer.GetWork(first, last)) {
          mine.insert(mine.end(), first, last + 1);
          farmer.AddMessage(ReportLine(*first));
        }
        farmer.UnregisterWorker();
      });
    }
    farmer.WaitForWorkers();
    threads.clear();
    ASSERT_TRUE(EveryValueOnce(taken, count));
    const std::vector<std::string> lines = console.OutputLines();
    const auto chunks = static_cast<std::int32_t>((count + ChunkSize - 1) / ChunkSize);
    ASSERT_EQ(lines.size(), 2 * static_cast<std::size_t>(chunks) + 1);
    std::int32_t next = 0;  // the chunk whose hand-out line comes next
    for (const std::string& line : lines) {
      if (line.starts_with("Farmer: ")) {
        const std::int64_t lastIndex = std::min<std::int64_t>((next + 1) * ChunkSize, count);
        ASSERT_EQ(line, BytesLine(4 * (count - lastIndex))) << "chunk " << next;
        ++next;
      } else if (line.starts_with("the report")) {
        const std::int64_t from = std::stoll(line.substr(line.rfind(' ') + 1));
        ASSERT_LT((from - 1) / ChunkSize, next) << "a report before its chunk's line: " << line;
      }
    }
    EXPECT_EQ(next, chunks);
  }
  TSeams::RunLength.store(nullptr);
}

struct TEndCase {
  std::int32_t Chunks;
  std::int32_t Workers;
};

void PrintTo(const TEndCase& c, std::ostream* os) {
  *os << c.Chunks << " chunks, " << c.Workers << " workers";
}

class RunsAtTheEndTest : public ::testing::TestWithParam<TEndCase> {};

// However long the runs that the timing asks for, a run takes at most a 2W-th of what is left,
// so the last chunks still go out one a step, to whichever worker comes: here one thread takes
// every run (and no drain comes: the counts fit in its room), and a run begins where the seam is
// asked for its length.
TEST_P(RunsAtTheEndTest, RunsShrinkWithWhatIsLeftAndTheLastChunksGoOneAStep) {
  const TEndCase& c = GetParam();
  static int asked;
  asked = 0;
  TSeams::RunLength.store(+[](std::int32_t) {
    ++asked;
    return std::int32_t{1000000};
  });
  TFakeConsole console;
  TFarmer farmer(c.Chunks * ChunkSize);
  for (int w = 0; w < c.Workers; ++w) {
    farmer.RegisterWorker();
  }
  std::vector<std::int32_t> runs;  // their lengths, in order
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  TValue expected = 1;
  for (;;) {
    const int before = asked;
    if (!farmer.GetWork(first, last)) {
      break;
    }
    ASSERT_EQ(*first, expected);
    expected = *last + 1;
    if (asked > before) {
      runs.push_back(1);
    } else {
      ASSERT_FALSE(runs.empty());
      ++runs.back();
    }
  }
  TSeams::RunLength.store(nullptr);
  EXPECT_EQ(expected, c.Chunks * ChunkSize + 1);
  std::int32_t left = c.Chunks;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_LE(runs[i], std::max(left / (2 * c.Workers), 1)) << "run " << i << " of " << left;
    left -= runs[i];
  }
  const auto singles = static_cast<std::size_t>(std::min(2 * c.Workers, c.Chunks));
  ASSERT_GE(runs.size(), singles);
  for (std::size_t i = runs.size() - singles; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], 1) << "run " << i << ": the last chunks must go one a step";
  }
  if (c.Chunks >= 8 * c.Workers) {
    EXPECT_GT(runs.front(), 1) << "no run of more than one chunk";
  }
  for (int w = 0; w < c.Workers; ++w) {
    farmer.UnregisterWorker();
  }
  farmer.WaitForWorkers();
  EXPECT_EQ(console.OutputLines().size(), static_cast<std::size_t>(c.Chunks) + 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, RunsAtTheEndTest,
                         ::testing::Values(TEndCase{1, 1}, TEndCase{3, 2}, TEndCase{64, 1},
                                           TEndCase{200, 2}, TEndCase{1000, 15}, TEndCase{5000, 4}),
                         [](const ::testing::TestParamInfo<TEndCase>& row) {
                           return std::to_string(row.param.Chunks) + "chunks" +
                                  std::to_string(row.param.Workers) + "workers";
                         });

// A stop ends the hand-out at once: the chunks left in a thread's run are not begun, and a thread
// without a run gets none either.
TEST(HandOut, AStopEndsTheChunksLeftInARun) {
  const TRunLengthPin pin(4);
  TFakeConsole console;
  TFarmer farmer(32 * ChunkSize);
  TServingThread holder;
  TServingThread other;
  holder.Do([&] {
    farmer.RegisterWorker();
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 0, of the run 0-3
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 1
    EXPECT_EQ(*first, 101);
  });
  farmer.Abandon();
  holder.Do([&] {
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    EXPECT_FALSE(farmer.GetWork(first, last)) << "a chunk of the run after the stop";
    farmer.UnregisterWorker();
  });
  other.Do([&] {
    farmer.RegisterWorker();
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    EXPECT_FALSE(farmer.GetWork(first, last));
    farmer.UnregisterWorker();
  });
}

// A thread that serves another farmer in the middle of its run may come back to find every other
// chunk taken, the hand-out over for latecomers: it must still begin the rest of its run, whose
// lines nobody else will queue.
TEST(HandOut, AThreadBackFromAnotherFarmerBeginsTheRestOfItsRun) {
  constexpr std::int32_t Chunks = 32;
  const TRunLengthPin pin(4);
  TFakeConsole console;
  TFarmer farmer(Chunks * ChunkSize);
  TFarmer other(1);
  TServingThread holder;
  TServingThread rest;
  const TValue* first = nullptr;
  const TValue* last = nullptr;
  std::vector<TValue> holderFirsts;
  holder.Do([&] {
    farmer.RegisterWorker();
    ASSERT_TRUE(farmer.GetWork(first, last));  // chunk 0, of the run 0-3
    holderFirsts.push_back(*first);
    other.RegisterWorker();
    other.AddMessage("a line for the other farmer");
    other.UnregisterWorker();
  });
  rest.Do([&] {
    farmer.RegisterWorker();
    while (farmer.GetWork(first, last)) {
    }
    farmer.UnregisterWorker();
  });
  holder.Do([&] {
    while (farmer.GetWork(first, last)) {
      holderFirsts.push_back(*first);
    }
    farmer.UnregisterWorker();
  });
  farmer.WaitForWorkers();
  other.WaitForWorkers();
  EXPECT_EQ(holderFirsts, (std::vector<TValue>{1, 101, 201, 301}));
  std::vector<std::string> expected;
  for (std::int32_t chunk = 0; chunk < Chunks; ++chunk) {
    expected.push_back(BytesLine(4 * ChunkSize * (Chunks - 1 - chunk)));
  }
  EXPECT_EQ(console.Output(), Joined(expected) + Joined({"a line for the other farmer"}));
}

// A worker that fails in the middle of its run leaves chunks of the run that nobody begins: the
// merge never gets their lines, and the lines of every later chunk wait behind them for good.
// The run must still end, with the failure instead of a total, and nothing printed past the gap.
TEST(HandOut, AWorkerThatFailsInItsRunStillEndsTheRun) {
  static_cast<void>(platform::TakeThreadFailure());
  static std::atomic<int> chunksTaken;
  static platform::TEvent countedOut;
  chunksTaken = 0;
  countedOut.Reset();
  const TRunLengthPin pin(4);
  // The first worker fails at the second chunk of its first run, before that chunk's line.
  TSeams::TicketTaken.store(+[] {
    if (chunksTaken.fetch_add(1) == 1) {
      throw std::bad_alloc();
    }
  });
  TSeams::CountedOut.store(+[] { countedOut.Set(); });
  TFakeConsole console;
  TFarmer farmer(1000 * ChunkSize);
  {
    THiring hiring(farmer);
    hiring.Employ([&] { new TWorker(farmer, 1); });
    countedOut.Wait();
    TSeams::CountedOut.store(nullptr);
    hiring.Employ([&] { new TWorker(farmer, 1); });
  }
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a run whose worker failed in the middle of its run of chunks");
  farmer.WaitForWorkers();
  watchdog.Disarm();
  TSeams::TicketTaken.store(nullptr);
  const std::vector<std::string> lines = console.OutputLines();
  ASSERT_EQ(lines.size(), 3u) << console.Output();
  EXPECT_EQ(lines[0], BytesLine(4 * ChunkSize * 999));
  EXPECT_TRUE(lines[1].starts_with("Worker ") && lines[1].ends_with(" 5050")) << lines[1];
  EXPECT_EQ(support::DescribeFailure(platform::TakeThreadFailure()), std::bad_alloc().what());
}

// The room of a run: what the tail block cannot hold goes into spare blocks obtained at once, so
// that the run's lines then go in without a wait, and a run that the channel could not hold
// without a wait is refused without one.
TEST(HandOut, RoomForARunIsTakenBeforeAndHoldsEveryLineOfIt) {
  const std::atomic<TDrainState> drainState{TDrainState::Expected};
  // Two blocks of 1 KiB at most.
  TLineChannel channel(drainState, 1024, 2);
  const std::string line(40, 'x');
  const std::size_t perBlock = channel.LinesPerBlock(line.size());
  ASSERT_GE(perBlock, 4u);
  EXPECT_FALSE(channel.TryReserve(line.size(), 2 * perBlock + 1));
  channel.Put(TLineChannel::NoChunk, line);
  EXPECT_TRUE(channel.TryReserve(line.size(), 2 * perBlock - 1));
  for (std::size_t i = 0; i + 1 < 2 * perBlock; ++i) {
    ASSERT_TRUE(channel.TryReserve(line.size())) << "line " << i;
    channel.Put(static_cast<std::int64_t>(i), line);
  }
  EXPECT_FALSE(channel.TryReserve(line.size()));
}

}  // namespace
}  // namespace farm::farming
