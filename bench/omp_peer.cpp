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
#include <cstdlib>
#include <memory>

#include "farming/Abstraction.h"
#include "farming/waste.h"
#include "platform/portable/Random.h"

int main(int argc, char** argv) {
  using farm::farming::TSum;
  using farm::farming::TValue;
  if (argc != 4) {
    std::fprintf(stderr, "usage: farm_omp_peer N W L\n");
    return 2;
  }
  const std::int32_t count = std::atoi(argv[1]);
  const int workers = std::atoi(argv[2]);
  const std::int32_t level = std::atoi(argv[3]);
  if (count < 1 || workers < 1 || level < 1) {
    std::fprintf(stderr, "farm_omp_peer: counts must be at least 1\n");
    return 2;
  }
  farm::farming::StartUpWaste();
  std::unique_ptr<TValue[]> values(new TValue[static_cast<std::size_t>(count)]);
  for (std::int32_t i = 0; i < count; ++i) {
    values[i] = i + 1;
  }
  TSum sum = 0;
#pragma omp parallel for num_threads(workers) schedule(dynamic, 100) reduction(+ : sum)
  for (std::int32_t i = 0; i < count; ++i) {
    sum += values[i];
    farm::farming::WasteTime(farm::platform::ThreadGenerator().DrawInteger(level));
  }
  std::printf("%lld\n", static_cast<long long>(sum));
  return 0;
}
