// Points where a test may hold a thread, or make it fail, to force the interleavings that the
// tests of the farmer's lifetime, back-pressure and failure rules need, or make a look miss what
// the memory model lets it miss. Unset (nullptr) in the program, where each costs one relaxed load
// and a branch that is always taken the same way (once per worker, once per wait for room, once or
// twice per chunk, once per drain and per channel it takes).
#pragma once

#include <atomic>
#include <cstdint>

namespace farm::farming {

struct TSeams {
  // Called by a worker's thread when it begins to run, before it counts itself in.
  static inline std::atomic<void (*)()> WorkerStarting{nullptr};
  // Called by TWorkerCount::CountIn between its increment of the count and its release of the
  // hiring hold.
  static inline std::atomic<void (*)()> CountedIn{nullptr};
  // Called by TWorkerCount::CountOut between its decrement of the count and its decision on the
  // result.
  static inline std::atomic<void (*)()> CountedOut{nullptr};
  // Called by GetWork between taking a chunk (from the thread's run, or a new run) and queuing
  // its line; nothing in the program can fail there, but a failure thrown here must still end the
  // run.
  static inline std::atomic<void (*)()> TicketTaken{nullptr};
  // Called by GetWork with the length that the timing of a thread's last run gives its next run;
  // what it returns is the length taken instead (still no longer than the end and the room let
  // it be): a test sets the runs it needs instead of the clock.
  static inline std::atomic<std::int32_t (*)(std::int32_t)> RunLength{nullptr};
  // Called by a thread that has found no room for its next line, before it says that it waits.
  static inline std::atomic<void (*)()> OutOfRoom{nullptr};
  // Called by a thread that is about to wait for room for its lines.
  static inline std::atomic<void (*)()> WaitingForRoom{nullptr};
  // Called by TLineMerge::Drain right after it has taken its list, before it looks at any channel
  // of it: a channel listed here finds the list empty and must wake the next wait.
  static inline std::atomic<void (*)()> ListTaken{nullptr};
  // Called by TLineMerge::Drain after each channel taken from its list has been armed and drained:
  // a line put here must find the channel armed, and list it again.
  static inline std::atomic<void (*)()> ChannelDrained{nullptr};
  // Called by AddMessage before its look at the channel's arming; when it returns true, the look
  // misses the arming, as it may when the main thread arms the channel while the line is still on
  // its way to memory (the look is no barrier): the line is then left to the thread's next
  // wake-up after a barrier, as the protocol has it.
  static inline std::atomic<bool (*)()> ArmingMissed{nullptr};
};

}  // namespace farm::farming
