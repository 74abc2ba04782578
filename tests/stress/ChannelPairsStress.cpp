// The two store-then-load pairs of a line channel, raced on the real TLineChannel by two threads
// in many short rounds, both threads released together in each:
//   room      the owner's "I wait" store and its look at the hand-backs (WaitForRoom) against the
//             drainer's hand-back and its look at the owner's store (HandBack);
//   announce  the owner's Publish and its look at the arming (Disarm) against the drainer's arming
//             and its look (ArmAndLook), before the drain.
// Each pair must stay sequentially consistent: with release stores and acquire loads each side's
// store may still sit in its processor's store buffer while its own load runs, and both loads miss
// both stores. Then the owner sleeps for room that was handed back, or a line is left unannounced.
// x86 reorders exactly that: in the plain build a weakened pair fails here within a second or
// two of rounds (the sanitizers' atomics are slower and fence more, and find it seldom if ever).
//
// A round of "room": the owner holds its two blocks, both full, and the drainer has read the head
// block; released together, the owner puts a line, which needs the head block back (it may wait),
// while the drainer's drain hands it back. A round of "announce": the channel is listed (its
// arming taken) and fully drained; released together, the owner puts a line, publishes and looks
// at the arming while the drainer arms, looks and drains. Either the owner took the arming or the
// drain took the line: a round with neither is a line left unannounced, found at once. An owner
// asleep for room whose drainer handed the block back is found by the stall detector: no round
// ends for StallLimit while the owner sleeps. A delay before one side's steps keeps the rounds
// where the two sides meet: it follows which side came first in the round before (see Race).
//
// The rounds are bounded by time, not by count: each pair gets the budget of seconds (the
// argument, default 2), so a slow or busy machine runs fewer rounds and passes as well. Prints
// one line per pair, "farm_channel_stress: <pair>: <rounds> rounds ... in <s> s", and exits 1 with
// a line naming the pair that failed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "farming/LineChannel.h"
#include "farming/Seams.h"
#include "platform/system/ConsoleDevice.h"

