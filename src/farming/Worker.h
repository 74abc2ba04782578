// A worker thread serving one farmer.
//
// Construction starts the thread and returns at once; the thread counts itself in with the farmer
// first thing when it begins to run, which may be long after, while busy workers hold every
// processor (the main flow's hiring hold keeps the farmer for it meanwhile, see WorkerCount.h).
// The worker then takes chunk after chunk, sums each while wasting processor time on every value,
// reports the sum and a line, and counts itself out when the farmer has no more work: a run that
// stops ends the farmer's hand-out, which is the worker's stop too. A failure that ends its loop
// is kept for the main flow (TThread::KeepFailure) before the worker counts itself out, and then
// travels on out of Execute.
//
// Ownership: the worker releases itself when its thread ends; nobody keeps a reference to it and
// nobody deletes it. It holds the farmer by reference and does not own it. After UnregisterWorker
// it touches nothing but its own object, which the thread then deletes.
#pragma once

#include <cstdint>
#include <string>

#include "farming/Abstraction.h"
#include "platform/system/Thread.h"

namespace farm::farming {

class TWorker final : public platform::TThread {
 public:
  // Raises EThreadError when the thread cannot be created; no worker exists then.
  TWorker(TAFarmer& farmer, std::int32_t level);

 protected:
  void Execute() override;

 private:
  TAFarmer& FFarmer;
  std::int32_t FLevel;
  // The report line, formatted afresh for every chunk into the same buffer.
  std::string FLine;
};

}  // namespace farm::farming
