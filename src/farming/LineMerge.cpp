#include "farming/LineMerge.h"

#include <algorithm>
#include <functional>

#include "farming/Seams.h"
#include "platform/portable/Console.h"

namespace farm::farming {
namespace {

// How many turns ahead the merge asks for a waiting channel's records.
constexpr std::int64_t PrefetchTurns = 6;
// The most a written buffer keeps for the next lines.
constexpr std::size_t GatheredKeep = 4 << 20;

}  // namespace

bool TLineMerge::List(TLineChannel& channel) {
  TLineChannel* head = FListed.load(std::memory_order_relaxed);
  do {
    channel.Listed = head;
    // Release: the lines the channel's owner put before are seen by the Drain that takes it.
    // Acquire: a push that finds the list empty comes after the take that emptied it, and so
    // after the reset of the wake-up that came before that take.
  } while (!FListed.compare_exchange_weak(head, &channel, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  return head == nullptr;
}

bool TLineMerge::HasWork() const {
  return FTaken != nullptr || FListed.load(std::memory_order_relaxed) != nullptr || HasDue();
}

bool TLineMerge::HasDue() const {
  const TWaiting& slot = SlotOf(FNextChunk);
  return (slot.Channel != nullptr && slot.Chunk == FNextChunk) ||
         (!FWaiting.empty() && FWaiting.front().first == FNextChunk);
}

std::size_t TLineMerge::Drain(std::size_t budget) {
  FTakenBytes = 0;
  // Joined to what a failed write left over, whose channels are disarmed and listed nowhere else.
  TLineChannel* fresh = FListed.exchange(nullptr, std::memory_order_acq_rel);
  if (const auto seam = TSeams::ListTaken.load(std::memory_order_relaxed)) {
    seam();
  }
  while (fresh != nullptr) {
    TLineChannel* const next = fresh->Listed;
    fresh->Listed = FTaken;
    FTaken = fresh;
    fresh = next;
  }
  while (FTaken != nullptr) {
    TLineChannel& channel = *FTaken;
    // Read before the arming: from then on the owner may list the channel again.
    FTaken = channel.Listed;
    channel.ArmAndLook();
    // A channel that waits in the heap gets its turn there: its head is a later chunk's line.
    if (channel.BlockedAt() == TLineChannel::NoChunk) {
      DrainChannel(channel, budget);
    }
    if (const auto seam = TSeams::ChannelDrained.load(std::memory_order_relaxed)) {
      seam();
    }
  }
  while (FTakenBytes < budget) {
    TLineChannel* const channel = TakeWaiting(FNextChunk);
    if (channel == nullptr) {
      break;
    }
    // The turns come one chunk after another, mostly each from another channel, whose records
    // the owner's core has just written: asked for a few turns ahead, they come meanwhile.
    const TWaiting& ahead = SlotOf(FNextChunk + PrefetchTurns);
    if (ahead.Channel != nullptr) {
      ahead.Channel->PrefetchHead();
    }
    DrainChannel(*channel, budget);
  }
  WriteGathered();
  return FTakenBytes;
}

void TLineMerge::DrainChannel(TLineChannel& channel, std::size_t budget) {
  const std::size_t before = FGathered.size();
  // A channel whose owner keeps putting lines while it is read stops at its next turn once the
  // drain has taken its budget or gathered a write block, and waits for that turn, due (HasDue):
  // it goes on after the write, or in the next drain.
  const std::size_t left = budget > FTakenBytes ? budget - FTakenBytes : 0;
  const std::size_t until = std::min(WriteBlock, before + std::min(left, WriteBlock));
  const std::int64_t blockedAt = channel.Drain(FNextChunk, FGathered, until);
  FTakenBytes += FGathered.size() - before;
  if (blockedAt != TLineChannel::NoChunk) {
    Wait(blockedAt, channel);
  }
  if (FGathered.size() >= WriteBlock) {
    WriteGathered();
  }
}

TLineMerge::TWaiting& TLineMerge::SlotOf(std::int64_t chunk) const {
  return FWaitingSlots[static_cast<std::size_t>(chunk) % WaitingSlots];
}

void TLineMerge::Wait(std::int64_t chunk, TLineChannel& channel) {
  TWaiting& slot = SlotOf(chunk);
  if (slot.Channel == nullptr) {
    slot = {chunk, &channel};
    return;
  }
  FWaiting.emplace_back(chunk, &channel);
  std::push_heap(FWaiting.begin(), FWaiting.end(), std::greater<>());
}

TLineChannel* TLineMerge::TakeWaiting(std::int64_t chunk) {
  TWaiting& slot = SlotOf(chunk);
  if (slot.Chunk == chunk && slot.Channel != nullptr) {
    return std::exchange(slot, TWaiting{}).Channel;
  }
  if (FWaiting.empty() || FWaiting.front().first != chunk) {
    return nullptr;
  }
  std::pop_heap(FWaiting.begin(), FWaiting.end(), std::greater<>());
  TLineChannel* const channel = FWaiting.back().second;
  FWaiting.pop_back();
  return channel;
}

void TLineMerge::WriteGathered() {
  if (FGathered.empty()) {
    return;
  }
  // A failed write travels on with the lines still gathered, for a later drain.
  platform::textio::WriteThrough(FGathered);
  FGathered.clear();
  // A burst of lines (a stretch without a drain) must not pin its buffer for the rest of the run.
  if (FGathered.capacity() > GatheredKeep) {
    FGathered.shrink_to_fit();
  }
}

}  // namespace farm::farming
