// The Windows backend's state of a TEvent: one kernel32 manual-reset event. Internal to the
// backend; a header of its own so that the backend tests can reach the handle (through
// TEventSeams::Impl) and put one in its place that every call refuses.
#pragma once

#include <windows.h>

#include "platform/system/Event.h"

namespace farm::platform {

class TEvent::TImpl {
 public:
  // Raises ESystemError when the system has no event to give.
  TImpl();
  ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  // Owned; closed by the destructor. Only a test changes it, and puts it back before the end.
  HANDLE Handle;
};

}  // namespace farm::platform
