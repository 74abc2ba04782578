// The farmer: owns the values, hands them out in chunks, keeps the total and counts the workers;
// its progress (Progress.h) carries the lines to the console and waits for the workers.
//
// Threads: the main thread constructs the farmer, hires the workers (THiring), prints while it
// employs them (PrintWhileEmploying), runs WaitForWorkers (or Abandon when it fails), reads Total
// and destroys the farmer; workers call the TAFarmer operations concurrently (Abstraction.h).
// Hand-out: runs of consecutive chunks, no lock. A thread takes a run in one compare-exchange on
// FTicket, after it has made room for the run's lines (NoWaitHoldingChunk), and hands itself its
// chunks one GetWork at a time, each with its line; runs last some tens of microseconds and shrink
// near the end, so the last chunks spread over the workers. A stop ends the runs too.
// Lifetime: the hiring hold (WorkerCount.h) keeps the farmer from being done until every worker
// employed has counted in; no worker touches it once the main flow has released it
// (NoTouchAfterRelease). Total: each thread adds to a share of its own, added up by Total once
// WaitForWorkers has returned, which makes everything the workers did visible to the main thread.
// The protocol, its model (tests/model/farm.pml) and why it holds: docs/PROTOCOL.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "farming/Abstraction.h"
#include "farming/Progress.h"
#include "farming/WorkerCount.h"
#include "platform/system/CacheLine.h"
#include "platform/system/Storage.h"

namespace farm::farming {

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

  // Main thread, between the workers it employs: prints the lines that have come, about one write
  // block of them at most, if any came and a moment has passed since the last print. Never waits
  // for lines; WaitForWorkers prints first what it left. A console write failure travels out of
  // it, as out of WaitForWorkers.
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
  void GenerateValues(std::int32_t count);
  // The next chunk for the calling thread: from its run, or from a new run it takes; false once
  // there is none.
  bool TakeChunk(TThreadRecord& record, std::int32_t& chunk);

  // Read by every GetWork, written only by the constructor.
  platform::TBulkStorage FStorage;  // the values' storage, owned
  TValue* FValues;
  std::int64_t FLastIndex = 0;  // index of the last value
  std::int32_t FChunks = 0;     // how many chunks there are
  // Set once a GetWork has found every chunk taken, or the run stops (FProgress).
  std::atomic<bool> FHandedOut{false};
  // Set when the run stops (FProgress): no more chunks, not even from a thread's run.
  std::atomic<bool> FHandOutEnded{false};

  // The chunks taken so far, on a cache line of its own: the one cache line every run writes.
  // 32 bits: fewer than 2^31 / 100 chunks, and a 32-bit compare-exchange is a plain locked
  // instruction on 32-bit x86 too.
  alignas(platform::CacheLineSize) std::atomic<std::int32_t> FTicket{0};

  alignas(platform::CacheLineSize) TWorkerCount FWorkerCount;
  TProgress FProgress{FHandedOut, FHandOutEnded};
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
