// One thread's progress lines on their way to the main thread.
//
// Every thread that serves a farmer puts its lines into a channel of its own, so that queuing a
// line takes no lock and touches no cache line that another worker writes. The channel is a chain
// of blocks: the owner (the one thread that puts) appends records to the last block and publishes
// each with a release store of the block's fill; the drainer (the main thread) reads them from
// the first block in the same order with acquire loads, and hands every block it has read back to
// the owner for reuse. A record is one whole line, its line break included, tagged with the
// chunk number when it is a hand-out line, so that the drainer can put the hand-outs of all
// channels back in their order.
//
// Bound: while the drainer is expected (TDrainState::Expected or Running), the owner holds at
// most blockLimit blocks of blockSize bytes; one that needs another waits until the drainer hands
// one back. Once the drainer is gone (Gone: it failed, or the run is over) nobody waits any more,
// and blocks are added as needed, so that a thread never waits for a drain that will not come
// (tests/model/farm.pml, property NoWaitOnceGone). The drainer hands back only blocks it has read
// and moved past, so an owner that is about to wait must first have made sure that the drainer
// will see its lines (TryReserve, then the farmer's wake-up, then Reserve): a line whose look did
// not find the channel armed may still be on its way, and with it the link to its block.
//
// Waiting for room is Dekker-style with HandBack: the owner says it waits (FOwnerWaits), then looks
// at FHandedBack and the drain state; the drainer hands back, then looks at FOwnerWaits. All four
// steps are sequentially consistent: with release stores and acquire loads each side's store may
// still sit in its processor's store buffer when its own load runs (x86 lets a store pass a later
// load to another address), so that both loads miss both stores, the owner sleeps and nobody sets
// its room event. The model's steps are these four in one order, which is what sequential
// consistency promises (property EndsFinishedOrReported; its planted fault NO_SECOND_LOOK is the
// owner that sleeps without its look).
//
// Announcing: the drainer looks only at channels that say they have new lines. A channel is armed
// while the drainer has looked at everything it published: the owner, once it has published,
// takes the arming (Disarm) and, when it got it, lists the channel with the drainer (the farmer's
// merge), which arms the channel again and then looks (ArmAndLook) before it drains it. Publish
// and Disarm on the owner's side, the arming and the look on the drainer's, are sequentially
// consistent, so that one of the two always sees the other: either the owner takes the arming
// and lists the channel, or the drainer's look comes after everything the owner published, and
// the Drains that follow take it. The look is made once per listing, not per Drain: the counter
// it reads is written by the owner with every chunk, so each read costs a cache line from the
// owner's core, while the fill that Drain reads with acquire loads shows it the records as well.
// (tests/model/farm.pml, property NoLineUnannounced; its planted fault ARM_AFTER_LOOK arms after
// the look.) Listed is the link of the merge's list; only the merge touches it.
//
// Why those four must stay sequentially consistent, though release and acquire would pass every
// test: each pair is a store followed by a load of another variable (the owner's Publish, then its
// load of FArmed; the drainer's arming, then its load of FPublished). Release and acquire order a
// store only before later stores and a load only before later accesses, never a store before a
// later load, and x86 does exactly that reordering: the owner's store may still be in its store
// buffer when its load of FArmed reads true no longer (the drainer has not armed yet), while the
// drainer's load misses the owner's store. Then the owner does not list the channel and the drain
// does not see the line: a line left unannounced while the main thread sleeps. The model can only
// argue the sequentially consistent orders; this is why the code must keep them.
//
// Threads: Reserve, Put, Publish and Disarm only on the owning thread; ArmAndLook, Drain,
// BlockedAt and StopWaiting only on the drainer's thread. The channel is owned by its farmer and
// outlives every call of its owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/portable/CacheLine.h"
#include "platform/system/Event.h"

namespace farm::farming {

enum class TDrainState : int {
  Expected,  // the main thread will drain: it is still employing the workers
  Running,   // the main thread drains
  Gone,      // nobody drains any more
};

class TLineChannel {
 public:
  // Records with no chunk number: report lines and other plain lines.
  static constexpr std::int64_t NoChunk = -1;
  // blockSize: the bytes of each block (lines longer than that get a block of their own size);
  // blockLimit: the most blocks the owner may hold while a drainer is expected (at least 2).
  TLineChannel(const std::atomic<TDrainState>& drainState, std::uint32_t blockSize, int blockLimit);
  ~TLineChannel();
  TLineChannel(const TLineChannel&) = delete;
  TLineChannel& operator=(const TLineChannel&) = delete;

