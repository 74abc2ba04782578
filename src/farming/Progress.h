// The farmer's progress: every serving thread's lines on their way to the console, and the main
// thread's wait for the workers.
//
// Records: a thread's first call makes its record (its TLineChannel and its share of the total),
// found again through a thread-local slot, or by the thread's std::thread::id once it comes back
// from another farmer. Queuing takes no lock; a thread that has put a line wakes the main thread
// (WakeDrainer), and one that must wait for room first makes its lines seen (MakeRoom).
// The main thread drains in PrintWhileEmploying and WaitForWorkers, merging the channels in
// hand-out order (LineMerge.h); a stop or Abandon ends the farmer's hand-out and lets every
// waiting thread go.
// Threads: ThisThread, MakeRoom, WakeDrainer, ShowLastLines and SignalDone on any serving thread,
// the rest on the main thread. Lock: FRecordLock guards the list and the map of the records.
// Properties: NoLineUnannounced, NoWaitOnceGone, EndsFinishedOrReported (tests/model/farm.pml).
// The road of a line, the wake-ups and why they hold: docs/PROTOCOL.md.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "farming/Abstraction.h"
#include "farming/LineChannel.h"
#include "farming/LineMerge.h"
#include "farming/Seams.h"
#include "platform/system/CacheLine.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"

namespace farm::farming {

// The room of a channel, by how many threads came before it (Progress.cpp says why these sizes).
struct TRoom {
  std::size_t Before;  // for the threads that came before this many
  std::uint32_t BlockSize;
  int Blocks;
};
// The room of the first threads, about one a core.
inline constexpr TRoom FirstRoom{16, 256 * 1024, 3};

// A thread's run of chunks (the farmer's hand-out, Farmer.h): Next up to End (exclusive) are its
// own, not begun yet.
struct TRun {
  std::int32_t Next = 0;
  std::int32_t End = 0;
  std::int32_t Length = 1;  // of the thread's last run
  std::chrono::steady_clock::time_point Taken;
};

// What the farmer keeps for one thread that serves it. Only that thread puts into the channel,
// adds to the share and takes from the run.
struct TThreadRecord {
  TThreadRecord(const std::atomic<TDrainState>& drainState, std::uint32_t blockSize, int blockLimit)
      : Channel(drainState, blockSize, blockLimit) {}
  TLineChannel Channel;
  TSum Share = 0;  // the thread's share of the total
  TRun Run;
};

// The farmer (its progress's serial) that a thread last served, and its record there.
struct TServedFarmer {
  std::uint64_t Serial = 0;
  TThreadRecord* Record = nullptr;
};

class TProgress {
 public:
  // handedOut and handOutEnded: the farmer's end of the hand-out (every chunk taken) and its stop
  // (not even the chunks left in a thread's run), which a stop after a failure and Abandon set.
  TProgress(std::atomic<bool>& handedOut, std::atomic<bool>& handOutEnded);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  // The calling thread's record, made on its first call (raising std::bad_alloc when it cannot).
  TThreadRecord& ThisThread();
  // The calling thread's record when this is the farmer it last served, else nullptr; no lock.
  TThreadRecord* LastServed() const;
  // ThisThread without the look at the slot: finds or makes the record under the record lock,
  // and remembers it.
  TThreadRecord& RecordThisThread();
  // The calling thread's record, or nullptr when it has none; takes the record lock.
  TThreadRecord* FindThisThread();

