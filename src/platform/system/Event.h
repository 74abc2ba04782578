// Manual-reset events and the wait for either of two of them.
//
// A TEvent is created not signalled. Set signals it, and it stays signalled until Reset; setting a
// signalled event changes nothing. Any thread may call any operation at any time while the event
// exists.
//
// Lifetime: when a wait returns because of a Set, that Set has completed and touches the event no
// more, so the waiter may destroy the event at once. What the setting thread wrote before Set is
// visible to the thread whose wait returned.
#pragma once

#include <atomic>
#include <memory>

namespace farm::platform {

class TEvent {
 public:
  TEvent();
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // Blocks until the event is signalled.
  void Wait();
  bool IsSet() const;

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;

  friend int WaitForEither(TEvent& first, TEvent& second);
};

// A point where a test may act on the thread of a two-event wait, to force the interleaving that
// the test of a wait woken by an event reset again needs: called after the wait was woken and
// before it looks at the events again, in a backend whose wait wakes apart from looking (the
// Windows wait looks as it wakes, and never calls it). Unset (nullptr) in the program, where it
// costs one relaxed load per wake-up.
struct TEventSeams {
  static inline std::atomic<void (*)()> WokenBeforeLooking{nullptr};
};

// Blocks until at least one of two distinct events is signalled, without a time-out, and reports
// the lowest-numbered signalled one: 0 for first, 1 for second, 0 when both are. A wait that fails
// reports something other than 0.
int WaitForEither(TEvent& first, TEvent& second);

}  // namespace farm::platform
