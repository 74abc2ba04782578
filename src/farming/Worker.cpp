#include "farming/Worker.h"

#include <utility>

#include "console/Strings.h"
#include "farming/waste.h"
#include "platform/Format.h"
#include "platform/Random.h"

namespace farm::farming {
namespace {

// Counts the worker out on every way out of its loop, a failure included.
class TCountOut {
 public:
  explicit TCountOut(TAFarmer& farmer) : FFarmer(farmer) {}
  ~TCountOut() { FFarmer.UnregisterWorker(); }
  TCountOut(const TCountOut&) = delete;
  TCountOut& operator=(const TCountOut&) = delete;

 private:
  TAFarmer& FFarmer;
};

}  // namespace

TWorker::TWorker(TAFarmer& farmer, std::int32_t level) : FFarmer(farmer), FLevel(level) {
  platform::TEvent countedIn;
  FCountedIn = &countedIn;
  SetFreeOnTerminate(true);
  Start();
  // From here on the thread owns this object and may delete it at any moment.
  countedIn.Wait();
}

void TWorker::Execute() {
  FFarmer.RegisterWorker();
  std::exchange(FCountedIn, nullptr)->Set();
  TCountOut countOut(FFarmer);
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
      platform::FormatTo(FLine, console::SWorkerReported, {ThreadID(), sum});
      FFarmer.AddMessage(FLine);
    }
  } while (hasWork && !Terminated());
}

}  // namespace farm::farming