  // How a thread that has just put a line makes sure the main thread sees it.
  enum class TWake {
    // The channel's Publish (a full barrier), then a look at its arming.
    AfterBarrier,
    // Only the look: a line it misses is covered by the thread's next AfterBarrier (its next
    // GetWork or its UnregisterWorker).
    IfSeen,
  };
  void WakeDrainer(TLineChannel& channel, TWake how);
  // Room in the calling thread's channel for a line (or lines) of up to size bytes: a thread that
  // has to wait for it first makes its lines seen (ShowLinesAndWaitForRoom).
  void MakeRoom(TLineChannel& channel, std::size_t size);
  void ShowLinesAndWaitForRoom(TLineChannel& channel, std::size_t size, std::size_t lines = 1);
  // The calling thread's part of UnregisterWorker before it counts out: its last lines made seen,
  // also when it has served another farmer since, and the main thread woken for a kept failure.
  void ShowLastLines();
  // The last worker has counted out.
  void SignalDone();

  // Main thread, between the workers it employs: prints the lines that have come, about one write
  // block at most, if any came and a moment has passed since the last print. Never waits.
  void PrintWhileEmploying();
  // Main thread: prints the lines as they come until the done event, then what remains. Once a
  // thread has kept a failure, the run stops: no more chunks, and nobody waits for room.
  void WaitForWorkers();
  // Main thread, instead of WaitForWorkers: nobody will drain, so no more chunks, no more waits.
  void Abandon();
  // Main thread, after WaitForWorkers: the shares of every thread added up.
  TSum AddUpShares() const;

 private:
  // Marks the stretch in which WaitForWorkers drains, and lets waiting threads go on every way out.
  class TDraining {
   public:
    explicit TDraining(TProgress& progress);
    ~TDraining();
    TDraining(const TDraining&) = delete;
    TDraining& operator=(const TDraining&) = delete;

   private:
    TProgress& FProgress;
  };

  void SetDrainState(TDrainState state);
  // The run ends without its total: no more chunks, and nobody drains or waits for room.
  void EndRun();
  void StopAfterFailure();
  // One drain, from the reset of the wake-up to the last write (TLineMerge::Drain: the budget).
  void FlushMessages(std::size_t budget = SIZE_MAX);

  // The record of the farmer that the calling thread last served. Defined here, so that the
  // farmer's calls reach it as directly as the progress's own.
  static inline constinit thread_local TServedFarmer GServed{};

  // Read by every call of every thread; written only by the constructor.
  const std::uint64_t FSerial;
  std::atomic<bool>& FHandedOut;
  std::atomic<bool>& FHandOutEnded;

  alignas(platform::CacheLineSize) std::atomic<TDrainState> FDrainState{TDrainState::Expected};
  platform::TEvent FDoneEvent;     // set when the running workers drop below 1; never reset
  platform::TEvent FMessageEvent;  // set when a channel is listed with an empty list; reset by
                                   // each drain

  mutable platform::TCriticalSection FRecordLock;
  // Every record, in the order the threads came; owned.
  std::vector<std::unique_ptr<TThreadRecord>> FRecords FARM_GUARDED_BY(FRecordLock);
  // Each thread's record, by the thread's identity.
  std::unordered_map<std::thread::id, TThreadRecord*> FRecordOfThread FARM_GUARDED_BY(FRecordLock);

  // The main thread's own.
  TLineMerge FMerge;
  bool FLinesCameFast = false;                       // the last drain took a whole write block
  bool FStopped = false;                             // StopAfterFailure has run
  std::chrono::steady_clock::time_point FLastPrint;  // of PrintWhileEmploying
};

// Three times a chunk: the check stays inline, a thread's first call goes to RecordThisThread.
inline TThreadRecord& TProgress::ThisThread() {
  if (GServed.Serial == FSerial) [[likely]] {
    return *GServed.Record;
  }
  return RecordThisThread();
}

inline TThreadRecord* TProgress::LastServed() const {
  return GServed.Serial == FSerial ? GServed.Record : nullptr;
}

inline void TProgress::WakeDrainer(TLineChannel& channel, TWake how) {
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

inline void TProgress::MakeRoom(TLineChannel& channel, std::size_t size) {
  if (!channel.TryReserve(size)) {
    ShowLinesAndWaitForRoom(channel, size);
  }
}

}  // namespace farm::farming
