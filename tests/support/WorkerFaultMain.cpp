// farm_worker_fault: the farm program with one fault injected into a worker, for the end-to-end
// fault suite; never installed, never shipped.
//
// The same entry as the program's own (the platform's frame around the main flow), built with a
// replacement of the global allocation functions that makes one allocation of a worker thread fail
// with std::bad_alloc, as an exhausted address space would: the first that a worker makes after it
// has taken a chunk (the farmer's seam after the ticket says so). The hand-out line goes into room
// reserved before the ticket, so that allocation is the worker's first report line (the line is
// longer than a string holds in place): exactly one worker fails after it has added its chunk's sum
// to the total and before its report, and every later allocation succeeds: the other workers run
// to the end, and a total printed would be wrong.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "ReplacedAllocation.h"
#include "console/Main.h"
#include "console/Strings.h"
#include "farming/Seams.h"
#include "farming/waste.h"
#include "platform/portable/Program.h"

namespace {

thread_local bool GOnMainThread = false;
thread_local bool GTookAChunk = false;
std::atomic<bool> GArmed{false};
std::atomic<bool> GSpent{false};

}  // namespace

void* support::Allocate(std::size_t size) {
  if (GArmed.load(std::memory_order_relaxed) && !GOnMainThread && GTookAChunk &&
      !GSpent.load(std::memory_order_relaxed) && !GSpent.exchange(true)) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

int main() {
  GOnMainThread = true;
  farm::farming::TSeams::TicketTaken.store(+[] { GTookAChunk = true; });
  GArmed.store(true);
  return farm::platform::RunProgram(
      [] {
        farm::farming::StartUpWaste();
        farm::console::RunMainFlow();
      },
      farm::console::SPressEnter);
}
