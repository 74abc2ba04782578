// The farmer's one job: to hand its values out in chunks, once each, and to keep the total and the
// count of the workers; the lines go through its progress (Progress.cpp).
#include "farming/Farmer.h"

#include <algorithm>
#include <string>

#include "console/Strings.h"
#include "farming/Seams.h"
#include "platform/portable/Format.h"

namespace farm::farming {
namespace {

using TWake = TProgress::TWake;

// The longest "bytes to go" line, for 4 x 2147483647 bytes and then some.
constexpr std::size_t HandOutLineMax = 64;

}  // namespace

TFarmer::TFarmer(std::int32_t count)
    : FStorage(static_cast<std::size_t>(count), sizeof(TValue)),
      FValues(static_cast<TValue*>(FStorage.Data())),
      FLastIndex(static_cast<std::int64_t>(count) - 1) {
  GenerateValues(count);
}

TFarmer::~TFarmer() = default;

void TFarmer::GenerateValues(std::int32_t count) {
  // Counted in 64 bits: the loop the compiler made of a 32-bit count took some 35 % longer over
  // fresh pages (perf samples of the fill, N = 10^8).
  TValue* const values = FValues;
  for (std::int64_t i = 0; i < count; ++i) {
    values[i] = static_cast<TValue>(i + 1);
  }
}

bool TFarmer::GetWork(const TValue*& first, const TValue*& last) {
  // Latecomers find the end on a cache line that is written once, not on the dispenser's, where
  // even a read would pull the cache line away from the thread that takes the next ticket.
  if (FHandedOut.load(std::memory_order_relaxed)) {
    return false;
  }
  TLineChannel& channel = FProgress.ThisThread().Channel;
  if (!channel.TryReserve(HandOutLineMax)) {
    FProgress.ShowLinesAndWaitForRoom(channel, HandOutLineMax);
    // A stop ends the hand-out before it lets the waiting threads go, so one that it let go sees
    // the end here and takes no chunk for a run that has ended.
    if (FHandedOut.load(std::memory_order_relaxed)) {
      return false;
    }
  }
  const std::int64_t firstIndex = FTicket.fetch_add(ChunkSize, std::memory_order_relaxed);
  if (firstIndex > FLastIndex) {
    FHandedOut.store(true, std::memory_order_relaxed);
    // This thread's last line (its report of its last chunk) may be unseen yet.
    FProgress.WakeDrainer(channel, TWake::AfterBarrier);
    return false;
  }
  if (const auto seam = TSeams::TicketTaken.load(std::memory_order_relaxed)) {
    seam();
  }
  const std::int64_t lastIndex = std::min(firstIndex + ChunkSize - 1, FLastIndex);
  first = &FValues[firstIndex];
  last = &FValues[lastIndex];
  const std::int64_t bytesToGo =
      (FLastIndex - lastIndex) * static_cast<std::int64_t>(sizeof(TValue));
  std::string& line = channel.Scratch();
  line.clear();
  platform::FormatTo(line, console::SFarmerBytesToGo, {bytesToGo});
  channel.Put(firstIndex / ChunkSize, line);
  FProgress.WakeDrainer(channel, TWake::AfterBarrier);
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  FProgress.ThisThread().Share += value;
}

void TFarmer::AddMessage(std::string_view text) {
  TLineChannel& channel = FProgress.ThisThread().Channel;
  FProgress.MakeRoom(channel, text.size());
  channel.Put(TLineChannel::NoChunk, text);
  FProgress.WakeDrainer(channel, TWake::IfSeen);
}

void TFarmer::RegisterWorker() {
  FWorkerCount.CountIn();
}

void TFarmer::UnregisterWorker() {
  FProgress.ShowLastLines();
  // Decided on the count's own step: once it has dropped, the farmer may be gone after any other
  // worker's Set.
  if (FWorkerCount.CountOut()) {
    FProgress.SignalDone();
  }
}

void TFarmer::BeginHiring() {
  FWorkerCount.BeginHiring();
}

void TFarmer::ExpectWorker() {
  FWorkerCount.ExpectWorker();
}

void TFarmer::Unexpect() {
  FWorkerCount.Unexpect();
}

void TFarmer::EndHiring() {
  if (FWorkerCount.EndHiring()) {
    FProgress.SignalDone();
  }
}

void TFarmer::PrintWhileEmploying() {
  FProgress.PrintWhileEmploying();
}

void TFarmer::WaitForWorkers() {
  FProgress.WaitForWorkers();
}

void TFarmer::Abandon() {
  FProgress.Abandon();
}

TSum TFarmer::Total() const {
  return FProgress.AddUpShares();
}

}  // namespace farm::farming
