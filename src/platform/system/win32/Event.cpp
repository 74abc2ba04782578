// Events are kernel32 manual-reset events. SetEvent and the waits are calls into the system,
// which orders memory around them and holds its own reference to the event for as long as a call
// runs, so a waiter may close the event as soon as its wait has returned.
//
// Every call's result is checked: a wait that failed and returned as if an event had come would
// let a waiting loop spin, and a Set that did nothing would leave its waiter blocked for ever.
#include "platform/system/Event.h"

#include <windows.h>

#include "platform/system/Failure.h"
#include "platform/system/win32/EventImpl.h"
#include "platform/system/win32/SystemText.h"

namespace farm::platform {
namespace {

[[noreturn]] void RaiseLastError(std::string_view text) {
  throw ESystemError(FillIn(text, win32::DescribeLastError()));
}

}  // namespace

TEvent::TImpl::TImpl() : Handle(CreateEventA(nullptr, TRUE /* manual reset */, FALSE, nullptr)) {
  if (Handle == nullptr) {
    RaiseLastError(SEventCreationError);
  }
}

TEvent::TImpl::~TImpl() {
  CloseHandle(Handle);
}

TEvent::TEvent() : FImpl(std::make_unique<TImpl>()) {}
TEvent::~TEvent() = default;

void TEvent::Set() {
  if (!SetEvent(FImpl->Handle)) {
    RaiseLastError(SEventSetError);
  }
}

void TEvent::Reset() {
  if (!ResetEvent(FImpl->Handle)) {
    RaiseLastError(SEventResetError);
  }
}

void TEvent::Wait() {
  if (WaitForSingleObject(FImpl->Handle, INFINITE) != WAIT_OBJECT_0) {
    RaiseLastError(SEventWaitError);
  }
}

bool TEvent::IsSet() const {
  const DWORD result = WaitForSingleObject(FImpl->Handle, 0);
  if (result != WAIT_OBJECT_0 && result != WAIT_TIMEOUT) {
    RaiseLastError(SEventWaitError);
  }
  return result == WAIT_OBJECT_0;
}

TSignalled WaitForEither(TEvent& first, TEvent& second) {
  const HANDLE handles[2] = {first.FImpl->Handle, second.FImpl->Handle};
  // Wait for any, no time-out: the system reports the lowest index among the signalled events.
  switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return TSignalled::First;
    case WAIT_OBJECT_0 + 1:
      return TSignalled::Second;
    default:
      RaiseLastError(SEventWaitError);
  }
}

}  // namespace farm::platform
