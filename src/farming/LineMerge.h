// The main thread's merge of the threads' lines into the one text the user sees, and its writes.
//
// Order: plain lines go out as soon as they are at the head of their channel, hand-out lines
// strictly in chunk order: a channel whose head is a later chunk's hand-out line waits, filed
// under that chunk, until the chunks before it are out. A report follows its chunk's line in the
// taker's channel, so it goes out after it (LinesInOrder, EveryLineOnce).
// Listing: an owner that took its channel's arming lists it (List, a lock-free stack that Drain
// takes whole, so no entry is popped alone and there is no ABA hazard); List reports whether the
// list was empty, and its caller then wakes the main thread, which resets that wake-up before
// Drain takes the list (NoLineUnannounced).
// Memory: the merge writes whenever it has gathered WriteBlock bytes, and stops a channel at its
// next turn once it has, so it holds at most that much (and a turn's lines) between writes. A
// failed write travels on with the lines gathered and the channels not yet drained kept.
// Threads: List on any thread, the rest on the main thread only. The farmer owns the channels and
// the merge. The road of a line: docs/PROTOCOL.md.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "farming/LineChannel.h"
#include "platform/system/CacheLine.h"

namespace farm::farming {

class TLineMerge {
 public:
  // The merge writes whenever it has gathered this much.
  static constexpr std::size_t WriteBlock = 64 * 1024;

  TLineMerge() = default;
  TLineMerge(const TLineMerge&) = delete;
  TLineMerge& operator=(const TLineMerge&) = delete;

  // Any thread, for a channel whose arming it has just taken: returns true when the list was
  // empty, and the main thread must be woken.
  bool List(TLineChannel& channel);
  // Main thread: whether a Drain would find anything to do: a channel listed, or one whose turn
  // has come (HasDue).
  bool HasWork() const;
  // Main thread: whether a waiting channel's turn has come, which only a Drain that stopped at its
  // budget leaves so.
  bool HasDue() const;
  // Main thread: drains every channel listed so far, and the waiting ones whose turn has come,
  // and writes what it gathered. Returns the bytes of the lines it took. With a budget, it stops
  // at the next turn once it has taken that many bytes, within a channel too (one whose owner gets
  // blocks back while it is read may put lines as fast as they are taken), and leaves that turn
  // due: while lines come faster than the merge takes them, the drain would not end otherwise.
  std::size_t Drain(std::size_t budget = SIZE_MAX);

 private:
  void DrainChannel(TLineChannel& channel, std::size_t budget);
  void Wait(std::int64_t chunk, TLineChannel& channel);
  // The channel whose head is chunk's hand-out line, taken out of the waiting ones; nullptr when
  // no waiting channel has it.
  TLineChannel* TakeWaiting(std::int64_t chunk);
  void WriteGathered();

  // Pushed by every thread that lists a channel, taken by the main thread: a cache line of its
  // own.
  alignas(platform::CacheLineSize) std::atomic<TLineChannel*> FListed{nullptr};

  // The main thread's own.
  alignas(platform::CacheLineSize) TLineChannel* FTaken = nullptr;  // taken, not yet looked at
  // The waiting channels, each under the chunk its head waits for: in that chunk's slot when the
  // slot is free, in a heap by chunk otherwise. The chunks that wait are mostly the next few
  // hundred, so that a chunk is found at once; with a heap alone each chunk of a run with many
  // workers cost the merge two heap steps, and the merge fell behind the workers at level 1.
  static constexpr std::size_t WaitingSlots = 1024;
  struct TWaiting {
    std::int64_t Chunk = TLineChannel::NoChunk;
    TLineChannel* Channel = nullptr;
  };
  std::unique_ptr<TWaiting[]> FWaitingSlots = std::make_unique<TWaiting[]>(WaitingSlots);
  TWaiting& SlotOf(std::int64_t chunk) const;
  std::vector<std::pair<std::int64_t, TLineChannel*>> FWaiting;  // a heap by chunk
  std::int64_t FNextChunk = 0;  // the chunk whose hand-out line is to go out next
  std::string FGathered;        // merged lines not yet written
  std::size_t FTakenBytes = 0;  // the bytes of lines the current Drain took
};

}  // namespace farm::farming
