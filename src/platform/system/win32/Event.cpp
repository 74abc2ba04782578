// Events are kernel32 manual-reset events. SetEvent and the waits are calls into the system,
// which orders memory around them and holds its own reference to the event for as long as a call
// runs, so a waiter may close the event as soon as its wait has returned.
#include "platform/system/Event.h"

#include <windows.h>

#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

constexpr std::string_view SEventCreationError = "Cannot create an event: %s";

}  // namespace

class TEvent::TImpl {
 public:
  TImpl() : Handle(CreateEventA(nullptr, TRUE /* manual reset */, FALSE, nullptr)) {
    // Without a handle every wait would fail at once and the waiting loops would spin.
    if (Handle == nullptr) {
      throw EFailure(
          "system error",
          Format(SEventCreationError, {DescribeSystemError(static_cast<int>(GetLastError()))}));
    }
  }
  ~TImpl() { CloseHandle(Handle); }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  const HANDLE Handle;
};

TEvent::TEvent() : FImpl(std::make_unique<TImpl>()) {}
TEvent::~TEvent() = default;

void TEvent::Set() {
  SetEvent(FImpl->Handle);
}

void TEvent::Reset() {
  ResetEvent(FImpl->Handle);
}

void TEvent::Wait() {
  WaitForSingleObject(FImpl->Handle, INFINITE);
}

bool TEvent::IsSet() const {
  return WaitForSingleObject(FImpl->Handle, 0) == WAIT_OBJECT_0;
}

int WaitForEither(TEvent& first, TEvent& second) {
  const HANDLE handles[2] = {first.FImpl->Handle, second.FImpl->Handle};
  // Wait for any, no time-out: the system reports the lowest index among the signalled events.
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
    return static_cast<int>(result - WAIT_OBJECT_0);
  }
  return -1;
}

}  // namespace farm::platform