  // Owner: makes sure that the next line of up to size bytes of text goes in without waiting or
  // allocating, waiting for room first if it must. A hand-out reserves before it takes its
  // chunk, so that no thread ever waits while it holds a chunk whose line is not yet queued
  // (tests/model/farm.pml, property NoWaitHoldingChunk).
  void Reserve(std::size_t size);
  // Owner: the same without the wait; false when it would have to wait for room.
  bool TryReserve(std::size_t size);
  // Owner: appends one line (text and the platform's line break) and publishes it; chunk is
  // NoChunk or a chunk number, below 2^31 as the values are.
  void Put(std::int64_t chunk, std::string_view text);
  // Owner: a buffer for formatting the next line into, reused from line to line.
  std::string& Scratch() { return FScratch; }
  // Owner: a full barrier over everything put so far. A drain that looks at the channel after
  // this, in the single order of sequentially consistent operations, sees all of it; so the
  // owner may then decide on one sequentially consistent load whether it must wake the drainer.
  void Publish() { FPublished.fetch_add(1, std::memory_order_seq_cst); }
  // Owner, after a Publish (or a Put it means to cover by its next Publish): returns true when
  // this call took the arming, and the caller must then list the channel with the drainer.
  bool Disarm() {
    return FArmed.load(std::memory_order_seq_cst) &&
           FArmed.exchange(false, std::memory_order_acq_rel);
  }

  // Drainer: before it drains a channel taken from the merge's list. Armed first, so that a line
  // published after the look lists the channel again.
  void ArmAndLook() {
    FArmed.store(true, std::memory_order_seq_cst);
    static_cast<void>(FPublished.load(std::memory_order_seq_cst));
  }
  // Drainer: appends to out the published records, oldest first, up to the first hand-out line
  // whose chunk is not nextChunk, or that comes once out holds until bytes or more, counting
  // nextChunk on for each hand-out it takes. Returns the chunk of the hand-out it stopped at, or
  // NoChunk when it took everything published; BlockedAt says the same until the next Drain.
  std::int64_t Drain(std::int64_t& nextChunk, std::string& out, std::size_t until = SIZE_MAX);
  std::int64_t BlockedAt() const { return FBlockedAt; }
  // Drainer: asks for the first records still to read, for a Drain soon after. Inline: the merge
  // calls it once a turn.
  void PrefetchHead() const {
    // Three cache lines: a chunk's hand-out and report lines, and the next record's header.
    for (std::size_t line = 0; line < 3; ++line) {
      const std::size_t at = FHeadRead + line * platform::CacheLineSize;
      if (at >= FHeadCapacity) {
        break;
      }
      platform::PrefetchForReading(FHeadData + at);
    }
  }
  // Drainer: lets an owner that waits for room see that the drain state has changed.
  void StopWaiting();

  // The merge's link in its list of channels with lines to drain.
  TLineChannel* Listed = nullptr;

 private:
  struct TBlock;

  bool Extend(std::size_t size, bool mayWait);
  // nullptr when !mayWait and the owner would have to wait for room.
  TBlock* ObtainBlock(std::size_t size, bool mayWait);
  void WaitForRoom();
  void HandBack(TBlock* block);
  // Drainer (and the constructor): block is read next, from its start.
  void MoveHeadTo(TBlock* block);
  // Drainer: Drain's records of the head block as far as it has read its fill; false when it
  // stopped at a hand-out line (BlockedAt). WatchOut: out may reach until on the way.
  template <bool WatchOut>
  bool TakeRecords(std::int64_t& nextChunk, std::string& out, std::size_t until);

  const std::atomic<TDrainState>& FDrainState;
  const std::uint32_t FBlockSize;
  const int FBlockLimit;
  const std::string_view FLineBreak;  // the platform's, asked for once: a call per line otherwise

  // The owner's side.
  TBlock* FTail = nullptr;
  std::uint32_t FTailFill = 0;
  TBlock* FSpare = nullptr;  // blocks to reuse, linked through TBlock::Spare
  int FBlocksHeld = 0;
  std::string FScratch;

  // The drainer's side, on a cache line of its own.
  alignas(platform::CacheLineSize) TBlock* FHead = nullptr;
  // The head block's data and capacity, kept here: the block's own fields share a cache line with
  // the fill, which the owner writes with every record.
  const char* FHeadData = nullptr;
  std::uint32_t FHeadCapacity = 0;
  std::uint32_t FHeadRead = 0;
  std::uint32_t FHeadFilled = 0;  // the head block's fill as last read
  std::int64_t FBlockedAt = NoChunk;

  // Between the two.
  alignas(platform::CacheLineSize) std::atomic<std::uint64_t> FPublished{
      0};                                     // counts the owner's Publish calls
  std::atomic<bool> FArmed{true};             // a new channel's first line lists it
  std::atomic<TBlock*> FHandedBack{nullptr};  // pushed by the drainer, taken whole
  std::atomic<bool> FOwnerWaits{false};
  platform::TEvent FRoomEvent;  // set by the drainer when it hands a block back to a waiting owner
};

}  // namespace farm::farming
