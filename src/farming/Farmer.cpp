#include "farming/Farmer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "console/Strings.h"
#include "farming/Seams.h"
#include "platform/portable/Console.h"
#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace farm::farming {
namespace {

// How long the main thread lets lines gather after the first one has woken it.
constexpr auto GatherLines = std::chrono::microseconds(100);
// The main thread writes whenever it has gathered this much.
constexpr std::size_t WriteBlock = 64 * 1024;
// The most a drained buffer keeps for the next lines.
constexpr std::size_t GatheredKeep = 4 << 20;
// The longest "bytes to go" line, for 4 x 2147483647 bytes and then some.
constexpr std::size_t HandOutLineMax = 64;
// Blocks per channel: the first threads get room for a burst, the rest of a large crowd less.
constexpr std::size_t RoomyChannels = 64;
constexpr int RoomyBlocks = 8;
constexpr int CrowdBlocks = 2;

// Tells farmers apart for the thread-local slot below, also one made where another was.
std::atomic<std::uint64_t> FarmersMade{0};

// The channel of the farmer that the calling thread serves.
struct TServedFarmer {
  std::uint64_t Serial = 0;
  TLineChannel* Channel = nullptr;
};
thread_local TServedFarmer ThisThread;

}  // namespace

TFarmer::TFarmer(std::int32_t count)
    : FStorage(static_cast<std::size_t>(count), sizeof(TValue)),
      FValues(static_cast<TValue*>(FStorage.Data())),
      FLast(static_cast<std::int64_t>(count) - 1),
      FSerial(FarmersMade.fetch_add(1, std::memory_order_relaxed) + 1) {
  GenerateValues(count);
}

TFarmer::~TFarmer() = default;

void TFarmer::GenerateValues(std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    FValues[i] = i + 1;
  }
}

TLineChannel& TFarmer::ChannelOfThisThread() {
  if (ThisThread.Serial == FSerial) {
    return *ThisThread.Channel;
  }
  platform::TLockGuard lock(FMessageLock);
  const int blockLimit = FChannels.size() < RoomyChannels ? RoomyBlocks : CrowdBlocks;
  FChannels.push_back(std::make_unique<TLineChannel>(FDrainState, blockLimit));
  ThisThread = {FSerial, FChannels.back().get()};
  return *ThisThread.Channel;
}

bool TFarmer::GetWork(const TValue*& first, const TValue*& last) {
  // Latecomers find the end on a line that is written once, not on the dispenser's, where even
  // a read would pull the line away from the thread that takes the next ticket.
  if (FHandedOut.load(std::memory_order_relaxed)) {
    return false;
  }
  TLineChannel& channel = ChannelOfThisThread();
  channel.Reserve(HandOutLineMax);
  const std::int64_t firstIndex = FCurrent.fetch_add(ChunkSize, std::memory_order_relaxed);
  if (firstIndex > FLast) {
    FHandedOut.store(true, std::memory_order_relaxed);
    // This thread's last line (its report of its last chunk) may be unseen yet.
    WakeDrainer(channel, TWake::AfterBarrier);
    return false;
  }
  const std::int64_t lastIndex = std::min(firstIndex + ChunkSize - 1, FLast);
  first = &FValues[firstIndex];
  last = &FValues[lastIndex];
  const std::int64_t bytesToGo = (FLast - lastIndex) * static_cast<std::int64_t>(sizeof(TValue));
  std::string& line = channel.Scratch();
  line.clear();
  platform::FormatTo(line, console::SFarmerBytesToGo, {bytesToGo});
  channel.Put(firstIndex / ChunkSize, line);
  WakeDrainer(channel, TWake::AfterBarrier);
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  ChannelOfThisThread().AddToTotal(value);
}

void TFarmer::AddMessage(std::string_view text) {
  TLineChannel& channel = ChannelOfThisThread();
  channel.Put(TLineChannel::NoChunk, text);
  WakeDrainer(channel, TWake::IfSeen);
}

void TFarmer::WakeDrainer(TLineChannel& channel, TWake how) {
  if (how == TWake::AfterBarrier) {
    channel.Publish();
  }
  if (FDrainerArmed.load(std::memory_order_seq_cst) &&
      FDrainerArmed.exchange(false, std::memory_order_relaxed)) {
    FMessageEvent.Set();
  }
}

void TFarmer::RegisterWorker() {
  FWorkerCount.Increment();
}

