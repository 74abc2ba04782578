// The floor for the farm at level 1 (no busy work): one thread that does only what cannot be
// left out.
//
//   farm_limit N
//
// It fills the values 1 ... N, sums each chunk of 100, formats the same two lines per chunk
// with the same texts and the same formatter, and writes them to standard output in blocks of
// about 1 MiB. No threads, locks, events or queue: whatever the farm takes beyond this is the
// cost of its farming.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/Strings.h"
#include "farming/Abstraction.h"
#include "platform/portable/Format.h"
#include "support.h"

namespace {

constexpr const char* SProgram = "farm_limit";
using farm::farming::ChunkSize;
constexpr std::size_t BlockSize = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t valueCount = farm::bench::ReadValueCount(argc, argv, SProgram);
  const std::int64_t count = valueCount;
  const std::unique_ptr<farm::farming::TValue[]> values = farm::bench::MakeValues(valueCount);
  // A thread identifier as wide as a worker's.
  const auto threadId = static_cast<std::uint32_t>(::gettid());
  std::string block;
  block.reserve(BlockSize + 256);
  std::int64_t total = 0;
  for (std::int64_t first = 0; first < count; first += ChunkSize) {
    const std::int64_t last = first + ChunkSize - 1 < count ? first + ChunkSize - 1 : count - 1;
    block += farm::platform::Format(farm::console::SFarmerBytesToGo, {(count - 1 - last) * 4});
    block += '\n';
    std::int64_t sum = 0;
    for (std::int64_t i = first; i <= last; ++i) {
      sum += values[static_cast<std::size_t>(i)];
    }
    total += sum;
    block += farm::platform::Format(farm::console::SWorkerReported, {threadId, sum});
    block += '\n';
    if (block.size() >= BlockSize) {
      farm::bench::WriteAll(block, SProgram);
      block.clear();
    }
  }
  block += farm::platform::Format(farm::console::STotalSum, {total});
  block += '\n';
  farm::bench::WriteAll(block, SProgram);
  return 0;
}
