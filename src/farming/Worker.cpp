#include "farming/Worker.h"

#include <exception>

#include "console/Strings.h"
#include "farming/Seams.h"
#include "farming/waste.h"
#include "platform/portable/Format.h"
#include "platform/portable/Random.h"

namespace farm::farming {
namespace {

// Prepared once: a report a chunk.
constexpr platform::TPreparedText ReportText(console::SWorkerReported);

}  // namespace

TWorker::TWorker(TAFarmer& farmer, std::int32_t level) : FFarmer(farmer), FLevel(level) {
  SetSelfRelease(true);
  Start();
  // From here on the thread owns this object and may delete it at any moment.
}

void TWorker::Execute() {
  if (const auto seam = TSeams::WorkerStarting.load(std::memory_order_relaxed)) {
    seam();
  }
  const TRegistration registration(FFarmer);
  try {
    platform::TGenerator& generator = platform::ThreadGenerator();
    bool hasWork;
    do {
      const TValue* first = nullptr;
      const TValue* last = nullptr;
      hasWork = FFarmer.GetWork(first, last);
      if (hasWork) {
        TSum sum = 0;
        for (const TValue* p = first; p <= last; ++p) {
          sum += *p;
          WasteTime(generator.DrawInteger(FLevel));
        }
        FFarmer.AddToTotal(sum);
        FLine.clear();
        platform::FormatTo(FLine, ReportText, {ThreadID(), sum});
        FFarmer.AddMessage(FLine);
      }
    } while (hasWork);
  } catch (...) {
    // Kept before the registration counts this worker out: once the last worker is out, the main
    // flow finds the failure and reports it instead of a total that misses this worker's chunk.
    KeepFailure(std::current_exception());
    throw;
  }
}

}  // namespace farm::farming
