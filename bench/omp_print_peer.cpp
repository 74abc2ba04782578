// The printing peer of the farm at level 1: the farm's work and its lines, shared out by OpenMP.
//
//   farm_omp_print_peer N W L
//
// Values 1 ... N in one array, in the same kind of storage as the farm's (the platform's bulk
// storage: large pages where the system has them), so that only the farming differs. OpenMP
// hands the chunks of 100 out one at a time (schedule(dynamic) over the chunk indices) to W
// threads. Every value costs WasteTime(DrawInteger(L)) from the thread's own generator, exactly
// as in a worker. Each thread formats both lines of each of its chunks, the bytes still to go
// after the chunk and its sum, with the farm's texts and formatter into a buffer of its own, and
// writes that buffer to standard output under a critical section whenever it holds 64 KiB, and
// once more at the end; then the total. It keeps no order between the lines of different
// threads, so it is a floor for what the farm's printing path may cost.
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "console/Strings.h"
#include "farming/Abstraction.h"
#include "farming/waste.h"
#include "platform/portable/Format.h"
#include "platform/portable/Random.h"
#include "platform/system/Storage.h"
#include "support.h"

namespace {

constexpr const char* SProgram = "farm_omp_print_peer";
using farm::farming::ChunkSize;
constexpr std::size_t BlockSize = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
  using farm::farming::TSum;
  using farm::farming::TValue;
  const farm::bench::TCounts counts = farm::bench::ReadCounts(argc, argv, SProgram);
  const std::int64_t count = counts.Values;
  const std::int32_t level = counts.Level;
  farm::farming::StartUpWaste();
  farm::platform::TBulkStorage storage(static_cast<std::size_t>(count), sizeof(TValue));
  TValue* const values = static_cast<TValue*>(storage.Data());
  farm::bench::FillValues(values, count);
  const std::int64_t chunks = (count + ChunkSize - 1) / ChunkSize;
  TSum total = 0;
#pragma omp parallel num_threads(counts.Workers) reduction(+ : total)
  {
    // A thread identifier as wide as a worker's.
    const auto threadId = static_cast<std::uint32_t>(::gettid());
    farm::platform::TGenerator& generator = farm::platform::ThreadGenerator();
    std::string buffer;
    buffer.reserve(BlockSize + 256);
#pragma omp for schedule(dynamic) nowait
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
      const std::int64_t first = chunk * ChunkSize;
      const std::int64_t last = first + ChunkSize - 1 < count ? first + ChunkSize - 1 : count - 1;
      TSum sum = 0;
      for (std::int64_t i = first; i <= last; ++i) {
        sum += values[i];
        farm::farming::WasteTime(generator.DrawInteger(level));
      }
      total += sum;
      farm::platform::FormatTo(buffer, farm::console::SFarmerBytesToGo, {(count - 1 - last) * 4});
      buffer += '\n';
      farm::platform::FormatTo(buffer, farm::console::SWorkerReported, {threadId, sum});
      buffer += '\n';
      if (buffer.size() >= BlockSize) {
#pragma omp critical(output)
        farm::bench::WriteAll(buffer, SProgram);
        buffer.clear();
      }
    }
    if (!buffer.empty()) {
#pragma omp critical(output)
      farm::bench::WriteAll(buffer, SProgram);
    }
  }
  std::string line = farm::platform::Format(farm::console::STotalSum, {total});
  line += '\n';
  farm::bench::WriteAll(line, SProgram);
  return 0;
}
