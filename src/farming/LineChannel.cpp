#include "farming/LineChannel.h"

#include <cstring>
#include <utility>

#include "farming/Seams.h"
#include "platform/system/CacheLine.h"
#include "platform/system/ConsoleDevice.h"

namespace farm::farming {
namespace {

// A record: the chunk number (or NoChunk), the length of the line with its line break, and the
// line, padded so that the next record's header is aligned. The chunk number takes 32 bits: a run
// has at most 2^31 - 1 values, so fewer chunks. With a header of 8 bytes, a chunk's two lines and
// the next header span three cache lines, which the merge asks for ahead (PrefetchHead); with 16
// they often spanned four.
struct TRecordHeader {
  std::int32_t Chunk;
  std::uint32_t Length;
};
constexpr std::uint32_t HeaderSize = sizeof(TRecordHeader);
// How far ahead of its writes the owner asks for the block's cache lines: some sixteen records.
constexpr std::uint32_t PrefetchAhead = 1024;
static_assert(HeaderSize % 8 == 0);

constexpr std::uint32_t RecordSize(std::size_t length) {
  return HeaderSize + ((static_cast<std::uint32_t>(length) + 7u) & ~7u);
}

}  // namespace

// Blocks pass between the two threads as raw pointers inside the lock-free links below; the
// channel owns every block it ever made, wherever it is (in the chain from FHead to FTail, handed
// back, or spare), and deletes them all in its destructor.
struct TLineChannel::TBlock {
  explicit TBlock(std::uint32_t capacity)
      : Capacity(capacity), Data(std::make_unique_for_overwrite<char[]>(capacity)) {}

