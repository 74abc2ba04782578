// The two steps of the wait for room that only an unlucky interleaving tells apart, each forced
// by a seam: the owner's second look after it has said that it waits, and the wake-up that shows
// the main thread a channel's lines before its owner waits for them to be printed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "Watchdog.h"
#include "farming/Farmer.h"
#include "farming/Seams.h"

namespace farm::farming {
namespace {

using support::Joined;

// Lines that fill one block each of the first threads' channels (64 KiB blocks, eight of them):
// two do not fit in one.
std::vector<std::string> BlockSizedLines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::string(40 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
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
};
TRoomWait GRoomWait;

void ResetRoomWait() {
  std::lock_guard lock(GRoomWait.Lock);
  GRoomWait.OutOfRoom = GRoomWait.GoOn = GRoomWait.Slept = GRoomWait.Finished = false;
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
  // Eight lines fill the channel; the ninth finds no room.
  const std::vector<std::string> lines = BlockSizedLines(9);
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

}  // namespace
}  // namespace farm::farming
