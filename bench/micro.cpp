// Microbenchmarks of the farm's hot paths: one WasteTime pass, the draws, one hand-out (GetWork
// with its line), one AddMessage, and one drain of k lines into a console device that discards
// what it is given.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/Strings.h"
#include "farming/Farmer.h"
#include "farming/waste.h"
#include "platform/portable/Console.h"
#include "platform/portable/Format.h"
#include "platform/portable/Random.h"
#include "platform/system/ConsoleDevice.h"

namespace {

using farm::farming::TFarmer;
using farm::farming::TValue;

// Standard output that only counts bytes, so that a drain costs no system call.
class TSinkDevice final : public farm::platform::TConsoleDevice {
 public:
  std::size_t ReadInput(char*, std::size_t) override { return 0; }
  void WriteOutput(std::string_view data) override { FBytes += data.size(); }
  void WriteError(std::string_view) noexcept override {}
  std::size_t FBytes = 0;
};

// Installs the sink for one benchmark run.
class TSinkConsole {
 public:
  TSinkConsole() { farm::platform::SetConsoleDevice(&FSink); }
  ~TSinkConsole() { farm::platform::SetConsoleDevice(nullptr); }
  TSinkConsole(const TSinkConsole&) = delete;
  TSinkConsole& operator=(const TSinkConsole&) = delete;

 private:
  TSinkDevice FSink;
};

// A farmer whose done event is already set, so that WaitForWorkers is exactly one drain.
std::unique_ptr<TFarmer> DrainableFarmer(std::int32_t count) {
  auto farmer = std::make_unique<TFarmer>(count);
  farmer->RegisterWorker();
  farmer->UnregisterWorker();
  return farmer;
}

const std::string WorkerLine =
    farm::platform::Format(farm::console::SWorkerReported, {0x1A2C3u, 123456789});

void BM_WasteTimePass(benchmark::State& state) {
  for (auto _ : state) {
    farm::farming::WasteTime(1);
  }
  state.SetItemsProcessed(state.iterations() * (farm::farming::WasteArraySize - 1));
}
BENCHMARK(BM_WasteTimePass);

void BM_DrawInteger(benchmark::State& state) {
  farm::platform::TGenerator& generator = farm::platform::ThreadGenerator();
  for (auto _ : state) {
    benchmark::DoNotOptimize(generator.DrawInteger(32767));
  }
}
BENCHMARK(BM_DrawInteger);

void BM_DrawFraction(benchmark::State& state) {
  farm::platform::TGenerator& generator = farm::platform::ThreadGenerator();
  for (auto _ : state) {
    benchmark::DoNotOptimize(generator.DrawFraction());
  }
}
BENCHMARK(BM_DrawFraction);

// One hand-out with its formatted line; the queue is drained, untimed, every 1024 hand-outs.
void BM_GetWork(benchmark::State& state) {
  TSinkConsole console;
  constexpr std::int32_t Chunks = 16 * 1024;
  auto farmer = DrainableFarmer(Chunks * farm::farming::ChunkSize);
  std::int64_t handedOut = 0;
  for (auto _ : state) {
    const TValue* first = nullptr;
    const TValue* last = nullptr;
    if (!farmer->GetWork(first, last)) {
      state.PauseTiming();
      farmer = DrainableFarmer(Chunks * farm::farming::ChunkSize);
      state.ResumeTiming();
      continue;
    }
    benchmark::DoNotOptimize(first);
    if (++handedOut % 1024 == 0) {
      state.PauseTiming();
      farmer->WaitForWorkers();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_GetWork);

// One worker line, made and queued; the queue is drained, untimed, every 1024 lines.
void BM_AddMessage(benchmark::State& state) {
  TSinkConsole console;
  auto farmer = DrainableFarmer(1);
  std::int64_t queued = 0;
  for (auto _ : state) {
    farmer->AddMessage(WorkerLine);
    if (++queued % 1024 == 0) {
      state.PauseTiming();
      farmer->WaitForWorkers();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_AddMessage);

// One drain of k queued lines (queued untimed). One thread queues them all, and a thread's
// queue holds only so much while a drain is expected (a line that does not fit waits for the
// drain), so k stays well below that: 1024 lines are about 55 KB.
void BM_Drain(benchmark::State& state) {
  TSinkConsole console;
  auto farmer = DrainableFarmer(1);
  const auto lines = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int64_t i = 0; i < lines; ++i) {
      farmer->AddMessage(WorkerLine);
    }
    state.ResumeTiming();
    farmer->WaitForWorkers();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_Drain)->Arg(1)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
