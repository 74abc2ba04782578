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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/Strings.h"
#include "farming/Abstraction.h"
#include "farming/waste.h"
#include "platform/portable/Format.h"
#include "platform/portable/Random.h"
#include "platform/system/Storage.h"

namespace {

constexpr std::int64_t ChunkSize = 100;
constexpr std::size_t BlockSize = 64 * 1024;

void WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
    if (written < 0) {
      std::perror("farm_omp_print_peer: write");
      std::exit(1);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using farm::farming::TSum;
  using farm::farming::TValue;
  if (argc != 4) {
    std::fprintf(stderr, "usage: farm_omp_print_peer N W L\n");
    return 2;
  }
  const std::int64_t count = std::atoi(argv[1]);
  const int workers = std::atoi(argv[2]);
  const std::int32_t level = std::atoi(argv[3]);
  if (count < 1 || workers < 1 || level < 1) {
    std::fprintf(stderr, "farm_omp_print_peer: counts must be at least 1\n");
    return 2;
  }
  farm::farming::StartUpWaste();
  farm::platform::TBulkStorage storage(static_cast<std::size_t>(count), sizeof(TValue));
  TValue* const values = static_cast<TValue*>(storage.Data());
  for (std::int64_t i = 0; i < count; ++i) {
    values[i] = static_cast<TValue>(i + 1);
  }
  const std::int64_t chunks = (count + ChunkSize - 1) / ChunkSize;
  TSum total = 0;
#pragma omp parallel num_threads(workers) reduction(+ : total)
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
        WriteAll(buffer);
        buffer.clear();
      }
    }
    if (!buffer.empty()) {
#pragma omp critical(output)
      WriteAll(buffer);
    }
  }
  std::string line = farm::platform::Format(farm::console::STotalSum, {total});
  line += '\n';
  WriteAll(line);
  return 0;
}
