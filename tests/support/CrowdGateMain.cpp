// farm_crowd_gate: the farm program with its workers held at a gate, for the checks of a crowd of
// workers under Wine (tests/win32); never installed, never shipped.
//
// A crowd of busy workers competes with the main thread that employs it: on 2 busy cores the
// first workers finish every chunk before the last one has begun, and employing a crowd past the
// address space takes longer than any time limit. The gate makes the moments that the checks
// need happen whatever the machine's speed, through the farming code's seams:
//   farm_crowd_gate together W   each worker holds its first chunk until W workers hold one: the
//                                whole crowd is alive at once, and the first W chunks go to W
//                                different workers
//   farm_crowd_gate one-at-work  the first worker to begin takes chunks, every later one is held
//                                at its start for good (alive, its stack taken, but idle), and
//                                the main thread employs the second worker only once the first
//                                has reported a chunk: a failure of the employing comes with a
//                                worker's lines out, and without a crowd's load on the machine
// The same entry as the program's own (the platform's frame around the main flow) otherwise. For
// the last rule, the global allocation functions are replaced here: after "Employing workers..."
// the main thread's second allocation of a worker's size (the second worker's object, or one
// made after the first worker's) waits.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

#include "ReplacedAllocation.h"
#include "console/Main.h"
#include "console/Strings.h"
#include "farming/Seams.h"
#include "farming/Worker.h"
#include "farming/waste.h"
#include "platform/portable/Console.h"
#include "platform/portable/Program.h"
#include "platform/system/ConsoleDevice.h"

namespace {

std::mutex GLock;
std::condition_variable GChanged;
long GHolding = 0;       // guarded by GLock; together: workers that hold their first chunk
long GStarted = 0;       // guarded by GLock; one-at-work: workers that have begun
bool GReported = false;  // guarded by GLock; one-at-work: the first worker's report is out

long GCrowd = 0;  // together: W
thread_local bool GHasAChunk = false;
// one-at-work, the main thread's own.
thread_local bool GOnMainThread = false;
thread_local bool GEmploying = false;  // "Employing workers..." was written
thread_local int GWorkerSized = 0;     // allocations of a worker's size since then
long GFirstTickets = 0;                // guarded by GLock; chunks taken by the first worker

void HoldTheFirstChunkUntilTheCrowdHoldsOne() {
  if (GHasAChunk) {
    return;
  }
  GHasAChunk = true;
  std::unique_lock lock(GLock);
  ++GHolding;
  GChanged.notify_all();
  GChanged.wait(lock, [] { return GHolding >= GCrowd; });
}

void HoldAllButTheFirstWorker() {
  std::unique_lock lock(GLock);
  if (GStarted++ == 0) {
    return;
  }
  // Never woken: the process ends with the employing's failure.
  GChanged.wait(lock, [] { return false; });
}

// A report is put before the worker's next ticket and listed with the hand-out line after it: at
// the third ticket the first report is there for the main thread's next drain.
void NoteTheFirstReport() {
  std::lock_guard lock(GLock);
  if (++GFirstTickets == 3) {
    GReported = true;
    GChanged.notify_all();
  }
}

// The system's console, which also tells the gate when the employing begins.
class TWatchedConsole final : public farm::platform::TConsoleDevice {
 public:
  std::size_t ReadInput(char* buffer, std::size_t size) override {
    return farm::platform::SystemConsoleDevice().ReadInput(buffer, size);
  }
  void WriteOutput(std::string_view data) override {
    farm::platform::SystemConsoleDevice().WriteOutput(data);
    GEmploying = GEmploying || data.find(farm::console::SEmployingWorkers) != data.npos;
  }
  void WriteError(std::string_view data) noexcept override {
    farm::platform::SystemConsoleDevice().WriteError(data);
  }
};

[[noreturn]] void Usage() {
  std::fputs("usage: farm_crowd_gate together W | farm_crowd_gate one-at-work\n", stderr);
  std::exit(2);
}

}  // namespace

void* support::Allocate(std::size_t size) {
  if (GOnMainThread && GEmploying && size == sizeof(farm::farming::TWorker) &&
      ++GWorkerSized == 2) {
    std::unique_lock lock(GLock);
    GChanged.wait(lock, [] { return GReported; });
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

int main(int argc, char** argv) {
  using farm::farming::TSeams;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "together" && argc == 3) {
    char* end = nullptr;
    GCrowd = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || GCrowd < 1) {
      Usage();
    }
    TSeams::TicketTaken.store(&HoldTheFirstChunkUntilTheCrowdHoldsOne);
  } else if (mode == "one-at-work" && argc == 2) {
    GOnMainThread = true;
    TSeams::WorkerStarting.store(&HoldAllButTheFirstWorker);
    TSeams::TicketTaken.store(&NoteTheFirstReport);
  } else {
    Usage();
  }
  static TWatchedConsole console;
  if (GOnMainThread) {
    farm::platform::SetConsoleDevice(&console);
  }
  return farm::platform::RunProgram(
      [] {
        farm::farming::StartUpWaste();
        farm::console::RunMainFlow();
      },
      farm::console::SPressEnter);
}