  std::atomic<std::uint32_t> Filled{0};  // bytes published by the owner
  std::atomic<TBlock*> Next{nullptr};    // set by the owner once it writes to another block
  TBlock* Spare = nullptr;               // link in the handed-back stack and the spare list
  const std::uint32_t Capacity;
  const std::unique_ptr<char[]> Data;
};

TLineChannel::TLineChannel(const std::atomic<TDrainState>& drainState, std::uint32_t blockSize,
                           int blockLimit)
    : FDrainState(drainState),
      FBlockSize(blockSize),
      FBlockLimit(blockLimit < 2 ? 2 : blockLimit),
      FLineBreak(platform::LineBreak()) {
  FTail = new TBlock(FBlockSize);
  MoveHeadTo(FTail);
  FBlocksHeld = 1;
  // Formatting a line into the scratch buffer must not allocate once a chunk has been taken.
  FScratch.reserve(256);
}

TLineChannel::~TLineChannel() {
  auto deleteList = [](TBlock* block, auto next) {
    while (block != nullptr) {
      delete std::exchange(block, next(block));
    }
  };
  deleteList(FHead, [](TBlock* b) { return b->Next.load(std::memory_order_relaxed); });
  deleteList(FSpare, [](TBlock* b) { return b->Spare; });
  deleteList(FHandedBack.load(std::memory_order_relaxed), [](TBlock* b) { return b->Spare; });
}

bool TLineChannel::TryReserve(std::size_t size, std::size_t lines) {
  if (lines > 1) {
    return ExtendSpare(RecordSize(size + FLineBreak.size()), lines, false);
  }
  return Extend(size, false);
}

void TLineChannel::Reserve(std::size_t size, std::size_t lines) {
  if (lines > 1) {
    static_cast<void>(ExtendSpare(RecordSize(size + FLineBreak.size()), lines, true));
    return;
  }
  static_cast<void>(Extend(size, true));
}

std::size_t TLineChannel::LinesPerBlock(std::size_t size) const {
  return FBlockSize / RecordSize(size + FLineBreak.size());
}

bool TLineChannel::ExtendSpare(std::uint32_t need, std::size_t lines, bool mayWait) {
  // Records never span two blocks: the tail's rest holds a whole number of them, and each spare
  // block as many as a block of the standard size holds.
  const std::size_t inTail = (FTail->Capacity - FTailFill) / need;
  const std::size_t perBlock = FBlockSize / need;
  if (inTail >= lines) {
    return true;
  }
  for (;;) {
    TakeBack();
    std::size_t room = inTail;
    for (const TBlock* block = FSpare; block != nullptr; block = block->Spare) {
      room += perBlock;
    }
    if (room >= lines) {
      return true;
    }
    if (MayAddBlock()) {
      auto block = std::make_unique<TBlock>(FBlockSize);
      block->Spare = FSpare;
      FSpare = block.release();
      ++FBlocksHeld;
    } else if (!mayWait) {
      return false;
    } else {
      // Returns at once when a block was handed back since the TakeBack above.
      WaitForRoom();
    }
  }
}

bool TLineChannel::Extend(std::size_t size, bool mayWait) {
  const std::uint32_t need = RecordSize(size + FLineBreak.size());
  if (FTailFill + need <= FTail->Capacity) {
    return true;
  }
  TBlock* const block = ObtainBlock(need, mayWait);
  if (block == nullptr) {
    return false;
  }
  // The drainer moves on to the new block once it has read everything published in this one,
  // which is now final.
  FTail->Next.store(block, std::memory_order_release);
  FTail = block;
  FTailFill = 0;
  return true;
}

void TLineChannel::Put(std::int64_t chunk, std::string_view text) {
  const std::string_view lineBreak = FLineBreak;
  const std::size_t length = text.size() + lineBreak.size();
  Reserve(text.size());
  char* at = FTail->Data.get() + FTailFill;
  // The drainer has read these blocks before, so each cache line must come back from its core
  // first; asked for ahead, the next Publish need not wait for it.
  if (FTailFill + PrefetchAhead < FTail->Capacity) {
    platform::PrefetchForWriting(at + PrefetchAhead);
  }
  const TRecordHeader header{static_cast<std::int32_t>(chunk), static_cast<std::uint32_t>(length)};
  std::memcpy(at, &header, HeaderSize);
  std::memcpy(at + HeaderSize, text.data(), text.size());
  std::memcpy(at + HeaderSize + text.size(), lineBreak.data(), lineBreak.size());
  FTailFill += RecordSize(length);
  FTail->Filled.store(FTailFill, std::memory_order_release);
}

TLineChannel::TBlock* TLineChannel::ObtainBlock(std::size_t size, bool mayWait) {
  const auto need = static_cast<std::uint32_t>(size);
  for (;;) {
    if (FSpare == nullptr) {
      TakeBack();
    }
    if (need <= FBlockSize && FSpare != nullptr) {
      return std::exchange(FSpare, FSpare->Spare);
    }
    // An oversized line makes its room from the spare blocks, which it cannot use.
    while (need > FBlockSize && FSpare != nullptr && FBlocksHeld >= FBlockLimit) {
      delete std::exchange(FSpare, FSpare->Spare);
      --FBlocksHeld;
    }
    if (MayAddBlock()) {
      auto block = std::make_unique<TBlock>(need <= FBlockSize ? FBlockSize : need);
      ++FBlocksHeld;
      return block.release();
    }
    if (!mayWait) {
      return nullptr;
    }
    WaitForRoom();
  }
}

void TLineChannel::TakeBack() {
  // Take back what the drainer has read: reuse standard blocks, drop an oversized one and
  // whatever a stretch without a drainer left beyond the limit.
  TBlock* block = FHandedBack.exchange(nullptr, std::memory_order_acquire);
  while (block != nullptr) {
    TBlock* const next = block->Spare;
    if (block->Capacity != FBlockSize || FBlocksHeld > FBlockLimit) {
      delete block;
      --FBlocksHeld;
    } else {
      block->Filled.store(0, std::memory_order_relaxed);
      block->Next.store(nullptr, std::memory_order_relaxed);
      block->Spare = FSpare;
      FSpare = block;
    }
    block = next;
  }
}

bool TLineChannel::MayAddBlock() const {
  return FBlocksHeld < FBlockLimit ||
         FDrainState.load(std::memory_order_acquire) == TDrainState::Gone;
}

void TLineChannel::WaitForRoom() {
  // The owner says it waits, then looks again; HandBack hands back, then looks. Sequentially
  // consistent, so that one of the two sees the other (docs/PROTOCOL.md).
  if (const auto seam = TSeams::OutOfRoom.load(std::memory_order_relaxed)) {
    seam();
  }
  FRoomEvent.Reset();
  FOwnerWaits.store(true, std::memory_order_seq_cst);
  if (FHandedBack.load(std::memory_order_seq_cst) == nullptr &&
      FDrainState.load(std::memory_order_seq_cst) != TDrainState::Gone) {
    if (const auto seam = TSeams::WaitingForRoom.load(std::memory_order_relaxed)) {
      seam();
    }
    FRoomEvent.Wait();
  }
  FOwnerWaits.store(false, std::memory_order_relaxed);
}

void TLineChannel::HandBack(TBlock* block) {
  block->Spare = FHandedBack.load(std::memory_order_relaxed);
  while (!FHandedBack.compare_exchange_weak(block->Spare, block, std::memory_order_seq_cst,
                                            std::memory_order_relaxed)) {
  }
  if (FOwnerWaits.load(std::memory_order_seq_cst)) {
    FRoomEvent.Set();
  }
}

void TLineChannel::MoveHeadTo(TBlock* block) {
  FHead = block;
  FHeadData = block->Data.get();
  FHeadCapacity = block->Capacity;
  FHeadRead = 0;
  FHeadFilled = 0;
}

void TLineChannel::StopWaiting() {
  FRoomEvent.Set();
}

bool TLineChannel::TakeRecords(std::int64_t& nextChunk, std::string& out, std::uint32_t end) {
  const char* const data = FHeadData;
  while (FHeadRead < end) {
    TRecordHeader header;
    std::memcpy(&header, data + FHeadRead, HeaderSize);
    if (header.Chunk != NoChunk) {
      if (header.Chunk != nextChunk) {
        FBlockedAt = header.Chunk;
        return false;
      }
      ++nextChunk;
    }
    out.append(data + FHeadRead + HeaderSize, header.Length);
    FHeadRead += RecordSize(header.Length);
  }
  return true;
}

std::int64_t TLineChannel::Drain(std::int64_t& nextChunk, std::string& out, std::size_t until) {
  FBlockedAt = NoChunk;
  for (;;) {
    TBlock* const block = FHead;
    // The fill sits on a cache line that the owner writes with every record: records up to a
    // fill read before are still there, so it is read again only once they are all taken. A
    // channel that waits in the merge for its turn then costs no more than its records.
    if (FHeadRead >= FHeadFilled) {
      FHeadFilled = block->Filled.load(std::memory_order_acquire);
    }
    // An owner that gets blocks back while it is read may put lines as fast as they are taken:
    // once out holds until bytes, the drain stops at the next turn as at a later chunk's. A record
    // takes more room in its block than its line in out, so the records within until - out.size()
    // bytes of the read position are taken without a look at out.
    while (FHeadRead < FHeadFilled) {
      const std::size_t room = out.size() < until ? until - out.size() : 0;
      if (room == 0) {
        // One record: a plain line is taken, any hand-out line stops the drain.
        std::int64_t noTurn = NoChunk - 1;
        if (!TakeRecords(noTurn, out, FHeadRead + 1)) {
          return FBlockedAt;
        }
      } else if (!TakeRecords(nextChunk, out,
                              room < FHeadFilled - FHeadRead
                                  ? FHeadRead + static_cast<std::uint32_t>(room)
                                  : FHeadFilled)) {
        return FBlockedAt;
      }
    }
    // Everything read: what was published meanwhile is taken too.
    FHeadFilled = block->Filled.load(std::memory_order_acquire);
    if (FHeadRead < FHeadFilled) {
      continue;
    }
    TBlock* const next = block->Next.load(std::memory_order_acquire);
    if (next == nullptr) {
      return NoChunk;
    }
    // The owner published its last records in this block before it moved on.
    FHeadFilled = block->Filled.load(std::memory_order_acquire);
    if (FHeadRead < FHeadFilled) {
      continue;
    }
    MoveHeadTo(next);
    HandBack(block);
  }
}

}  // namespace farm::farming
