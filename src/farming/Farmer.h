// The farmer: owns the values, hands them out in chunks, keeps the total, counts the running
// workers and queues the progress lines that only the main thread prints.
//
// Threads: the main thread constructs the farmer, hires the workers (BeginHiring ... EndHiring,
// through THiring), prints while it employs them (PrintWhileEmploying), runs WaitForWorkers,
// reads Total and destroys it; workers call the TAFarmer operations concurrently (see
// Abstraction.h).
//
// Hand-out: one atomic step. FTicket is a ticket dispenser: GetWork adds ChunkSize to it and the
// value it got back is the index of the first value of its chunk, so chunk k (counted from 0) is
// the k-th ticket. No lock is taken; FTicket is only compared once it has passed FLastIndex.
//
// Lines: every thread that serves the farmer queues into a TLineChannel of its own (made on its
// first call, found again through a thread-local slot that remembers the last farmer the thread
// served, and through the farmer's records when the thread comes back from another farmer: one
// channel per thread, so that its lines keep their order), so queuing takes no lock either. Each
// chunk's "bytes to go" line is formatted by the worker that took the chunk and tagged with the
// chunk's number; its report line follows in the same channel. The main thread merges the channels
// in hand-out order (LineMerge.h). GetWork makes room for its line before it takes a ticket, so no
// worker ever waits while it holds a chunk whose line the merge is waiting for.
//
// Total: each thread adds to a share of its own; Total adds the shares once the workers are done.
//
// Waking the main thread: a thread that has published a line takes its channel's arming and
// lists the channel with the merge; the one that finds the merge's list empty sets FMessageEvent,
// which every drain resets before it takes the list (see LineChannel.h and LineMerge.h). GetWork
// publishes with a full barrier (TLineChannel::Publish) that also covers the report line queued
// before it, so a chunk costs one barrier, not two; AddMessage only looks, and UnregisterWorker
// publishes for a thread's last lines, as does a thread that is about to wait for room (MakeRoom).
// A drain touches only the channels that were listed, so its cost follows the lines, not the
// number of workers. The model checks that no published line is left unannounced while the main
// thread sleeps (tests/model/farm.pml, property NoLineUnannounced; planted faults
// NO_WAKE_IN_UNREGISTER, NO_WAKE_FOR_ROOM, ARM_AFTER_LOOK), and every line written once and in
// order (EveryLineOnce, LinesInOrder).
//
// Employing: the main flow does not wait for a worker's thread to begin (a new thread may wait
// long for a processor while hundreds of busy workers hold them all). The hiring hold of
// TWorkerCount keeps the farmer from being done until every worker employed has counted itself
// in, and the main thread prints the lines that come while it is still employing. Lifetime: no
// worker touches the farmer after the main flow has released it (tests/model/farm.pml, property
// NoTouchAfterRelease; planted faults HOLD_GOES_AT_ONCE and COUNT_REREAD).
//
// Memory: while a drain is expected, each channel holds a bounded number of blocks (eight of
// 64 KiB for the first 16 threads, eight of 16 KiB for the next 48, two of 2 KiB after that, so
// that a crowd of workers costs a few KiB each) and a thread that needs more waits until the main
// thread has printed some. Only when nobody drains any more (WaitForWorkers failed, a worker's
// failure stopped the run, or Abandon) do threads go on without waiting (tests/model/farm.pml,
// properties NoWaitOnceGone and NoWaitHoldingChunk; planted faults NO_ROOM_EVENT, NO_SECOND_LOOK,
// RESERVE_AFTER_TICKET).
//
// Failures: a worker's failure, anywhere, and a failed console write end the run with a report
// and no total (EndsFinishedOrReported, ExactTotal; planted fault STOP_ONLY_AFTER_A_WAKE).
//
// Gathering: WaitForWorkers lets lines gather for a moment (GatherLines) after a line has woken
// it, so that busy workers' lines go out hundreds to a write. When the last drain took a whole
// write block the lines come faster than a pause would gather, and the next drain follows at once;
// the last drain, after the done event, is not delayed either.
//
// Locks: FChannelListLock guards FThreads and FThreadRecords (the records of every thread that
// serves the farmer, read by Total and Abandon); nothing else is locked.
//
// Visibility: everything a worker did before it unregistered is visible to the main thread once
// WaitForWorkers has returned, so Total needs no more than the list lock then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "farming/Abstraction.h"
#include "farming/LineChannel.h"
#include "farming/LineMerge.h"
#include "farming/WorkerCount.h"
#include "platform/portable/CacheLine.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"
#include "platform/system/Storage.h"

namespace farm::farming {

// What the farmer keeps for one thread that serves it: the thread's channel of lines and its share
// of the total. Defined with the farmer.
struct TThreadRecord;

class TFarmer : public TAFarmer {
 public:
  // Obtains the storage for count values (raising EOutOfMemory when it cannot be had) and
  // generates them. count is at least 1.
  explicit TFarmer(std::int32_t count);
  ~TFarmer() override;

  bool GetWork(const TValue*& first, const TValue*& last) override;
  void AddToTotal(TSum value) override;
  void AddMessage(std::string_view text) override;
  void RegisterWorker() override;
  void UnregisterWorker() override;

  // Main thread: the hiring hold (see WorkerCount.h). ExpectWorker before each worker's thread is
  // created, Unexpect when it could not be.
  void BeginHiring();
  void ExpectWorker();
  void Unexpect();
  void EndHiring();

