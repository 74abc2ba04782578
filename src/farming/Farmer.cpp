// The farmer's one job: to hand its values out in chunks, once each, and to keep the total and the
// count of the workers; the lines go through its progress (Progress.cpp).
#include "farming/Farmer.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "console/Strings.h"
#include "farming/Seams.h"
#include "platform/portable/Format.h"

namespace farm::farming {
namespace {

using TWake = TProgress::TWake;

// The longest "bytes to go" line, for 4 x 2147483647 bytes and then some; it bounds a worker's
// report too (at most 8 hex digits and 12 of the sum: 60 characters), for the room of a run.
constexpr std::size_t HandOutLineMax = 64;
// How long a run of chunks may take: short enough that no line waits visibly for the run before
// it and that the runs end together; long enough that the threads seldom meet on the ticket's
// cache line. At level 1 a chunk takes some 0.06 us, and the runs grow to some hundreds of chunks
// (a block of the first threads' channels has room for 1600); from level 2 on a chunk takes
// 0.1 ms or more, and every run is one chunk.
constexpr auto RunTime = std::chrono::microseconds(50);
// Prepared once: a million of these lines at N = 10^8.
constexpr platform::TPreparedText BytesToGoText(console::SFarmerBytesToGo);

}  // namespace

TFarmer::TFarmer(std::int32_t count)
    : FStorage(static_cast<std::size_t>(count), sizeof(TValue)),
      FValues(static_cast<TValue*>(FStorage.Data())),
      FLastIndex(static_cast<std::int64_t>(count) - 1),
      FChunks(static_cast<std::int32_t>((static_cast<std::int64_t>(count) + ChunkSize - 1) /
                                        ChunkSize)) {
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

bool TFarmer::GetWork(const TValue*& first, const TValue*& last) {
  // A stop ends the hand-out, the chunks left in a thread's run included. Latecomers find the end
  // on cache lines that are written once, not on the ticket's, where even a read would pull the
  // cache line away from the thread that takes the next run.
  if (FHandOutEnded.load(std::memory_order_relaxed)) {
    return false;
  }
  TThreadRecord* record = FProgress.LastServed();
  if (record == nullptr) {
    if (FHandedOut.load(std::memory_order_relaxed)) {
      // Every chunk is taken: only a thread back from another farmer may still hold a run here.
      record = FProgress.FindThisThread();
      if (record == nullptr || record->Run.Next == record->Run.End) {
        return false;
      }
    } else {
      record = &FProgress.RecordThisThread();
    }
  }
  TLineChannel& channel = record->Channel;
  std::int32_t chunk = 0;
  if (!TakeChunk(*record, chunk)) {
    FHandedOut.store(true, std::memory_order_relaxed);
    // This thread's last line (its report of its last chunk) may be unseen yet.
    FProgress.WakeDrainer(channel, TWake::AfterBarrier);
    return false;
  }
  if (const auto seam = TSeams::TicketTaken.load(std::memory_order_relaxed)) {
    seam();
  }
  const std::int64_t firstIndex = std::int64_t{chunk} * ChunkSize;
  const std::int64_t lastIndex = std::min(firstIndex + ChunkSize - 1, FLastIndex);
  first = &FValues[firstIndex];
  last = &FValues[lastIndex];
  const std::int64_t bytesToGo =
      (FLastIndex - lastIndex) * static_cast<std::int64_t>(sizeof(TValue));
  std::string& line = channel.Scratch();
  line.clear();
  platform::FormatTo(line, BytesToGoText, {bytesToGo});
  channel.Put(chunk, line);
  FProgress.WakeDrainer(channel, TWake::AfterBarrier);
  return true;
}

// Order: a run is consecutive, and each thread takes its runs, and the chunks in them, in rising
// order, so every hand-out line in a channel comes after the lines of the channel's earlier
// chunks, which the merge puts back in chunk order. Spread: near the end a run takes at most a
// 2W-th of what is left, so the last 2W chunks go one a step to whichever worker comes.
bool TFarmer::TakeChunk(TThreadRecord& record, std::int32_t& chunk) {
  TRun& run = record.Run;
  if (run.Next < run.End) {
    chunk = run.Next++;
    return true;
  }
  if (FHandedOut.load(std::memory_order_relaxed)) {
    return false;
  }
  TLineChannel& channel = record.Channel;
  // The longest run whose lines, all but its last report, one block holds.
  const auto runMax = static_cast<std::int32_t>((channel.LinesPerBlock(HandOutLineMax) + 1) / 2);
  const auto now = std::chrono::steady_clock::now();
  const auto took = now - run.Taken;
  std::int32_t length = run.Length;
  if (took <= RunTime / 2) {
    length = std::min(2 * length, runMax);
  } else if (took > RunTime) {
    length = std::max(length / 2, 1);
  }
  if (const auto seam = TSeams::RunLength.load(std::memory_order_relaxed)) {
    length = std::clamp(seam(length), 1, runMax);
  }
  // A thread that finds every chunk taken need not wait for room first.
  std::int32_t taken = FTicket.load(std::memory_order_relaxed);
  if (taken >= FChunks) {
    return false;
  }
  // Room for every line the run puts before its last report, taken while the thread holds no
  // chunk: a wait for it holds up nobody's line.
  const auto lines = static_cast<std::size_t>(2 * length - 1);
  if (!channel.TryReserve(HandOutLineMax, lines)) {
    FProgress.ShowLinesAndWaitForRoom(channel, HandOutLineMax, lines);
    // A stop ends the hand-out before it lets the waiting threads go, so one that it let go sees
    // the end here and takes no chunks after it.
    if (FHandOutEnded.load(std::memory_order_relaxed)) {
      return false;
    }
  }
  const std::int32_t workers = std::max(FWorkerCount.Running(), 1);
  std::int32_t count = 0;
  do {
    if (taken >= FChunks) {
      return false;
    }
    // Near the end the runs shrink with what is left, so that the last chunks still go one to a
    // thread.
    count = std::min(length, std::max((FChunks - taken) / (2 * workers), 1));
  } while (!FTicket.compare_exchange_weak(taken, taken + count, std::memory_order_relaxed));
  run = {taken + 1, taken + count, count, now};
  chunk = taken;
  return true;
}

void TFarmer::AddToTotal(TSum value) {
  FProgress.ThisThread().Share += value;
}

void TFarmer::AddMessage(std::string_view text) {
  TLineChannel& channel = FProgress.ThisThread().Channel;
  FProgress.MakeRoom(channel, text.size());
  channel.Put(TLineChannel::NoChunk, text);
  FProgress.WakeDrainer(channel, TWake::IfSeen);
}

void TFarmer::RegisterWorker() {
  FWorkerCount.CountIn();
}

void TFarmer::UnregisterWorker() {
  FProgress.ShowLastLines();
  // Decided on the count's own step: once it has dropped, the farmer may be gone after any other
  // worker's Set.
  if (FWorkerCount.CountOut()) {
    FProgress.SignalDone();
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
    FProgress.SignalDone();
  }
}

void TFarmer::PrintWhileEmploying() {
  FProgress.PrintWhileEmploying();
}

void TFarmer::WaitForWorkers() {
  FProgress.WaitForWorkers();
}

void TFarmer::Abandon() {
  FProgress.Abandon();
}

TSum TFarmer::Total() const {
  return FProgress.AddUpShares();
}

}  // namespace farm::farming
