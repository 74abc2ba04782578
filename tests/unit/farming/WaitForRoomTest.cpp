// The steps of the wait for room that only an unlucky interleaving tells apart, each forced by a
// seam: the owner's second look after it has said that it waits, the wake-up that shows the main
// thread a channel's lines before its owner waits for them to be printed, and the room that a
// hand-out makes before it takes its chunk; and the wait itself, which sleeps while the console
// holds the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "ThreadClock.h"
#include "Watchdog.h"
#include "farming/Farmer.h"
#include "farming/Progress.h"
#include "farming/Seams.h"
#include "platform/portable/Format.h"
#include "platform/system/ConsoleDevice.h"

namespace farm::farming {
namespace {

using support::Joined;

// The first threads' channels: FirstRoom.Blocks blocks of FirstRoom.BlockSize bytes.
constexpr int Blocks = FirstRoom.Blocks;

// Lines that fill one block each of the first threads' channels: two do not fit in one.
std::vector<std::string> BlockSizedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::string(FirstRoom.BlockSize / 8 * 5, static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
  }
  return lines;
}

// Lines whose records fill a block of the first threads' channels exactly: after count of them, any
// next line needs a block of its own.
std::vector<std::string> BlockFillingLines(int count) {
  const std::size_t length = FirstRoom.BlockSize - 8 - platform::LineBreak().size();
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::string(length, static_cast<char>('a' + i % 26)));
  }
  return lines;
}

// What the seams of the wait for room saw, shared with the owner's thread.
struct TRoomWait {
  std::mutex Lock;
  std::condition_variable Changed;
  // All guarded by Lock.
  bool OutOfRoom = false;  // the owner is held before it says that it waits
  bool GoOn = false;       // the test lets it go on
  bool Slept = false;      // the owner went to sleep
  bool Finished = false;   // the owner has counted itself out
  bool Filled = false;     // the owner has filled its channel
  bool Held = false;       // the console holds the main thread in a write
};
TRoomWait GRoomWait;

void ResetRoomWait() {
  std::lock_guard lock(GRoomWait.Lock);
  GRoomWait.OutOfRoom = GRoomWait.GoOn = GRoomWait.Slept = GRoomWait.Finished = false;
  GRoomWait.Filled = GRoomWait.Held = false;
}

template <class TPredicate>
void WaitUntil(TPredicate predicate) {
  std::unique_lock lock(GRoomWait.Lock);
  GRoomWait.Changed.wait(lock, predicate);
}

void Note(bool TRoomWait::*what) {
  {
    std::lock_guard lock(GRoomWait.Lock);
    GRoomWait.*what = true;
  }
  GRoomWait.Changed.notify_all();
}

// An owner that finds no room says that it waits and then looks for a block once more: a block
// handed back after its first look and before it said so finds nobody to tell, since HandBack sets
// the room event only for an owner that says it waits. The seam holds the owner right there while
// the main thread drains its channel and hands blocks back; a wait for room that followed would be
// for good (tests/model/farm.pml: EndsFinishedOrReported, planted fault NO_SECOND_LOOK).
TEST(WaitForRoom, AnOwnerLooksForRoomAgainAfterSayingThatItWaits) {
  ResetRoomWait();
  TSeams::OutOfRoom.store(+[] {
    std::unique_lock lock(GRoomWait.Lock);
    GRoomWait.OutOfRoom = true;
    GRoomWait.Changed.notify_all();
    GRoomWait.Changed.wait(lock, [] { return GRoomWait.GoOn; });
  });
  TSeams::WaitingForRoom.store(+[] { Note(&TRoomWait::Slept); });
  support::TFakeConsole console;
  TFarmer farmer(1);
  // A line a block fills the channel; the next finds no room.
  const std::vector<std::string> lines = BlockSizedLines(Blocks + 1);
  farmer.RegisterWorker();
  std::jthread owner([&] {
    farmer.RegisterWorker();
    for (const std::string& line : lines) {
      farmer.AddMessage(line);
    }
    farmer.UnregisterWorker();
    Note(&TRoomWait::Finished);
  });
  WaitUntil([] { return GRoomWait.OutOfRoom; });
  // Hands back the blocks the owner filled, all but the last: the owner does not say yet that it
  // waits, so nobody sets its room event.
  farmer.PrintWhileEmploying();
  EXPECT_EQ(console.Output(), Joined({lines.begin(), lines.end() - 1}));
  Note(&TRoomWait::GoOn);
  WaitUntil([] { return GRoomWait.Finished || GRoomWait.Slept; });
  bool slept = false;
  {
    std::lock_guard lock(GRoomWait.Lock);
    slept = GRoomWait.Slept;
  }
  EXPECT_FALSE(slept) << "the owner went to sleep with blocks handed back";
  if (slept) {
    // Nothing would wake it: let it go on as a drain that is gone does.
    farmer.Abandon();
  }
  owner.join();
  farmer.UnregisterWorker();
  farmer.WaitForWorkers();
  TSeams::OutOfRoom.store(nullptr);
  TSeams::WaitingForRoom.store(nullptr);
  EXPECT_EQ(console.Output(), Joined(lines));
}