namespace {

using namespace farm;
using farming::TDrainState;
using farming::TLineChannel;
using Clock = std::chrono::steady_clock;

// How long no round may end, with the owner asleep for room, before the run counts as stalled:
// a woken thread gets a processor long before, on any machine.
constexpr auto StallLimit = std::chrono::seconds(10);
// The most spin steps of a round's delay, and the jitter around its centre.
constexpr int MostDelay = 4000;
constexpr int Jitter = 24;

std::atomic<int> GDelaySteps{0};

void Delay(int steps) {
  for (int i = 0; i < steps; ++i) {
    GDelaySteps.store(i, std::memory_order_relaxed);
  }
}

// Waits, spinning, until value reaches at least target; yields now and then, so that two threads
// on one core still take turns.
void SpinUntil(const std::atomic<std::uint64_t>& value, std::uint64_t target) {
  for (std::uint32_t spins = 0; value.load(std::memory_order_acquire) < target; ++spins) {
    if (spins % 256 == 255) {
      std::this_thread::yield();
    }
  }
}

[[noreturn]] void Fail(const char* pair, const std::string& what) {
  std::fprintf(stderr, "farm_channel_stress: %s: FAILED: %s\n", pair, what.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

// The meeting points of the two threads, each a count of rounds: a side waits until the other's
// count has reached the round.
struct TMeeting {
  std::atomic<std::uint64_t> Go{0};        // the drainer lets round r begin
  std::atomic<std::uint64_t> OwnerPut{0};  // the owner has put round r's line
  std::atomic<std::uint64_t> Checked{0};   // the drainer has checked round r
  std::atomic<std::uint64_t> OwnerDone{0};
  std::atomic<bool> Stop{false};
  std::atomic<bool> OwnerAsleep{false};  // the owner is in a wait for room (a seam says so)
  std::atomic<int> OwnerDelay{0};        // spin steps before the owner's step of this round
};
TMeeting GMeeting;

void ResetMeeting() {
  GMeeting.Go = GMeeting.OwnerPut = GMeeting.Checked = GMeeting.OwnerDone = 0;
  GMeeting.Stop = false;
  GMeeting.OwnerAsleep = false;
}

// Stops the run when no round has ended for StallLimit: with the owner asleep for room, that is a
// hand-back that the owner's look and the drainer's look both missed.
class TStallDetector {
 public:
  explicit TStallDetector(const char* pair) : FPair(pair), FThread([this] { Watch(); }) {}
  ~TStallDetector() {
    FDone.store(true);
    FThread.join();
  }
  TStallDetector(const TStallDetector&) = delete;
  TStallDetector& operator=(const TStallDetector&) = delete;

 private:
  void Watch() {
    std::uint64_t last = 0;
    auto since = Clock::now();
    while (!FDone.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::uint64_t now = GMeeting.OwnerPut.load() + GMeeting.Checked.load();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since > StallLimit) {
        Fail(FPair, "stalled in round " + std::to_string(GMeeting.Go.load()) +
                        (GMeeting.OwnerAsleep.load()
                             ? ": the owner sleeps for room that the drainer handed back (the "
                               "owner's \"I wait\" store and its look in WaitForRoom, and "
                               "HandBack's, passed each other)"
                             : ", the owner not asleep for room"));
      }
    }
  }

  const char* const FPair;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// Runs rounds until the budget is spent: the owner's part on a thread of its own, the drainer's on
// this one, each round begun by the drainer for both at once. A part takes the round's number; the
// drainer's returns which side came first: above 0 when the drainer's steps were all seen before
// the owner's, below 0 when the owner's were, 0 when they met. The delay follows that, so that
// the rounds stay where the two sides meet, on a fast machine and on a slow one alike: its centre
// moves a step towards the side that came first, and each round draws a jitter around it.
template <class TOwnerPart, class TDrainerPart>
std::uint64_t Race(Clock::duration budget, TOwnerPart ownerPart, TDrainerPart drainerPart) {
  ResetMeeting();
  std::thread owner([&] {
    for (std::uint64_t round = 1;; ++round) {
      SpinUntil(GMeeting.Go, round);
      if (GMeeting.Stop.load(std::memory_order_acquire)) {
        return;
      }
      Delay(GMeeting.OwnerDelay.load(std::memory_order_relaxed));
      ownerPart(round);
      GMeeting.OwnerDone.store(round, std::memory_order_release);
    }
  });
  std::mt19937 random(20270105);
  std::uniform_int_distribution<int> jitter(-Jitter, Jitter);
  int centre = 0;  // above 0: the drainer waits, below 0: the owner does
  const auto end = Clock::now() + budget;
  std::uint64_t round = 1;
  for (; Clock::now() < end; ++round) {
    const int delay = centre + jitter(random);
    GMeeting.OwnerDelay.store(delay < 0 ? -delay : 0, std::memory_order_relaxed);
    GMeeting.Go.store(round, std::memory_order_release);
    Delay(delay > 0 ? delay : 0);
    const int first = drainerPart(round);
    SpinUntil(GMeeting.OwnerDone, round);
    if (first > 0 && centre < MostDelay) {
      ++centre;
    } else if (first < 0 && centre > -MostDelay) {
      --centre;
    }
  }
  GMeeting.Stop.store(true, std::memory_order_release);
  GMeeting.Go.store(round, std::memory_order_release);
  owner.join();
  return round - 1;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines that take a block each (blocks of 64 bytes, two of them): every line the owner puts needs
// the head block back, which the drainer hands back as it moves on to the tail.
void RaceForRoom(Clock::duration budget) {
  std::atomic<TDrainState> drainState{TDrainState::Running};
  TLineChannel channel(drainState, 64, 2);
  const std::string line(40, 'r');
  std::int64_t nextChunk = 0;
  std::string drained;
  std::uint64_t drainedBytes = 0;
  auto drain = [&] {
    channel.Drain(nextChunk, drained);
    drainedBytes += drained.size();
    drained.clear();
  };
  // What the owner's put of the round came to: out of room (it said that it waits), and asleep.
  static std::atomic<std::uint64_t> outOfRoom{0};
  static std::atomic<std::uint64_t> sleeps{0};
  outOfRoom = sleeps = 0;
  farming::TSeams::OutOfRoom.store(+[] { outOfRoom.fetch_add(1, std::memory_order_relaxed); });
  farming::TSeams::WaitingForRoom.store(+[] {
    sleeps.fetch_add(1, std::memory_order_relaxed);
    GMeeting.OwnerAsleep.store(true);
  });
  // The state each round begins in: the drainer has read the head block, whose next is the tail;
  // the tail is full; nothing is handed back or spare.
  std::uint64_t lines = 0;
  auto put = [&] {
    channel.Put(TLineChannel::NoChunk, line);
    ++lines;
  };
  put();
  put();
  drain();
  put();
  TStallDetector detector("room");
  const auto start = Clock::now();
  const std::uint64_t rounds = Race(
      budget,
      [&](std::uint64_t round) {
        // Needs the head block back: from the drain that runs meanwhile, at once or after a wait.
        put();
        GMeeting.OwnerAsleep.store(false);
        GMeeting.OwnerPut.store(round, std::memory_order_release);
        // Back to the starting state: the drainer has moved past the tail and handed it back.
        SpinUntil(GMeeting.Checked, round);
        put();
      },
      [&, waits = std::uint64_t{0}, slept = std::uint64_t{0}](std::uint64_t round) mutable {
        drain();
        SpinUntil(GMeeting.OwnerPut, round);
        drain();
        GMeeting.Checked.store(round, std::memory_order_release);
        // The hand-back before the owner's first look, after its second, or between the two.
        const std::uint64_t waitsNow = outOfRoom.load(std::memory_order_relaxed);
        const std::uint64_t sleptNow = sleeps.load(std::memory_order_relaxed);
        const int first = waitsNow == waits ? 1 : sleptNow != slept ? -1 : 0;
        waits = waitsNow;
        slept = sleptNow;
        return first;
      });
  farming::TSeams::OutOfRoom.store(nullptr);
  farming::TSeams::WaitingForRoom.store(nullptr);
  drain();
  const std::size_t lineBytes = line.size() + platform::LineBreak().size();
  if (drainedBytes != lines * lineBytes) {
    Fail("room", "the drainer took " + std::to_string(drainedBytes) + " bytes of " +
                     std::to_string(lines) + " lines");
  }
  std::printf(
      "farm_channel_stress: room: %llu rounds, the owner out of room in %llu, asleep in %llu, in "
      "%.1f s\n",
      static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(outOfRoom.load()),
      static_cast<unsigned long long>(sleeps.load()), SecondsSince(start));
}

// Lines in blocks of 4 KiB, eight of them: room is never short. Each round begins with the
// channel listed (its arming taken) and drained.
void RaceToAnnounce(Clock::duration budget) {
  std::atomic<TDrainState> drainState{TDrainState::Running};
  TLineChannel channel(drainState, 4096, 8);
  std::int64_t nextChunk = 0;
  std::string drained;
  if (!channel.Disarm()) {
    Fail("announce", "a new channel was not armed");
  }
  std::atomic<bool> took{false};
  std::uint64_t tookRounds = 0;
  std::uint64_t seenRounds = 0;
  TStallDetector detector("announce");
  const auto start = Clock::now();
  const std::uint64_t rounds = Race(
      budget,
      [&](std::uint64_t round) {
        channel.Put(TLineChannel::NoChunk, "line " + std::to_string(round));
        channel.Publish();
        const bool mine = channel.Disarm();
        took.store(mine, std::memory_order_relaxed);
        GMeeting.OwnerPut.store(round, std::memory_order_release);
        SpinUntil(GMeeting.Checked, round);
        // Back to the starting state: the drainer's arming, which this round did not take.
        if (!mine && !channel.Disarm()) {
          Fail("announce", "the arming was gone in round " + std::to_string(round));
        }
      },
      [&](std::uint64_t round) {
        channel.ArmAndLook();
        drained.clear();
        channel.Drain(nextChunk, drained);
        const bool seen = !drained.empty();
        SpinUntil(GMeeting.OwnerPut, round);
        const bool mine = took.load(std::memory_order_relaxed);
        if (!mine && !seen) {
          Fail("announce", "round " + std::to_string(round) +
                               ": a line left unannounced: the owner did not take the arming "
                               "and the drain after it did not see the line (Publish and Disarm, "
                               "or the arming and its look in ArmAndLook, passed each other)");
        }
        tookRounds += mine ? 1 : 0;
        seenRounds += seen ? 1 : 0;
        if (!seen) {
          channel.Drain(nextChunk, drained);
          if (drained.empty()) {
            Fail("announce", "round " + std::to_string(round) + ": the line is lost");
          }
        }
        GMeeting.Checked.store(round, std::memory_order_release);
        // The arming seen before the owner's look, the line missed by the drain, or both seen.
        return mine && !seen ? 1 : !mine ? -1 : 0;
      });
  std::printf(
      "farm_channel_stress: announce: %llu rounds, the owner took the arming in %llu, the drain "
      "saw the line in %llu, in %.1f s\n",
      static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(tookRounds),
      static_cast<unsigned long long>(seenRounds), SecondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  if (argc > 1) {
    char* end = nullptr;
    seconds = std::strtod(argv[1], &end);
    if (*end != '\0' || !(seconds > 0 && seconds <= 600)) {
      std::fprintf(stderr, "farm_channel_stress: the budget must be seconds up to 600, not '%s'\n",
                   argv[1]);
      return 2;
    }
  }
  const auto budget =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  RaceForRoom(budget);
  RaceToAnnounce(budget);
  return 0;
}
