// The farmer: owns the values, hands them out in chunks, keeps the total, counts the running
// workers and queues the progress lines that only the main thread prints.
//
// Threads: the main thread constructs the farmer, runs WaitForWorkers, reads Total and destroys
// it; workers call the TAFarmer operations concurrently (see Abstraction.h).
//
// Hand-out: one atomic step. FCurrent is a ticket dispenser: GetWork adds ChunkSize to it and the
// value it got back is the first of its chunk, so chunk k (counted from 0) is the k-th ticket.
// No lock is taken; FCurrent is only compared once it has passed FLast.
//
// Lines: every thread that serves the farmer queues into a TLineChannel of its own (found through
// a thread-local slot; made on its first call), so queuing takes no lock either. Each chunk's
// "bytes to go" line is formatted by the worker that took the chunk and tagged with the chunk's
// number; its report line follows in the same channel. The main thread merges the channels:
// plain lines go out as soon as they are at the head of their channel, and hand-out lines go out
// strictly in chunk order (a channel whose head is a later chunk waits, in a heap ordered by chunk,
// until the chunks before it are out). So the user sees the bytes to go fall line by line, each
// report after its own chunk's line, and with one worker the two lines alternate. GetWork makes
// room for its line before it takes a ticket, so no worker ever waits while it holds a chunk
// whose line the merge is waiting for.
//
// Total: each channel keeps its thread's share; Total adds the shares once the workers are done.
//
// Waking the main thread: FMessageEvent is set by the first line queued after the main thread
// has armed it (FDrainerArmed) and reset by every drain, before the drain looks at the channels.
// A drain arms the flag, then looks at the channels; GetWork publishes its line (a full barrier:
// TLineChannel::Publish), then looks at the flag; all four steps are sequentially consistent, so
// one of the two always sees the other. That barrier also covers the report line queued before it,
// so a chunk costs one barrier, not two; AddMessage only looks, and UnregisterWorker publishes for
// a thread's last lines. No line is left unseen while the main thread sleeps (see TWake).
//
// Memory: while a drain is expected, each channel holds a bounded number of 16 KiB blocks (eight
// for the first 64 threads, two after that) and a thread that needs more waits until the main
// thread has printed some; the main thread writes once it has gathered 64 KiB. Only when nobody
// drains any more (WaitForWorkers failed, or Abandon) do threads go on without waiting.
//
// Locks: FMessageLock guards FChannels (the list the main thread drains); nothing else is locked.
// WaitForWorkers lets lines gather for a moment (100 us) after a line has woken it, so that busy
// workers' lines go out hundreds to a write; the last drain, after the done event, is not delayed.
//
// Visibility: everything a worker did before it unregistered is visible to the main thread once
// WaitForWorkers has returned, so Total needs no more than the list lock then.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "farming/Abstraction.h"
#include "farming/LineChannel.h"
#include "platform/system/AtomicCounter.h"
#include "platform/system/CriticalSection.h"
#include "platform/system/Event.h"
#include "platform/system/Storage.h"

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
  // out, then prints what remains and returns. A console write failure travels out of it, and
  // the lines not yet written stay queued for a later call.
  void WaitForWorkers();

  // Main thread, instead of WaitForWorkers, when the main flow fails while it employs the
  // workers: nobody will drain, so workers that wait for room go on without waiting.
  void Abandon();

  // Main thread, after WaitForWorkers.
  TSum Total() const;

 protected:
  virtual void GenerateValues(std::int32_t count);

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

  TLineChannel& ChannelOfThisThread();
  // How a thread that has just published a line makes sure the main thread sees it.
  enum class TWake {
    // The channel's Publish (a full barrier), then a look at FDrainerArmed: either this thread
    // sees the arming or the drain that armed sees every line this thread published before.
    AfterBarrier,
    // Only a look: when the arming is not seen yet, the line is covered by the thread's next
    // AfterBarrier (its next GetWork, or its UnregisterWorker), as every thread that queues a line
    // calls one of them next.
    IfSeen,
  };
  void WakeDrainer(TLineChannel& channel, TWake how);
  void SetDrainState(TDrainState state);
  void FlushMessages();
  void DrainChannel(TLineChannel& channel);
  void WriteGathered();

  // Read by every GetWork, written only by the constructor.
  platform::TBulkStorage FStorage;  // the values' storage, owned
  TValue* FValues;
  std::int64_t FLast = 0;  // index of the last value
  const std::uint64_t FSerial;
  std::atomic<bool> FHandedOut{false};  // set once a GetWork has found every value handed out

  // The ticket dispenser, on a cache line of its own: the one line that every hand-out writes.
  alignas(CacheLine) std::atomic<std::int64_t> FCurrent{0};

  // Read by every line queued, written about once per drain.
  alignas(CacheLine) std::atomic<bool> FDrainerArmed{true};
  std::atomic<TDrainState> FDrainState{TDrainState::Expected};
  platform::TEvent FDoneEvent;     // set when the running workers drop below 1; never reset
  platform::TEvent FMessageEvent;  // set by the first line after an arming; reset by each drain
  platform::TAtomicCounter FWorkerCount;

  mutable platform::TCriticalSection FMessageLock;
  std::vector<std::unique_ptr<TLineChannel>> FChannels GUARDED_BY(FMessageLock);

  // The main thread's own, while it drains.
  std::vector<TLineChannel*> FDrainOrder;                                // the channels seen so far
  std::vector<std::pair<std::int64_t, TLineChannel*>> FWaitingHandOuts;  // a heap by chunk
  std::int64_t FNextChunk = 0;  // the chunk whose hand-out line is to go out next
  std::string FGathered;        // merged lines not yet written
};

}  // namespace farm::farming
