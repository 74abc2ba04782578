// The peer of the farm: the same work shared out by OpenMP instead of the farmer.
//
//   farm_omp_peer N W L
//
// Values 1 ... N in one array, handed out in dynamic chunks of 100 to W threads; every value
// costs WasteTime(DrawInteger(L)) from the thread's own generator, exactly as in a worker. The
// only difference left is the farming: no lock of ours, no lines, no main-thread drain. Prints
// the total so that the work cannot be dropped.
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "farming/Abstraction.h"
#include "farming/waste.h"
#include "platform/portable/Random.h"
#include "support.h"

int main(int argc, char** argv) {
  using farm::farming::TSum;
  const farm::bench::TCounts counts = farm::bench::ReadCounts(argc, argv, "farm_omp_peer");
  const std::int32_t count = counts.Values;
  const std::int32_t level = counts.Level;
  farm::farming::StartUpWaste();
  const std::unique_ptr<farm::farming::TValue[]> values = farm::bench::MakeValues(count);
  TSum sum = 0;
#pragma omp parallel for num_threads(counts.Workers) schedule(dynamic, farm::farming::ChunkSize) \
    reduction(+ : sum)
  for (std::int32_t i = 0; i < count; ++i) {
    sum += values[static_cast<std::size_t>(i)];
    farm::farming::WasteTime(farm::platform::ThreadGenerator().DrawInteger(level));
  }
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
