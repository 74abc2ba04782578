// The progress's one job: to carry the lines of the threads that serve a farmer to the console, in
// order, and to tell the main thread when the last worker has counted out.
#include "farming/Progress.h"

#include "platform/system/Pause.h"
#include "platform/system/Thread.h"

namespace farm::farming {
namespace {

// How long the main thread lets lines gather after the first one has woken it, and the least
// time between two prints while it employs workers.
constexpr auto GatherLines = std::chrono::microseconds(100);
// Room per channel, by how many threads came before: the first threads get room for a burst,
// each of a larger crowd a little. The blocks of the first few, about one thread per core, are
// large: while the main thread falls behind, each block it hands back to a waiting owner costs it
// a wake-up of some 8 us. At level 1, where a worker fills 64 KiB in some 50 us, 15 workers on 15
// cores waited 1300 times a run for blocks of 64 KiB, and the main thread spent half of its 22 ms
// of merging on their wake-ups; with four blocks of 256 KiB, 250 times (2 ms). Three of them
// rather than two, so that a lone worker still finds a block free while the main thread pauses to
// let lines gather (two cost W = 1 a fifth of its time); not four, which measured no faster and
// would take a crowd's memory past its budget. 18 MiB for the first 64 threads together.
constexpr TRoom Rooms[] = {FirstRoom, {64, 16 * 1024, 8}, {SIZE_MAX, 2 * 1024, 2}};

constexpr const TRoom& RoomAfter(std::size_t threads) {
  const TRoom* room = Rooms;
  while (threads >= room->Before) {
    ++room;
  }
  return *room;
}

// Tells the progress of one farmer from another's for the thread-local slot, also one made where
// another was.
std::atomic<std::uint64_t> GProgressMade{0};

}  // namespace

TProgress::TProgress(std::atomic<bool>& handedOut, std::atomic<bool>& handOutEnded)
    : FSerial(GProgressMade.fetch_add(1, std::memory_order_relaxed) + 1),
      FHandedOut(handedOut),
      FHandOutEnded(handOutEnded) {}

TProgress::~TProgress() = default;

TThreadRecord* TProgress::FindThisThread() {
  platform::TLockGuard lock(FRecordLock);
  const auto found = FRecordOfThread.find(std::this_thread::get_id());
  return found == FRecordOfThread.end() ? nullptr : found->second;
}

TThreadRecord& TProgress::RecordThisThread() {
  platform::TLockGuard lock(FRecordLock);
  // A thread whose identity was a finished thread's before takes that record over: its channel
  // and share hold the finished thread's lines and sum, which stay right (docs/PROTOCOL.md).
  TThreadRecord*& record = FRecordOfThread[std::this_thread::get_id()];
  if (record == nullptr) {
    const TRoom& room = RoomAfter(FRecords.size());
    // The slot is filled only once the list owns the record: if either allocation throws, it
    // stays empty, and the thread's next call tries again.
    FRecords.push_back(std::make_unique<TThreadRecord>(FDrainState, room.BlockSize, room.Blocks));
    record = FRecords.back().get();
  }
  GServed = {FSerial, record};
  return *record;
}

void TProgress::ShowLinesAndWaitForRoom(TLineChannel& channel, std::size_t size,
                                        std::size_t lines) {
  // The room comes back only once the main thread has read this thread's lines, and the last of
  // them may have been put by an AddMessage whose look did not find the channel armed: unseen,
  // like the link to its block, until this thread's next barrier. Without this one, the thread
  // would wait for a drain that does not know of its lines.
  WakeDrainer(channel, TWake::AfterBarrier);
  channel.Reserve(size, lines);
}

void TProgress::ShowLastLines() {
  // The thread's last lines must not stay unseen while the main thread sleeps, also when the
  // thread has served another farmer since its last line here.
  TThreadRecord* const record = GServed.Serial == FSerial ? GServed.Record : FindThisThread();
  if (record != nullptr) {
    WakeDrainer(record->Channel, TWake::AfterBarrier);
  }
  // A worker that failed counts itself out after it kept its failure: the main thread must hear of
  // it even when no line of this thread's is new, and stop the run (WaitForWorkers).
  if (platform::ThreadFailureKept()) {
    FMessageEvent.Set();
  }
}

void TProgress::SignalDone() {
  FDoneEvent.Set();
}

TSum TProgress::AddUpShares() const {
  platform::TLockGuard lock(FRecordLock);
  TSum total = 0;
  for (const auto& record : FRecords) {
    total += record->Share;
  }
  return total;
}

void TProgress::Abandon() {
  // No more chunks either: their lines nobody would read, and with nobody draining they would only
  // pile up in memory while the process ends (under 32-bit Wine, with the memory gone to threads,
  // the workers' failed allocations then ended the process in an abort instead of the report).
  EndRun();
}

void TProgress::EndRun() {
  // The hand-out ends, the chunks left in the threads' runs included, before the waiting threads
  // are let go: one that a stop let go sees the end.
  FHandOutEnded.store(true, std::memory_order_relaxed);
  FHandedOut.store(true, std::memory_order_relaxed);
  SetDrainState(TDrainState::Gone);
}

void TProgress::SetDrainState(TDrainState state) {
  FDrainState.store(state, std::memory_order_seq_cst);
  if (state == TDrainState::Gone) {
    platform::TLockGuard lock(FRecordLock);
    for (const auto& record : FRecords) {
      record->Channel.StopWaiting();
    }
  }
}

void TProgress::PrintWhileEmploying() {
  if (!FMerge.HasWork()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastPrint < GatherLines) {
    return;
  }
  FLastPrint = now;
  // About one write block at most (the budget stops a channel at a turn too): the main thread has
  // workers to employ, and a drain while lines come faster than the merge takes them would hold
  // the employing up for as long as they come.
  FlushMessages(TLineMerge::WriteBlock);
}

void TProgress::WaitForWorkers() {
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

void TProgress::StopAfterFailure() {
  // The run ends with the failure, not a total: no more chunks, and nobody waits for room, since
  // a worker that failed between its ticket and its line holds up the merge for good. Every worker
  // then counts itself out after the chunk at hand, and the done event ends the wait.
  FStopped = true;
  EndRun();
}

void TProgress::FlushMessages(std::size_t budget) {
  // Reset before the merge takes its list: a channel listed after the take sets it again.
  FMessageEvent.Reset();
  FLinesCameFast = FMerge.Drain(budget) >= TLineMerge::WriteBlock;
}

TProgress::TDraining::TDraining(TProgress& progress) : FProgress(progress) {
  FProgress.SetDrainState(TDrainState::Running);
}

TProgress::TDraining::~TDraining() {
  // Also after a failed write: nobody drains any more, so nobody may wait for it.
  FProgress.SetDrainState(TDrainState::Gone);
}

}  // namespace farm::farming
