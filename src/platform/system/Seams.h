// Points where a test may act inside the platform layer, to force what the system seldom does on
// its own. Unset (nullptr) in the program, where each costs one relaxed load on a path that runs
// rarely or once.
//
// The Windows backend has more in its internal headers, beside the code they stand in for: the
// console read (win32/ConsoleRead.h) and the event's system object (win32/EventImpl.h, reached
// through TEventSeams::Impl).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/system/Event.h"

namespace farm::platform {

struct TEventSeams {
  // Called on the thread of a two-event wait after the wait was woken and before it looks at the
  // events again, in a backend whose wait wakes apart from looking (the Windows wait looks as it
  // wakes, and never calls it): lets a test reset the waking event in between. Costs one relaxed
  // load per wake-up.
  static inline std::atomic<void (*)()> WokenBeforeLooking{nullptr};

  // The backend's own state of an event, whose type the backend's internal header defines: for
  // backend tests that spoil the system object under it.
  static TEvent::TImpl& Impl(TEvent& event) { return *event.FImpl; }
};

struct TProcessSeams {
  // Stands in for the system's count of the processes attached to this process's console (0: it
  // has none), in a backend that has consoles: lets a test put the program in a console window of
  // its own. Read once, when a failure ends the program.
  static inline std::atomic<std::uint32_t (*)()> ConsoleProcessCount{nullptr};
};

}  // namespace farm::platform