// A thread that runs out of room waits until the main thread has printed some of its lines; it
// must first make sure that the main thread knows of them. Here every look of AddMessage after the
// first drain misses the arming (as the memory model lets it while the line is on its way; the seam
// makes it so), so that only the wake-up before the wait lists the full channel: without it the
// owner would wait for a drain and the main thread for a line, for good (tests/model/farm.pml:
// EndsFinishedOrReported, planted fault NO_WAKE_FOR_ROOM).
TEST(WaitForRoom, AThreadOutOfRoomFirstShowsTheMainThreadItsLines) {
  ResetRoomWait();
  support::TFakeConsole console;
  TFarmer farmer(1);
  // Lines for the channel to fill several times over.
  const std::vector<std::string> lines = BlockSizedLines(30);
  std::jthread owner([&] {
    farmer.RegisterWorker();
    farmer.AddMessage(lines.front());
    Note(&TRoomWait::OutOfRoom);
    WaitUntil([] { return GRoomWait.GoOn; });
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
      farmer.AddMessage(*line);
    }
    farmer.UnregisterWorker();
  });
  WaitUntil([] { return GRoomWait.OutOfRoom; });
  // The first line's drain: the channel is armed again, and nothing of the owner's is listed.
  farmer.PrintWhileEmploying();
  TSeams::ArmingMissed.store(+[] { return true; });
  Note(&TRoomWait::GoOn);
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a thread out of room whose lines the main thread did not know of");
  farmer.WaitForWorkers();
  watchdog.Disarm();
  owner.join();
  TSeams::ArmingMissed.store(nullptr);
  EXPECT_EQ(console.Output(), Joined(lines));
}

// GetWork makes room for its line before it takes its chunk's ticket, so that a thread that waits
// for room holds no chunk: the merge puts the hand-out lines in chunk order, and would wait for
// the line of a chunk whose taker waits for room. Here a thread whose channel is full asks for work
// and waits for room (the seam says so); meanwhile another thread takes the first chunk, which must
// still be there (tests/model/farm.pml: NoWaitHoldingChunk, planted fault RESERVE_AFTER_TICKET).
TEST(WaitForRoom, AHandOutMakesRoomBeforeItTakesItsChunk) {
  ResetRoomWait();
  TSeams::WaitingForRoom.store(+[] { Note(&TRoomWait::Slept); });
  support::TFakeConsole console;
  TFarmer farmer(200);
  const std::vector<std::string> lines = BlockFillingLines(Blocks);
  farmer.RegisterWorker();
  TValue ownersFirst = 0;
  std::jthread owner([&] {
    farmer.RegisterWorker();
    for (const std::string& line : lines) {
      farmer.AddMessage(line);
    }
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    EXPECT_TRUE(farmer.GetWork(first, last));
    ownersFirst = first != nullptr ? *first : 0;
    farmer.UnregisterWorker();
  });
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a hand-out that never waited for room");
  WaitUntil([] { return GRoomWait.Slept; });
  watchdog.Disarm();
  TSeams::WaitingForRoom.store(nullptr);
  TValue othersFirst = 0;
  std::jthread other([&] {
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    EXPECT_TRUE(farmer.GetWork(first, last));
    othersFirst = first != nullptr ? *first : 0;
  });
  other.join();
  EXPECT_EQ(othersFirst, 1) << "the thread that waits for room took the first chunk before it";
  farmer.UnregisterWorker();
  farmer.WaitForWorkers();
  owner.join();
  EXPECT_EQ(ownersFirst, 101);
  const std::string output = console.Output();
  EXPECT_LT(output.find(platform::Format("Farmer: %d bytes to go...", {400})),
            output.find(platform::Format("Farmer: %d bytes to go...", {0})));
}

