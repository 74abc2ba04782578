#include "farming/Farmer.h"

#include <algorithm>
#include <string>

#include "console/Strings.h"
#include "farming/Seams.h"
#include "platform/portable/Format.h"
#include "platform/system/Pause.h"
#include "platform/system/Thread.h"

namespace farm::farming {
namespace {

// How long the main thread lets lines gather after the first one has woken it, and the least
// time between two prints while it employs workers.
constexpr auto GatherLines = std::chrono::microseconds(100);
// The longest "bytes to go" line, for 4 x 2147483647 bytes and then some.
constexpr std::size_t HandOutLineMax = 64;
// Room per channel, by how many threads came before: the first threads get room for a burst,
// each of a larger crowd a little. The blocks of the first few, about one thread per core, are
// large: at level 1 a worker fills 16 KiB in some 30 us, and while the main thread falls behind,
// each block it hands back to a waiting owner costs it a wake-up (with 15 workers on 15 cores,
// 2000 of them a run at 16 KiB, 250 at 64 KiB). 14 MiB for the first 64 threads together.
struct TRoom {
  std::size_t Before;  // for the threads that came before this many
  std::uint32_t BlockSize;
  int Blocks;
};
constexpr TRoom Rooms[] = {{16, 64 * 1024, 8}, {64, 16 * 1024, 8}, {SIZE_MAX, 2 * 1024, 2}};

constexpr const TRoom& RoomAfter(std::size_t threads) {
  const TRoom* room = Rooms;
  while (threads >= room->Before) {
    ++room;
  }
  return *room;
}

// Tells farmers apart for the thread-local slot below, also one made where another was.
std::atomic<std::uint64_t> GFarmersMade{0};

}  // namespace

struct TThreadRecord {
  TThreadRecord(const std::atomic<TDrainState>& drainState, std::uint32_t blockSize, int blockLimit)
      : Channel(drainState, blockSize, blockLimit) {}
  TLineChannel Channel;
  TSum Total = 0;  // the thread's share of the total: only the thread itself adds to it
};

namespace {

// The record of the farmer that the calling thread serves, and which farmer that is.
struct TServedFarmer {
  std::uint64_t Serial = 0;
  TThreadRecord* Record = nullptr;
};
thread_local TServedFarmer GServedFarmer;

}  // namespace

TFarmer::TFarmer(std::int32_t count)
    : FStorage(static_cast<std::size_t>(count), sizeof(TValue)),
      FValues(static_cast<TValue*>(FStorage.Data())),
      FLastIndex(static_cast<std::int64_t>(count) - 1),
      FSerial(GFarmersMade.fetch_add(1, std::memory_order_relaxed) + 1) {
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

TThreadRecord* TFarmer::FindThisThread() {
  platform::TLockGuard lock(FChannelListLock);
  const auto found = FThreadRecords.find(std::this_thread::get_id());
  return found == FThreadRecords.end() ? nullptr : found->second;
}

TThreadRecord& TFarmer::ThisThread() {
  // Three times a chunk: the check stays inline, a thread's first call goes to RecordThisThread.
  if (GServedFarmer.Serial == FSerial) [[likely]] {
    return *GServedFarmer.Record;
  }
  return RecordThisThread();
}

TThreadRecord& TFarmer::RecordThisThread() {
  platform::TLockGuard lock(FChannelListLock);
  TThreadRecord*& record = FThreadRecords[std::this_thread::get_id()];
  if (record == nullptr) {
    const TRoom& room = RoomAfter(FThreads.size());
    // The slot is filled only once the list owns the record: if either allocation throws, it
    // stays empty, and the thread's next call tries again.
    FThreads.push_back(std::make_unique<TThreadRecord>(FDrainState, room.BlockSize, room.Blocks));
    record = FThreads.back().get();
  }
  GServedFarmer = {FSerial, record};
  return *record;
}

bool TFarmer::GetWork(const TValue*& first, const TValue*& last) {
  // Latecomers find the end on a cache line that is written once, not on the dispenser's, where
  // even a read would pull the cache line away from the thread that takes the next ticket.
  if (FHandedOut.load(std::memory_order_relaxed)) {
    return false;
  }
  TLineChannel& channel = ThisThread().Channel;
  MakeRoom(channel, HandOutLineMax);
  const std::int64_t firstIndex = FTicket.fetch_add(ChunkSize, std::memory_order_relaxed);
  if (firstIndex > FLastIndex) {
    FHandedOut.store(true, std::memory_order_relaxed);
    // This thread's last line (its report of its last chunk) may be unseen yet.
    WakeDrainer(channel, TWake::AfterBarrier);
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
  WakeDrainer(channel, TWake::AfterBarrier);
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  ThisThread().Total += value;
}

void TFarmer::AddMessage(std::string_view text) {
  TLineChannel& channel = ThisThread().Channel;
  MakeRoom(channel, text.size());
  channel.Put(TLineChannel::NoChunk, text);
  WakeDrainer(channel, TWake::IfSeen);
}

void TFarmer::MakeRoom(TLineChannel& channel, std::size_t size) {
  if (channel.TryReserve(size)) {
    return;
  }
  // The room comes back only once the main thread has read this thread's lines, and the last of
  // them may have been put by an AddMessage whose look did not find the channel armed: unseen,
  // like the link to its block, until this thread's next barrier. Without this one, the thread
  // would wait for a drain that does not know of its lines.
  WakeDrainer(channel, TWake::AfterBarrier);
  channel.Reserve(size);
}

void TFarmer::WakeDrainer(TLineChannel& channel, TWake how) {
  if (how == TWake::AfterBarrier) {
    channel.Publish();
  } else if (const auto seam = TSeams::ArmingMissed.load(std::memory_order_relaxed);
             seam != nullptr && seam()) {
    return;
  }
  if (channel.Disarm() && FMerge.List(channel)) {
    FMessageEvent.Set();
  }
}

void TFarmer::RegisterWorker() {
  FWorkerCount.CountIn();
}

void TFarmer::UnregisterWorker() {
  // The thread's last lines must not stay unseen while the main thread sleeps, also when the
  // thread has served another farmer since its last line here.
  TThreadRecord* const record =
      GServedFarmer.Serial == FSerial ? GServedFarmer.Record : FindThisThread();
  if (record != nullptr) {
    WakeDrainer(record->Channel, TWake::AfterBarrier);
  }
  // A worker that failed counts itself out after it kept its failure: the main thread must hear of
  // it even when no line of this thread's is new, and stop the run (WaitForWorkers).
  if (platform::ThreadFailureKept()) {
    FMessageEvent.Set();
  }
  // Decided on the count's own step: once it has dropped, the farmer may be gone after any other
  // worker's Set.
  if (FWorkerCount.CountOut()) {
    FDoneEvent.Set();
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
    FDoneEvent.Set();
  }
}

TSum TFarmer::Total() const {
  platform::TLockGuard lock(FChannelListLock);
  TSum total = 0;
  for (const auto& thread : FThreads) {
    total += thread->Total;
  }
  return total;
}

void TFarmer::Abandon() {
  // No more chunks either: their lines nobody would read, and with nobody draining they would only
  // pile up in memory while the process ends (under 32-bit Wine, with the memory gone to threads,
  // the workers' failed allocations then ended the process in an abort instead of the report).
  EndHandOut();
}

void TFarmer::EndHandOut() {
  FHandedOut.store(true, std::memory_order_relaxed);
  SetDrainState(TDrainState::Gone);
}

void TFarmer::SetDrainState(TDrainState state) {
  FDrainState.store(state, std::memory_order_seq_cst);
  if (state == TDrainState::Gone) {
    platform::TLockGuard lock(FChannelListLock);
    for (const auto& thread : FThreads) {
      thread->Channel.StopWaiting();
    }
  }
}

void TFarmer::PrintWhileEmploying() {
  if (!FMerge.HasWork()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastPrint < GatherLines) {
    return;
  }
  FLastPrint = now;
  // One write block at most: the main thread has workers to employ, and a drain while lines come
  // faster than the merge takes them would hold the employing up for as long as they come.
  FlushMessages(TLineMerge::WriteBlock);
}

void TFarmer::WaitForWorkers() {
  TDraining draining(*this);
  for (;;) {
    // Before every wait, the first included: a drain of PrintWhileEmploying may have taken the
    // wake-up of a failure kept while the workers were being employed.
    if (!FStopped && platform::ThreadFailureKept()) {
      StopAfterFailure();
    }
    // Lines whose turn has come, left by a drain of PrintWhileEmploying that stopped at its budget,
    // need no wake-up: none may come for them.
    const bool due = FMerge.HasDue();
    const platform::TSignalled signalled =
        due ? platform::TSignalled::Second : platform::WaitForEither(FDoneEvent, FMessageEvent);
    if (signalled != platform::TSignalled::First && !FLinesCameFast && !due) {
      // Workers that queue a line every few tens of microseconds would cost a wake-up and a write
      // per line; a moment's pause turns them into one write per hundreds of lines.
      platform::PauseFor(GatherLines);
    }
    FlushMessages();
    if (signalled == platform::TSignalled::First) {
      return;
    }
  }
}

void TFarmer::StopAfterFailure() {
  // The run ends with the failure, not a total: no more chunks, and nobody waits for room, since
  // a worker that failed between its ticket and its line holds up the merge for good. Every worker
  // then counts itself out after the chunk at hand, and the done event ends the wait.
  FStopped = true;
  EndHandOut();
}

void TFarmer::FlushMessages(std::size_t budget) {
  // Reset before the merge takes its list: a channel listed after the take sets it again.
  FMessageEvent.Reset();
  FLinesCameFast = FMerge.Drain(budget) >= TLineMerge::WriteBlock;
}

TFarmer::TDraining::TDraining(TFarmer& farmer) : FFarmer(farmer) {
  FFarmer.SetDrainState(TDrainState::Running);
}

TFarmer::TDraining::~TDraining() {
  // Also after a failed write: nobody drains any more, so nobody may wait for it.
  FFarmer.SetDrainState(TDrainState::Gone);
}

}  // namespace farm::farming
