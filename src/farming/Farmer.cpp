#include "farming/Farmer.h"

#include <new>

#include "console/Strings.h"
#include "platform/Console.h"
#include "platform/Failure.h"
#include "platform/Format.h"

namespace farm::farming {
namespace {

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
  AddMessage(platform::Format(console::SFarmerBytesToGo, {bytesToGo}));
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  platform::TLockGuard lock(FWorkLock);
  FTotal += value;
}

void TFarmer::AddMessage(std::string text) {
  platform::TLockGuard lock(FMessageLock);
  // The event is set exactly while lines are queued: only the first line after a drain sets it.
  const bool wasEmpty = FMessages.empty();
  FMessages.push_back(std::move(text));
  if (wasEmpty) {
    FMessageEvent.Set();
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
  for (;;) {
    const int signalled = platform::WaitForEither(FDoneEvent, FMessageEvent);
    FlushMessages();
    if (signalled == 0) {
      return;
    }
  }
}

void TFarmer::FlushMessages() {
  platform::TLockGuard lock(FMessageLock);
  for (const std::string& line : FMessages) {
    platform::console::AppendLine(line);
  }
  // One write for the whole drain.
  platform::console::Flush();
  FMessages.clear();
  FMessageEvent.Reset();
}

}  // namespace farm::farming
