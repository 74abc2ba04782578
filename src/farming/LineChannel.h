// One thread's progress lines on their way to the main thread.
//
// A chain of blocks: the owner (the one thread that puts) appends each line whole, as a record
// tagged with its chunk number when it is a hand-out line, and publishes it with a release store
// of the block's fill; the drainer (the main thread) reads the records in that order and hands
// every block it has read and moved past back to the owner for reuse.
// Room: while a drainer is expected (TDrainState Expected or Running) the owner holds at most
// blockLimit blocks and waits for one to come back; once it is Gone nobody waits (NoWaitOnceGone).
// Only blocks the drainer has read come back, so an owner makes its lines seen before it waits.
// Announcing: the channel is armed while the drainer has looked at all it published; the owner
// takes the arming after it publishes (Disarm) and lists the channel, and the drainer arms it
// before it looks (ArmAndLook) (NoLineUnannounced). These four steps, and the four of the wait
// for room against HandBack, are sequentially consistent: docs/PROTOCOL.md says why.
// Threads: Reserve, TryReserve, Put, Scratch, Publish and Disarm on the owner only; ArmAndLook,
// Drain, BlockedAt, PrefetchHead and StopWaiting on the drainer only. The farmer owns the channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/system/CacheLine.h"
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

  // Owner: makes sure that the next lines (one, or as many as lines says) of up to size bytes of
  // text each go in without waiting or allocating, waiting for room first if it must: what the
  // tail block cannot hold goes into spare blocks obtained now. A hand-out reserves before it
  // takes its run of chunks, room for every line the run puts before its last report, so that no
  // thread ever waits while it holds a chunk whose line is not yet queued (tests/model/farm.pml,
  // property NoWaitHoldingChunk). More than one line: size at most a block's (LinesPerBlock).
  void Reserve(std::size_t size, std::size_t lines = 1);
  // Owner: the same without the wait; false when it would have to wait for room.
  bool TryReserve(std::size_t size, std::size_t lines = 1);
  // How many lines of up to size bytes of text one block holds.
  std::size_t LinesPerBlock(std::size_t size) const;
  // Owner: appends one line (text and the platform's line break) and publishes it; chunk is
  // NoChunk or a chunk number, below 2^31 as the values are.
  void Put(std::int64_t chunk, std::string_view text);
  // Owner: a buffer for formatting the next line into, reused from line to line.
  std::string& Scratch() { return FScratch; }
  // Owner: a full barrier over everything put so far, which a later look of the drainer sees.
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
  // Room for lines records of need bytes each in the tail and the spare blocks.
  bool ExtendSpare(std::uint32_t need, std::size_t lines, bool mayWait);
  // nullptr when !mayWait and the owner would have to wait for room.
  TBlock* ObtainBlock(std::size_t size, bool mayWait);
  void TakeBack();
  bool MayAddBlock() const;
  void WaitForRoom();
  void HandBack(TBlock* block);
  // Drainer (and the constructor): block is read next, from its start.
  void MoveHeadTo(TBlock* block);
  // Drainer: Drain's records of the head block that begin before end; false when it stopped at a
  // hand-out line whose chunk is not nextChunk (BlockedAt).
  bool TakeRecords(std::int64_t& nextChunk, std::string& out, std::uint32_t end);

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