void TFarmer::UnregisterWorker() {
  // The thread's last lines must not stay unseen while the main thread sleeps.
  if (ThisThread.Serial == FSerial) {
    WakeDrainer(*ThisThread.Channel, TWake::AfterBarrier);
  }
  // Decide on the decrement's own result: once the count has dropped, the farmer may be gone
  // after any other worker's Set.
  const std::int32_t running = FWorkerCount.Decrement();
  if (const auto seam = TSeams::CountedOut.load(std::memory_order_relaxed)) {
    seam();
  }
  if (running < 1) {
    FDoneEvent.Set();
  }
}

TSum TFarmer::Total() const {
  platform::TLockGuard lock(FMessageLock);
  TSum total = 0;
  for (const auto& channel : FChannels) {
    total += channel->Total();
  }
  return total;
}

void TFarmer::Abandon() {
  SetDrainState(TDrainState::Gone);
}

void TFarmer::SetDrainState(TDrainState state) {
  FDrainState.store(state, std::memory_order_seq_cst);
  if (state == TDrainState::Gone) {
    platform::TLockGuard lock(FMessageLock);
    for (const auto& channel : FChannels) {
      channel->StopWaiting();
    }
  }
}

void TFarmer::WaitForWorkers() {
  TDraining draining(*this);
  for (;;) {
    const platform::TSignalled signalled = platform::WaitForEither(FDoneEvent, FMessageEvent);
    if (signalled != platform::TSignalled::First) {
      // Busy workers queue a line every few hundred nanoseconds. Draining at each one would cost
      // a wake-up and a write per line; a moment's pause turns them into one write per hundreds
      // of lines. The end is drained at once.
      std::this_thread::sleep_for(GatherLines);
    }
    FlushMessages();
    if (signalled == platform::TSignalled::First) {
      return;
    }
  }
}

void TFarmer::FlushMessages() {
  // Armed before looking, so that a line published after this look wakes the next wait.
  FMessageEvent.Reset();
  FDrainerArmed.store(true, std::memory_order_seq_cst);
  {
    platform::TLockGuard lock(FMessageLock);
    for (std::size_t i = FDrainOrder.size(); i < FChannels.size(); ++i) {
      FDrainOrder.push_back(FChannels[i].get());
    }
  }
  // Every channel up to its first hand-out line that must wait for an earlier chunk's, then the
  // waiting ones in chunk order for as long as the next chunk's line is among them.
  FWaitingHandOuts.clear();
  for (TLineChannel* channel : FDrainOrder) {
    DrainChannel(*channel);
  }
  while (!FWaitingHandOuts.empty() && FWaitingHandOuts.front().first == FNextChunk) {
    std::pop_heap(FWaitingHandOuts.begin(), FWaitingHandOuts.end(), std::greater<>());
    TLineChannel* const channel = FWaitingHandOuts.back().second;
    FWaitingHandOuts.pop_back();
    DrainChannel(*channel);
  }
  WriteGathered();
}

void TFarmer::DrainChannel(TLineChannel& channel) {
  std::int64_t blockedAt = TLineChannel::NoChunk;
  channel.Drain(FNextChunk, FGathered, blockedAt);
  if (blockedAt != TLineChannel::NoChunk) {
    FWaitingHandOuts.emplace_back(blockedAt, &channel);
    std::push_heap(FWaitingHandOuts.begin(), FWaitingHandOuts.end(), std::greater<>());
  }
  if (FGathered.size() >= WriteBlock) {
    WriteGathered();
  }
}

void TFarmer::WriteGathered() {
  if (FGathered.empty()) {
    return;
  }
  // A failed write travels on with the lines still gathered, for a later drain.
  platform::console::WriteThrough(FGathered);
  FGathered.clear();
  // A burst of lines (a stretch without a drain) must not pin its buffer for the rest of the run.
  if (FGathered.capacity() > GatheredKeep) {
    FGathered.shrink_to_fit();
  }
}

TFarmer::TDraining::TDraining(TFarmer& farmer) : FFarmer(farmer) {
  FFarmer.SetDrainState(TDrainState::Running);
}

TFarmer::TDraining::~TDraining() {
  // Also after a failed write: nobody drains any more, so nobody may wait for it.
  FFarmer.SetDrainState(TDrainState::Gone);
}

}  // namespace farm::farming
