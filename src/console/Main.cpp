#include "console/Main.h"

#include <exception>
#include <memory>

#include "console/Strings.h"
#include "farming/Farmer.h"
#include "farming/Worker.h"
#include "platform/portable/Console.h"
#include "platform/portable/Format.h"
#include "platform/portable/Parse.h"
#include "platform/system/Thread.h"

namespace farm::console {
namespace {

namespace io = platform::textio;
using farming::TFarmer;

std::int32_t PromptForCount(std::string_view prompt, std::int32_t fallback) {
  io::Write(platform::Format(prompt, {fallback}));
  io::Flush();
  return ReadCount(fallback);
}

// The main flow's ownership of the farmer. Workers may reach the farmer until WaitForWorkers has
// returned; a failure that unwinds the main flow before then leaves the farmer in place under the
// running workers (the process is about to end) instead of releasing it.
class TFarmerOwnership {
 public:
  explicit TFarmerOwnership(std::int32_t count)
      : FFarmer(std::make_unique<TFarmer>(count)), FFailures(std::uncaught_exceptions()) {}
  ~TFarmerOwnership() {
    if (std::uncaught_exceptions() > FFailures && FFarmer != nullptr) {
      // Workers that wait for a drain must not wait for one that will not come.
      FFarmer->Abandon();
      static_cast<void>(FFarmer.release());
    }
  }
  TFarmerOwnership(const TFarmerOwnership&) = delete;
  TFarmerOwnership& operator=(const TFarmerOwnership&) = delete;

  TFarmer& Farmer() { return *FFarmer; }
  void Release() { FFarmer.reset(); }

 private:
  std::unique_ptr<TFarmer> FFarmer;
  int FFailures;
};

}  // namespace

std::int32_t ReadCount(std::int32_t fallback) {
  std::int32_t value = 0;
  if (platform::TryParseInteger(io::ReadLine(), value) && value >= 1) {
    return value;
  }
  return fallback;
}

void RunMainFlow() {
  const std::int32_t valueCount = PromptForCount(SPromptValues, DefaultValueCount);
  const std::int32_t workerCount = PromptForCount(SPromptWorkers, DefaultWorkerCount);
  const std::int32_t wasteLevel = PromptForCount(SPromptLevel, DefaultWasteLevel);

  io::WriteLine(SCreatingFarmer);
  io::WriteLine(SGeneratingValues);
  TFarmerOwnership farmer(valueCount);
  io::WriteLine(SEmployingWorkers);
  {
    // The hiring hold keeps the farmer from being done until every worker employed has counted
    // itself in: the first workers may finish every chunk before the last one has begun.
    farming::THiring hiring(farmer.Farmer());
    for (std::int32_t i = 0; i < workerCount; ++i) {
      // The worker owns itself from here on and deletes itself when its thread ends.
      hiring.Employ([&] { new farming::TWorker(farmer.Farmer(), wasteLevel); });
      // Employing a crowd takes a while: the first workers' lines go out meanwhile.
      farmer.Farmer().PrintWhileEmploying();
    }
  }
  farmer.Farmer().WaitForWorkers();
  // A worker that failed kept its failure before it counted itself out: it ends the run here, like
  // a failure of the main flow, instead of a total that misses the worker's chunk. Every worker
  // is out, so the farmer goes first.
  if (const std::exception_ptr failure = platform::TakeThreadFailure()) {
    farmer.Release();
    std::rethrow_exception(failure);
  }

  // The total is printed from its exact integer: a double would round it past 15 digits.
  io::WriteLine(platform::Format(STotalSum, {farmer.Farmer().Total()}));
  farmer.Release();

  io::WriteLine(SPressEnter);
  static_cast<void>(io::ReadLine());
}

}  // namespace farm::console
