#include "farming/Farmer.h"

#include <chrono>
#include <new>
#include <thread>

#include "console/Strings.h"
#include "platform/portable/Console.h"
#include "platform/portable/Format.h"
#include "platform/system/ConsoleDevice.h"
#include "platform/system/Failure.h"

namespace farm::farming {
namespace {

// The most a drained message buffer keeps for the next lines.
constexpr std::size_t MessageBufferKeep = 2 << 20;
// The most the queue holds, in bytes, before the workers that add to it wait for a drain.
constexpr std::size_t MessageQueueLimit = 1 << 20;
// How long the main thread lets lines gather after the first one has woken it.
constexpr auto GatherLines = std::chrono::microseconds(100);

std::unique_ptr<TValue[]> ObtainStorage(std::int32_t count) {
  // new[] checks count * sizeof(TValue) against the address space itself, and reports what
  // cannot be had as a null result here rather than as a failure of its own kind.
  TValue* storage = new (std::nothrow) TValue[static_cast<std::size_t>(count)];
  if (storage == nullptr) {
    throw platform::EOutOfMemory();
  }
  return std::unique_ptr<TValue[]>(storage);
}

}  // namespace

TFarmer::TFarmer(std::int32_t count)
    : FValues(ObtainStorage(count)), FCurrent(0), FLast(static_cast<std::int64_t>(count) - 1) {
  FRoomEvent.Set();
  GenerateValues(count);
}

TFarmer::~TFarmer() = default;

void TFarmer::GenerateValues(std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    FValues[i] = i + 1;
  }
}

bool TFarmer::GetWork(const TValue*& first, const TValue*& last) {
  platform::TLockGuard lock(FWorkLock);
  if (FCurrent > FLast) {
    return false;
  }
  const std::int64_t firstIndex = FCurrent;
  FCurrent += ChunkSize;
  const std::int64_t lastIndex = FCurrent - 1 > FLast ? FLast : FCurrent - 1;
  first = &FValues[firstIndex];
  last = &FValues[lastIndex];
  const std::int64_t bytesToGo = (FLast - lastIndex) * static_cast<std::int64_t>(sizeof(TValue));
  FLine.clear();
  platform::FormatTo(FLine, console::SFarmerBytesToGo, {bytesToGo});
  AddMessage(FLine);
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  FTotal.fetch_add(value, std::memory_order_relaxed);
}

void TFarmer::AddMessage(std::string_view text) {
  bool mustWait = false;
  {
    platform::TLockGuard lock(FMessageLock);
    // The event is set exactly while lines are queued: only the first line after a drain sets
    // it.
    const bool wasEmpty = FMessages.empty();
    FMessages.append(text);
    FMessages.append(platform::LineBreak());
    if (wasEmpty) {
      FMessageEvent.Set();
    }
    // Workers that outrun the console wait for the next drain rather than let the queue grow
    // without bound; only while the main thread drains, so that nobody waits for nothing.
    if (FDraining && FMessages.size() >= MessageQueueLimit) {
      FRoomEvent.Reset();
      mustWait = true;
    }
  }
  if (mustWait) {
    FRoomEvent.Wait();
  }
}

void TFarmer::RegisterWorker() {
  FWorkerCount.Increment();
}

void TFarmer::UnregisterWorker() {
  // Decide on the decrement's own result: once the count has dropped, the farmer may be gone
  // after any other worker's Set.
  if (FWorkerCount.Decrement() < 1) {
    FDoneEvent.Set();
  }
}

void TFarmer::WaitForWorkers() {
  TDraining draining(*this);
  for (;;) {
    const int signalled = platform::WaitForEither(FDoneEvent, FMessageEvent);
    if (signalled != 0) {
      // Busy workers queue a line every few hundred nanoseconds. Draining each one at once
      // would cost a write and a wake-up per line, with the message lock held for each; a
      // moment's pause turns them into one write per hundreds of lines, and the workers queue
      // meanwhile without waking anyone, as the event is already set. The end is drained at
      // once.
      std::this_thread::sleep_for(GatherLines);
    }
    FlushMessages();
    if (signalled == 0) {
      return;
    }
  }
}

void TFarmer::FlushMessages() {
  platform::TLockGuard lock(FMessageLock);
  // One write for the whole drain. A failed write travels on with the lines still queued, as
  // the event is still set.
  platform::console::WriteThrough(FMessages);
  FMessages.clear();
  // A burst of lines (a slow console) must not pin its buffer for the rest of the run.
  if (FMessages.capacity() > MessageBufferKeep) {
    FMessages.shrink_to_fit();
  }
  FMessageEvent.Reset();
  FRoomEvent.Set();
}

TFarmer::TDraining::TDraining(TFarmer& farmer) : FFarmer(farmer) {
  platform::TLockGuard lock(FFarmer.FMessageLock);
  FFarmer.FDraining = true;
}

TFarmer::TDraining::~TDraining() {
  {
    platform::TLockGuard lock(FFarmer.FMessageLock);
    FFarmer.FDraining = false;
  }
  // Also after a failed write: nobody drains any more, so nobody may wait for it.
  FFarmer.FRoomEvent.Set();
}

}  // namespace farm::farming
