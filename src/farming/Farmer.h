// The farmer: owns the values, hands them out in chunks, keeps the total, counts the running
// workers and queues the progress lines that only the main thread prints.
//
// Threads: the main thread constructs the farmer, runs WaitForWorkers, reads Total and destroys
// it; workers call the TAFarmer operations concurrently (see Abstraction.h).
//
// Locks: FWorkLock guards FCurrent (and FLine); FMessageLock guards FMessages and the resetting of
// FMessageEvent. Lock order: FWorkLock before FMessageLock (GetWork queues its line while holding
// FWorkLock); no path takes them the other way round. FWorkerCount and FTotal are changed only
// atomically, outside both locks: the total needs no order, and a lock for it would cost the
// workers one more trip through the contended work lock per chunk.
//
// Queue: at most about 1 MiB of lines while WaitForWorkers runs. A worker whose line fills it
// waits, after releasing FMessageLock (but still holding FWorkLock when queuing from GetWork), for
// FRoomEvent, which every drain sets; the main thread never takes FWorkLock, so the drain always
// comes. WaitForWorkers lets lines gather for a moment (100 us) after a line has woken it, so
// that busy workers' lines go out hundreds to a write; the last drain, after the done event, is
// not delayed.
//
// Visibility: everything a worker did before it unregistered is visible to the main thread once
// WaitForWorkers has returned, so Total needs no lock then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "farming/Abstraction.h"
#include "platform/system/AtomicCounter.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"

namespace farm::farming {

class TFarmer : public TAFarmer {
 public:
  static constexpr std::size_t CacheLine = 64;

  // Obtains the storage for count values (raising EOutOfMemory when it cannot be had) and
  // generates them. count is at least 1.
  explicit TFarmer(std::int32_t count);
  ~TFarmer() override;

  bool GetWork(const TValue*& first, const TValue*& last) override;
  void AddToTotal(TSum value) override;
  void AddMessage(std::string_view text) override;
  void RegisterWorker() override;
  void UnregisterWorker() override;

  // Main thread: prints the queued lines as they come until the last worker has counted itself
  // out, then prints what remains and returns. A console write failure travels out of it.
  void WaitForWorkers();

  // Main thread, after WaitForWorkers.
  TSum Total() const { return FTotal.load(std::memory_order_relaxed); }

 protected:
  virtual void GenerateValues(std::int32_t count);

 private:
  // Marks the stretch in which WaitForWorkers drains the queue, and lets waiting workers go on
  // every way out of it.
  class TDraining {
   public:
    explicit TDraining(TFarmer& farmer);
    ~TDraining();
    TDraining(const TDraining&) = delete;
    TDraining& operator=(const TDraining&) = delete;

   private:
    TFarmer& FFarmer;
  };

  void FlushMessages();

  std::unique_ptr<TValue[]> FValues;
  // What the work lock guards and what the message lock guards sit on cache lines of their own,
  // so that a worker holding one lock does not pull away the data under the other.
  alignas(CacheLine) std::int64_t FCurrent = 0;  // guarded by FWorkLock; next value to hand out
  std::int64_t FLast = 0;                        // index of the last value
  std::atomic<TSum> FTotal{0};
  std::string FLine;  // guarded by FWorkLock; GetWork formats its line here
  platform::TCriticalSection FWorkLock;
  alignas(CacheLine) platform::TCriticalSection FMessageLock;
  platform::TEvent FDoneEvent;     // set when the running workers drop below 1; never reset
  platform::TEvent FMessageEvent;  // set while lines are queued; reset under FMessageLock
  platform::TAtomicCounter FWorkerCount;
  // Guarded by FMessageLock. The queued lines, oldest first, each ending in the platform's line
  // break, back to back in one buffer: queuing a line is one copy, with no allocation once the
  // buffer has grown, and a drain hands the whole buffer to the console at once.
  std::string FMessages;
  bool FDraining = false;       // guarded by FMessageLock; true while WaitForWorkers runs
  platform::TEvent FRoomEvent;  // set while the queue has room; reset under FMessageLock
};

}  // namespace farm::farming
