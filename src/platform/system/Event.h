// Manual-reset events and the wait for either of two of them.
//
// A TEvent is created not signalled. Set signals it, and it stays signalled until Reset; setting a
// signalled event changes nothing. Any thread may call any operation at any time while the event
// exists. An operation that the system cannot carry out raises ESystemError with the system's
// explanation; it never returns as if it had succeeded.
//
// Lifetime: when a wait returns because of a Set, that Set has completed and touches the event no
// more, so the waiter may destroy the event at once. What the setting thread wrote before Set is
// visible to the thread whose wait returned.
#pragma once

#include <memory>

namespace farm::platform {

// Which of the two events of a WaitForEither was signalled.
enum class TSignalled { First, Second };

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

  friend TSignalled WaitForEither(TEvent& first, TEvent& second);
  friend struct TEventSeams;
};

// Blocks until at least one of two distinct events is signalled, without a time-out, and reports
// the signalled one; First when both are.
TSignalled WaitForEither(TEvent& first, TEvent& second);

}  // namespace farm::platform