  // Main thread, between the workers it employs: prints the lines that have come, at most about
  // one write block of them, if any came and a moment has passed since the last print. Never waits
  // for lines; WaitForWorkers prints first what it left. A console write failure
  // travels out of it, as out of WaitForWorkers.
  void PrintWhileEmploying();

  // Main thread: prints the queued lines as they come until the last worker has counted itself
  // out, then prints what remains and returns. A console write failure travels out of it, and
  // the lines not yet written stay queued for a later call. Once a thread has kept a failure (see
  // Thread.h), the farmer hands out no more chunks and nobody waits for room: the workers count
  // themselves out after the chunk at hand, and the caller takes the failure instead of a total.
  void WaitForWorkers();

  // Main thread, instead of WaitForWorkers, when the main flow fails while it employs the
  // workers: nobody will drain, so the farmer hands out no more chunks and workers that wait for
  // room go on without waiting.
  void Abandon();

  // Main thread, after WaitForWorkers.
  TSum Total() const;

 private:
  // Marks the stretch in which WaitForWorkers drains the channels, and lets waiting workers go
  // on every way out of it.
  class TDraining {
   public:
    explicit TDraining(TFarmer& farmer);
    ~TDraining();
    TDraining(const TDraining&) = delete;
    TDraining& operator=(const TDraining&) = delete;

   private:
    TFarmer& FFarmer;
  };

  void GenerateValues(std::int32_t count);
  TThreadRecord& ThisThread();
  // The calling thread's first call: finds or makes its record and remembers it.
  TThreadRecord& RecordThisThread();
  // The calling thread's record, or nullptr when it has none; takes the list lock.
  TThreadRecord* FindThisThread();
  // How a thread that has just put a line makes sure the main thread sees it.
  enum class TWake {
    // The channel's Publish (a full barrier), then a look at the channel's arming: either this
    // thread takes the arming, or the drain that armed it sees every line this thread published.
    // Both steps are sequentially consistent: a release Publish could still be in the store buffer
    // when the look runs, and both sides would miss each other (LineChannel.h).
    AfterBarrier,
    // Only a look: when the arming is not seen yet, the line is covered by the thread's next
    // AfterBarrier (its next GetWork, or its UnregisterWorker), as every thread that queues a line
    // calls one of them next.
    IfSeen,
  };
  void WakeDrainer(TLineChannel& channel, TWake how);
  // Room in the calling thread's channel for a line of up to size bytes: a thread that has to wait
  // for it first makes its lines seen (WakeDrainer(AfterBarrier)).
  void MakeRoom(TLineChannel& channel, std::size_t size);
  void SetDrainState(TDrainState state);
  // The run ends without its total: no more chunks, and nobody drains or waits for room.
  void EndHandOut();
  void StopAfterFailure();
  // Main thread: one drain, from the reset of the wake-up to the last write (see TLineMerge::Drain
  // for the budget).
  void FlushMessages(std::size_t budget = SIZE_MAX);

  // Read by every GetWork, written only by the constructor.
  platform::TBulkStorage FStorage;  // the values' storage, owned
  TValue* FValues;
  std::int64_t FLastIndex = 0;  // index of the last value
  const std::uint64_t FSerial;
  // Set once a GetWork has found every value handed out, or the run stops after a failure.
  std::atomic<bool> FHandedOut{false};

  // The ticket dispenser, on a cache line of its own: the one cache line every hand-out writes.
  alignas(platform::CacheLineSize) std::atomic<std::int64_t> FTicket{0};

  alignas(platform::CacheLineSize) std::atomic<TDrainState> FDrainState{TDrainState::Expected};
  platform::TEvent FDoneEvent;     // set when the running workers drop below 1; never reset
  platform::TEvent FMessageEvent;  // set when a channel is listed with an empty list; reset by
                                   // each drain
  TWorkerCount FWorkerCount;

  mutable platform::TCriticalSection FChannelListLock;
  std::vector<std::unique_ptr<TThreadRecord>> FThreads FARM_GUARDED_BY(FChannelListLock);
  // Each record's thread: a thread that comes back after serving another farmer finds its own.
  std::unordered_map<std::thread::id, TThreadRecord*> FThreadRecords
      FARM_GUARDED_BY(FChannelListLock);

  // The main thread's own.
  TLineMerge FMerge;
  bool FLinesCameFast = false;                       // the last drain took a whole write block
  bool FStopped = false;                             // StopAfterFailure has run
  std::chrono::steady_clock::time_point FLastPrint;  // of PrintWhileEmploying
};

// The main flow's hiring hold, for as long as it lives: BeginHiring on construction, EndHiring on
// every way out. Employ brackets the creation of one worker's thread with ExpectWorker (and
// Unexpect when the creation fails).
class THiring {
 public:
  explicit THiring(TFarmer& farmer) : FFarmer(farmer) { FFarmer.BeginHiring(); }
  ~THiring() { FFarmer.EndHiring(); }
  THiring(const THiring&) = delete;
  THiring& operator=(const THiring&) = delete;

  template <class TCreate>
  void Employ(TCreate&& create) {
    FFarmer.ExpectWorker();
    try {
      create();
    } catch (...) {
      FFarmer.Unexpect();
      throw;
    }
  }

 private:
  TFarmer& FFarmer;
};

}  // namespace farm::farming
