// The farmer: owns the values, hands them out in chunks, keeps the total, counts the running
// workers and queues the progress lines that only the main thread prints.
//
// Threads: the main thread constructs the farmer, runs WaitForWorkers, reads Total and destroys
// it; workers call the TAFarmer operations concurrently (see Abstraction.h).
//
// Locks: FWorkLock guards FCurrent and FTotal; FMessageLock guards FMessages and the resetting of
// FMessageEvent. Lock order: FWorkLock before FMessageLock (GetWork queues its line while holding
// FWorkLock); no path takes them the other way round. FWorkerCount is changed only atomically,
// outside both locks.
//
// Visibility: everything a worker did before it unregistered is visible to the main thread once
// WaitForWorkers has returned, so Total needs no lock then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "farming/Abstraction.h"
#include "platform/AtomicCounter.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"

namespace farm::farming {

class TFarmer : public TAFarmer {
 public:
  // Obtains the storage for count values (raising EOutOfMemory when it cannot be had) and
  // generates them. count is at least 1.
  explicit TFarmer(std::int32_t count);
  ~TFarmer() override;

  bool GetWork(const TValue*& first, const TValue*& last) override;
  void AddToTotal(TSum value) override;
  void AddMessage(std::string text) override;
  void RegisterWorker() override;
  void UnregisterWorker() override;

  // Main thread: prints the queued lines as they come until the last worker has counted itself
  // out, then prints what remains and returns. A console write failure travels out of it.
  void WaitForWorkers();

  // Main thread, after WaitForWorkers.
  TSum Total() const { return FTotal; }

 protected:
  virtual void GenerateValues(std::int32_t count);

 private:
  void FlushMessages();

  std::unique_ptr<TValue[]> FValues;
  std::int64_t FCurrent = 0;  // guarded by FWorkLock; index of the next value to hand out
  std::int64_t FLast = 0;     // index of the last value
  TSum FTotal = 0;            // guarded by FWorkLock
  platform::TCriticalSection FWorkLock;
  platform::TCriticalSection FMessageLock;
  platform::TEvent FDoneEvent;     // set when the running workers drop below 1; never reset
  platform::TEvent FMessageEvent;  // set while lines are queued; reset under FMessageLock
  platform::TAtomicCounter FWorkerCount;
  std::vector<std::string> FMessages;  // guarded by FMessageLock; oldest first
};

}  // namespace farm::farming
