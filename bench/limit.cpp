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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "console/Strings.h"
#include "platform/portable/Format.h"

namespace {

constexpr std::int64_t ChunkSize = 100;
constexpr std::size_t BlockSize = 1 << 20;

void WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
    if (written < 0) {
      std::perror("farm_limit: write");
      std::exit(1);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) < 1) {
    std::fprintf(stderr, "usage: farm_limit N\n");
    return 2;
  }
  const std::int64_t count = std::atoi(argv[1]);
  std::unique_ptr<std::int32_t[]> values(new std::int32_t[static_cast<std::size_t>(count)]);
  for (std::int64_t i = 0; i < count; ++i) {
    values[i] = static_cast<std::int32_t>(i + 1);
  }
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
      sum += values[i];
    }
    total += sum;
    block += farm::platform::Format(farm::console::SWorkerReported, {threadId, sum});
    block += '\n';
    if (block.size() >= BlockSize) {
      WriteAll(block);
      block.clear();
    }
  }
  block += farm::platform::Format(farm::console::STotalSum, {total});
  block += '\n';
  WriteAll(block);
  return 0;
}