// The same for a run of chunks: a hand-out makes room for every line its run puts before its last
// report (each chunk's line and the reports between them) before it takes the run, since the
// run's chunks are the thread's until it begins them, and the merge waits for their lines. Here
// the owner's channel has room left for one hand-out line, not for a run of four; the owner must
// wait for room before it takes the run, so that another thread still gets the first chunk
// (tests/model/farm.pml: NoWaitHoldingChunk, planted fault RUN_ROOM_FOR_ONE).
TEST(WaitForRoom, AHandOutMakesRoomForItsWholeRunBeforeItTakesIt) {
  constexpr std::int32_t Chunks = 32;
  ResetRoomWait();
  TSeams::RunLength.store(+[](std::int32_t) { return std::int32_t{4}; });
  TSeams::WaitingForRoom.store(+[] { Note(&TRoomWait::Slept); });
  support::TFakeConsole console;
  TFarmer farmer(Chunks * ChunkSize);
  // All blocks filled but the last, and that one up to the room of one hand-out line of the
  // longest (a record of 80 bytes).
  std::vector<std::string> lines = BlockFillingLines(Blocks - 1);
  lines.push_back(std::string(FirstRoom.BlockSize - 88 - platform::LineBreak().size(), 'r'));
  // Takes chunks and reports each until there are none: the first chunk's first value (0 for none),
  // given to taken too as soon as it is known.
  auto work = [&farmer](std::string_view report, std::promise<TValue>* taken = nullptr) {
    TValue firstTaken = 0;
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    while (farmer.GetWork(first, last)) {
      if (firstTaken == 0 && taken != nullptr) {
        taken->set_value(*first);
      }
      firstTaken = firstTaken != 0 ? firstTaken : *first;
      farmer.AddMessage(report);
    }
    if (firstTaken == 0 && taken != nullptr) {
      taken->set_value(0);
    }
    farmer.UnregisterWorker();
    return firstTaken;
  };
  TValue ownersFirst = 0;
  std::jthread owner([&] {
    farmer.RegisterWorker();
    for (const std::string& line : lines) {
      farmer.AddMessage(line);
    }
    ownersFirst = work("the owner's report, long enough not to fit beside a hand-out line");
  });
  support::TWatchdog watchdog("farm_farming_tests", std::chrono::seconds(60));
  watchdog.Arm("a hand-out of a run that never waited for room");
  WaitUntil([] { return GRoomWait.Slept; });
  watchdog.Disarm();
  TSeams::WaitingForRoom.store(nullptr);
  // The other thread takes its first chunk while nobody drains, so the owner still waits.
  std::promise<TValue> othersFirstTaken;
  std::jthread other([&] {
    farmer.RegisterWorker();
    static_cast<void>(work("the other's report", &othersFirstTaken));
  });
  const TValue othersFirst = othersFirstTaken.get_future().get();
  farmer.WaitForWorkers();
  other.join();
  owner.join();
  TSeams::RunLength.store(nullptr);
  EXPECT_EQ(othersFirst, 1) << "the thread that waits for room took the first run before it";
  EXPECT_NE(ownersFirst, 1);
  // Every hand-out line, in chunk order.
  std::int32_t next = 0;
  for (const std::string& line : console.OutputLines()) {
    if (line.starts_with("Farmer: ")) {
      EXPECT_EQ(line, platform::Format("Farmer: %d bytes to go...",
                                       {4 * ChunkSize * (Chunks - 1 - next)}));
      ++next;
    }
  }
  EXPECT_EQ(next, Chunks);
}

