// Events on a mutex and condition variable each. A two-event wait enlists a watcher with both
// events; Set wakes the watchers while it holds the event's mutex, and a waiter takes that mutex
// again before it returns, so a returned wait never races with the Set that woke it.
#include "platform/system/Event.h"

#include <cassert>
#include <condition_variable>
#include <mutex>

#include "platform/system/Seams.h"

namespace farm::platform {
namespace {

struct TWatcher {
  std::mutex Lock;
  std::condition_variable Woken;
  bool Notified = false;  // guarded by Lock
};

// One enlistment of a watcher with one event; lives on the waiting thread's stack.
struct TWatcherLink {
  TWatcher* Watcher;
  TWatcherLink* Next = nullptr;
};

}  // namespace

class TEvent::TImpl {
 public:
  std::mutex Lock;
  std::condition_variable Changed;
  bool Signalled = false;            // guarded by Lock
  TWatcherLink* Watchers = nullptr;  // guarded by Lock

  void Enlist(TWatcherLink& link) {
    link.Next = Watchers;
    Watchers = &link;
  }

  void Withdraw(TWatcherLink& link) {
    for (TWatcherLink** p = &Watchers; *p != nullptr; p = &(*p)->Next) {
      if (*p == &link) {
        *p = link.Next;
        return;
      }
    }
  }
};

TEvent::TEvent() : FImpl(std::make_unique<TImpl>()) {}
TEvent::~TEvent() = default;

void TEvent::Set() {
  std::lock_guard lock(FImpl->Lock);
  FImpl->Signalled = true;
  FImpl->Changed.notify_all();
  for (TWatcherLink* link = FImpl->Watchers; link != nullptr; link = link->Next) {
    std::lock_guard watcherLock(link->Watcher->Lock);
    link->Watcher->Notified = true;
    link->Watcher->Woken.notify_one();
  }
}

void TEvent::Reset() {
  std::lock_guard lock(FImpl->Lock);
  FImpl->Signalled = false;
}

void TEvent::Wait() {
  std::unique_lock lock(FImpl->Lock);
  FImpl->Changed.wait(lock, [this] { return FImpl->Signalled; });
}

bool TEvent::IsSet() const {
  std::lock_guard lock(FImpl->Lock);
  return FImpl->Signalled;
}

TSignalled WaitForEither(TEvent& first, TEvent& second) {
  assert(&first != &second);
  TEvent::TImpl& a = *first.FImpl;
  TEvent::TImpl& b = *second.FImpl;
  for (;;) {
    TWatcher watcher;
    TWatcherLink linkA{&watcher};
    TWatcherLink linkB{&watcher};
    {
      std::scoped_lock both(a.Lock, b.Lock);
      if (a.Signalled) {
        return TSignalled::First;
      }
      if (b.Signalled) {
        return TSignalled::Second;
      }
      a.Enlist(linkA);
      b.Enlist(linkB);
    }
    {
      std::unique_lock lock(watcher.Lock);
      watcher.Woken.wait(lock, [&watcher] { return watcher.Notified; });
    }
    if (void (*const seam)() = TEventSeams::WokenBeforeLooking.load(std::memory_order_relaxed)) {
      seam();
    }
    std::scoped_lock both(a.Lock, b.Lock);
    a.Withdraw(linkA);
    b.Withdraw(linkB);
    if (a.Signalled) {
      return TSignalled::First;
    }
    if (b.Signalled) {
      return TSignalled::Second;
    }
    // Reset again before this thread looked: wait anew.
  }
}

}  // namespace farm::platform
