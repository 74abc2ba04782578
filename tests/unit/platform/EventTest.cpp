// TEvent and WaitForEither: manual reset, the lowest signalled index, waking across threads, and
// destroying an event as soon as the wait that it ended has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestThread.h"
#include "platform/system/Event.h"
#include "platform/system/Seams.h"

namespace farm::platform {

void PrintTo(TSignalled signalled, std::ostream* os) {
  *os << (signalled == TSignalled::First ? "First" : "Second");
}

namespace {

using support::TTestThread;

// The answer that names event index (0 or 1) of a pair.
TSignalled Signalled(int index) {
  return index == 0 ? TSignalled::First : TSignalled::Second;
}

TEST(Event, IsCreatedNotSignalled) {
  TEvent event;
  EXPECT_FALSE(event.IsSet());
}

TEST(Event, StaysSignalledUntilReset) {
  TEvent event;
  event.Set();
  EXPECT_TRUE(event.IsSet());
  // Waiting does not consume the signal, and setting a set event changes nothing.
  event.Wait();
  event.Wait();
  event.Set();
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  event.Set();
  EXPECT_TRUE(event.IsSet());
}

// One step applied to the two events: set or reset event 0 or 1.
struct TStep {
  bool Set;
  int Index;
};

std::string Describe(const std::vector<TStep>& steps) {
  std::string text;
  for (const TStep& step : steps) {
    text += step.Set ? "set" : "reset";
    text += std::to_string(step.Index) + ' ';
  }
  return text;
}

// Every sequence of up to four steps that leaves at least one event signalled: the wait returns
// at once with the lowest signalled index, whatever order the events were set in.
TEST(WaitForEither, ReportsTheLowestSignalledIndexForEveryOrderOfSetting) {
  const TStep choices[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
  int sequencesChecked = 0;
  for (int length = 1; length <= 4; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) {
      combinations *= 4;
    }
    for (int code = 0; code < combinations; ++code) {
      std::vector<TStep> steps;
      for (int i = 0, rest = code; i < length; ++i, rest /= 4) {
        steps.push_back(choices[rest % 4]);
      }
      bool signalled[2] = {false, false};
      TEvent events[2];
      for (const TStep& step : steps) {
        signalled[step.Index] = step.Set;
        step.Set ? events[step.Index].Set() : events[step.Index].Reset();
      }
      if (!signalled[0] && !signalled[1]) {
        continue;
      }
      SCOPED_TRACE(Describe(steps));
      EXPECT_EQ(WaitForEither(events[0], events[1]), Signalled(signalled[0] ? 0 : 1));
      // The wait consumes nothing: the same answer again.
      EXPECT_EQ(WaitForEither(events[0], events[1]), Signalled(signalled[0] ? 0 : 1));
      EXPECT_EQ(events[0].IsSet(), signalled[0]);
      EXPECT_EQ(events[1].IsSet(), signalled[1]);
      ++sequencesChecked;
    }
  }
  EXPECT_GT(sequencesChecked, 100);
}

// A thread sets one event while (or before) the main thread waits; many rounds, so that the Set
// lands both before and during the wait. The events are destroyed the moment the wait returns,
// while the setting thread may still be on its way out of Set: the sanitizers see any touch.
TEST(WaitForEither, WakesWhenSetFromAnotherThreadAndLetsTheWaiterDestroyTheEvents) {
  constexpr int Rounds = 300;
  for (int which = 0; which < 2; ++which) {
    for (int round = 0; round < Rounds; ++round) {
      auto first = std::make_unique<TEvent>();
      auto second = std::make_unique<TEvent>();
      TEvent* target = which == 0 ? first.get() : second.get();
      TTestThread setter([target] { target->Set(); });
      ASSERT_EQ(WaitForEither(*first, *second), Signalled(which)) << "round " << round;
      first.reset();
      second.reset();
      setter.WaitFor();
    }
  }
}

// Both set from two threads in either order: whichever lands first may wake the wait, but once
// both have landed the answer is the first.
TEST(WaitForEither, SeesTheDoneEventOnceBothAreSetFromOtherThreads) {
  constexpr int Rounds = 200;
  for (int round = 0; round < Rounds; ++round) {
    TEvent events[2];
    {
      TTestThread setFirst([&] { events[0].Set(); });
      TTestThread setSecond([&] { events[1].Set(); });
      const TSignalled woken = WaitForEither(events[0], events[1]);
      ASSERT_TRUE(woken == TSignalled::First || woken == TSignalled::Second);
    }
    ASSERT_EQ(WaitForEither(events[0], events[1]), TSignalled::First);
  }
}

// An event that was set and reset again is not signalled, whatever it did before: a wait on it
// and on an event another thread sets later returns that other event's index, for either event
// in either place.
TEST(WaitForEither, AnEventResetAgainBeforeTheWaitDoesNotEndIt) {
  for (int flickering = 0; flickering < 2; ++flickering) {
    for (int round = 0; round < 100; ++round) {
      TEvent events[2];
      events[flickering].Set();
      events[flickering].Reset();
      TTestThread setter([&events, flickering] { events[1 - flickering].Set(); });
      ASSERT_EQ(WaitForEither(events[0], events[1]), Signalled(1 - flickering))
          << "round " << round;
      setter.WaitFor();
    }
  }
}

// What the seam of the test below acts on; set by the waiting thread, which alone runs the seam.
TEvent* GWakingEvent = nullptr;
int GSeamResets = 0;

// Resets the event that woke the wait, on the waiting thread, before the wait looks again.
void ResetTheWakingEvent() {
  if (GWakingEvent->IsSet()) {
    GWakingEvent->Reset();
    ++GSeamResets;
  }
}

// Where the system shows the calling thread's state (Linux's /proc); empty where it does not.
std::string ThisThreadStatePath() {
  std::error_code error;
  const std::filesystem::path task = std::filesystem::read_symlink("/proc/thread-self", error);
  return error ? std::string() : "/proc/" + task.string() + "/stat";
}

// Whether the thread whose state path is given sleeps: the field after the name in its stat.
bool Sleeps(const std::string& statePath) {
  std::ifstream stat(statePath);
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
}

// A wait that was woken by an event that is reset again before the waiter looks must wait on.
// Event 1 wakes the wait; the seam resets it between the wake-up and the look; event 0 comes only
// once the wait has returned, or after a long moment. So the wait must report the first: one
// that reports whatever woke it, without looking again, reports the second. Where the system
// shows a thread's state, the Set comes once the waiter sleeps after it said it is about to wait,
// that is in the wait, so that every round runs the seam on any machine; elsewhere the setter
// dawdles first (a round whose Set came before the wait began ends at once with the second,
// rightly, and proves nothing; the Windows wait looks as it wakes and never runs the seam).
TEST(WaitForEither, WaitsOnWhenTheWakingEventIsResetAgain) {
  constexpr int Rounds = 50;
  const std::string waiterState = ThisThreadStatePath();
  int roundsWithTheSeam = 0;
  for (int round = 0; round < Rounds; ++round) {
    TEvent events[2];
    GWakingEvent = &events[1];
    GSeamResets = 0;
    TEventSeams::WokenBeforeLooking.store(&ResetTheWakingEvent);
    std::atomic<bool> waiting{false};
    std::atomic<bool> returned{false};
    TTestThread setter([&] {
      if (waiterState.empty()) {
        for (int i = 0; i < 200; ++i) {
          std::this_thread::yield();
        }
      } else {
        while (!waiting.load() || !Sleeps(waiterState)) {
          std::this_thread::yield();
        }
      }
      events[1].Set();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (!returned.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      events[0].Set();
    });
    waiting.store(true);
    const TSignalled woken = WaitForEither(events[0], events[1]);
    returned.store(true);
    setter.WaitFor();
    TEventSeams::WokenBeforeLooking.store(nullptr);
    if (GSeamResets > 0) {
      ++roundsWithTheSeam;
      EXPECT_EQ(woken, TSignalled::First) << "round " << round;
    }
  }
  if (!waiterState.empty()) {
    EXPECT_EQ(roundsWithTheSeam, Rounds);
  } else if (std::string_view(FARM_TEST_TARGET_SYSTEM) != "win32") {
    EXPECT_GT(roundsWithTheSeam, Rounds / 2);
  }
}

// The Set that ends a wait has completed before the wait returns: what the setter wrote before
// it is there (the sanitizers see a wait that returned early), and the waiter may destroy the
// event at once. The setter dawdles so that the wait mostly blocks first.
TEST(Event, WaitWakesWhenSetFromAnotherThread) {
  constexpr int Rounds = 300;
  for (int round = 0; round < Rounds; ++round) {
    auto event = std::make_unique<TEvent>();
    bool written = false;
    TTestThread setter([target = event.get(), &written, round] {
      for (int i = 0; i < round % 50; ++i) {
        std::this_thread::yield();
      }
      written = true;
      target->Set();
    });
    event->Wait();
    ASSERT_TRUE(written) << "round " << round;
    event.reset();
  }
}

}  // namespace
}  // namespace farm::platform