// A thread that waits for room sleeps: while the console holds the main thread in a write, a
// worker that has run out of room takes no processor time until the write is done and its room
// comes back. Here the console holds the first write until the owner, with all its blocks filled
// again, has waited for HoldFor; the owner's own processor time over its wait must stay far below
// the wall time it waited, with room for a busy machine's wake-ups and a coarse clock (a wait that
// spins takes all of that time, or its share of a machine busy with others).
TEST(WaitForRoom, AThreadWaitingForRoomTakesNoProcessorTime) {
  using namespace std::chrono;
  constexpr auto HoldFor = milliseconds(400);
  ResetRoomWait();
  // The owner's wait, from the moment it goes to sleep to the end of its line: owner's thread only.
  static steady_clock::time_point wallAtSleep;
  static nanoseconds processorAtSleep;
  static bool waited;
  waited = false;
  TSeams::WaitingForRoom.store(+[] {
    waited = true;
    processorAtSleep = support::ThisThreadProcessorTime();
    wallAtSleep = steady_clock::now();
    Note(&TRoomWait::Slept);
  });
  support::TFakeConsole console;
  bool held = false;
  console.OnWrite([&](std::string_view) {
    if (!held) {
      held = true;
      Note(&TRoomWait::Held);
      WaitUntil([] { return GRoomWait.Slept; });
      std::this_thread::sleep_for(HoldFor);
    }
  });
  TFarmer farmer(1);
  // A line a block fills the channel's blocks without a wait; then as many but one fill the blocks
  // that the first drain hands back, and the next waits while the console holds that drain's write.
  const std::vector<std::string> lines = BlockFillingLines(2 * Blocks);
  nanoseconds processorWaited{};
  nanoseconds wallWaited{};
  std::jthread owner([&] {
    farmer.RegisterWorker();
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      if (line == lines.begin() + Blocks) {
        Note(&TRoomWait::Filled);
        WaitUntil([] { return GRoomWait.GoOn; });
      }
      farmer.AddMessage(*line);
      if (waited) {
        processorWaited = support::ThisThreadProcessorTime() - processorAtSleep;
        wallWaited = duration_cast<nanoseconds>(steady_clock::now() - wallAtSleep);
        waited = false;
      }
    }
    farmer.UnregisterWorker();
  });
  WaitUntil([] { return GRoomWait.Filled; });
  support::TWatchdog watchdog("farm_farming_tests", seconds(60));
  watchdog.Arm("a thread waiting for room while the console held a write");
  std::jthread mainThread([&] { farmer.WaitForWorkers(); });
  WaitUntil([] { return GRoomWait.Held; });
  Note(&TRoomWait::GoOn);
  mainThread.join();
  owner.join();
  watchdog.Disarm();
  TSeams::WaitingForRoom.store(nullptr);
  EXPECT_TRUE(console.Output() == Joined(lines)) << "the lines came out changed or out of order";
  ASSERT_GE(wallWaited, HoldFor) << "the owner did not wait while the console held the write";
  EXPECT_LT(processorWaited, milliseconds(20) + wallWaited / 20)
      << "the owner took " << duration_cast<milliseconds>(processorWaited).count()
      << " ms of processor time in a wait for room of "
      << duration_cast<milliseconds>(wallWaited).count() << " ms";
}

}  // namespace
}  // namespace farm::farming
