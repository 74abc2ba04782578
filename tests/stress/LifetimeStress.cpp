// The lifetime stress: the whole main flow, run in-process again and again over a scripted
// console, so that the real path of employing, counting in, waiting, counting out and releasing
// runs thousands of times under the sanitizers.
//
// Each round runs every combination of N in {1, 99, 101, 1000}, W in {1, 8, 64} and L in {1, 2},
// RandomRuns more with counts drawn from a fixed seed (W from 1 to 64, N from 1 to 10^6 spread
// evenly over its decades, L of 1 and 2, L = 2 only up to N = 10^5 to keep a round short), and one
// crowd (W from 1000 to 4000, N from 10^3 to 10^5, L = 1: most workers begin after the first
// ones have finished, and many find no chunk), in an order shuffled with that seed, and checks each
// run's whole output (total, one bytes line and one report line per chunk after its own chunk's
// bytes line, at most W workers). A watchdog aborts the process with a message when one run takes
// longer than the hang limit.
//
// Usage: farm_stress [rounds]
//   rounds: the argument, else FARM_STRESS_ROUNDS from the environment, else 40. The ctest passes
//   the rounds sized for its configuration (CMake's FARM_STRESS_ROUNDS).
// Prints one summary line "farm_stress: <runs> runs (...) in <s> s, <n> faulty" and exits 1 when
// a run was faulty. Sanitizer reports end the process on their own terms (ASan at once, TSan with
// exit status 66 at the end).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "Watchdog.h"
#include "console/Main.h"
#include "farming/waste.h"

namespace {

using namespace farm;

constexpr int DefaultRounds = 40;
constexpr int RandomRuns = 4;
constexpr std::int32_t CrowdLeast = 1000;
constexpr std::int32_t CrowdMost = 4000;
constexpr std::chrono::seconds HangLimit(60);

struct TCounts {
  std::int32_t Values;
  std::int32_t Workers;
  std::int32_t Level;
};

int RoundsWanted(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("FARM_STRESS_ROUNDS");
  if (text == nullptr || *text == '\0') {
    return DefaultRounds;
  }
  char* end = nullptr;
  const long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1 || rounds > 1000000) {
    std::fprintf(stderr, "farm_stress: rounds must be a whole number from 1 up, not '%s'\n", text);
    std::exit(2);
  }
  return static_cast<int>(rounds);
}

std::string Describe(const TCounts& c, int round) {
  return "round " + std::to_string(round) + " N=" + std::to_string(c.Values) +
         " W=" + std::to_string(c.Workers) + " L=" + std::to_string(c.Level);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = RoundsWanted(argc, argv);
  farming::StartUpWaste();

  std::vector<TCounts> combinations;
  for (const std::int32_t values : {1, 99, 101, 1000}) {
    for (const std::int32_t workers : {1, 8, 64}) {
      for (const std::int32_t level : {1, 2}) {
        combinations.push_back({values, workers, level});
      }
    }
  }

  support::TWatchdog watchdog("farm_stress", HangLimit);
  std::mt19937 shuffle(20261222);
  long runs = 0;
  long faulty = 0;
  long workersEmployed = 0;
  const auto start = std::chrono::steady_clock::now();
  std::uniform_int_distribution<std::int32_t> anyWorkers(1, 64);
  std::uniform_real_distribution<double> anyDecade(0.0, 6.0);
  std::uniform_int_distribution<std::int32_t> anyLevel(1, 2);
  std::uniform_int_distribution<std::int32_t> anyCrowd(CrowdLeast, CrowdMost);
  std::uniform_real_distribution<double> anyCrowdDecade(3.0, 5.0);
  const std::size_t fixedRuns = combinations.size();
  for (int round = 0; round < rounds; ++round) {
    combinations.resize(fixedRuns);
    for (int i = 0; i < RandomRuns; ++i) {
      const auto values = static_cast<std::int32_t>(std::pow(10.0, anyDecade(shuffle)));
      const std::int32_t level = values <= 100000 ? anyLevel(shuffle) : 1;
      combinations.push_back({values, anyWorkers(shuffle), level});
    }
    combinations.push_back(
        {static_cast<std::int32_t>(std::pow(10.0, anyCrowdDecade(shuffle))), anyCrowd(shuffle), 1});
    std::shuffle(combinations.begin(), combinations.end(), shuffle);
    for (const TCounts& c : combinations) {
      const std::string what = Describe(c, round);
      std::string output;
      {
        support::TFakeConsole console(std::to_string(c.Values) + "\n" + std::to_string(c.Workers) +
                                      "\n" + std::to_string(c.Level) + "\n");
        watchdog.Arm(what);
        console::RunMainFlow();
        watchdog.Disarm();
        output = console.Output();
      }
      ++runs;
      workersEmployed += c.Workers;
      const std::string fault = support::CheckDialogue(output, c.Values, c.Workers);
      if (!fault.empty()) {
        ++faulty;
        std::fprintf(stderr, "farm_stress: %s: %s\n", what.c_str(), fault.c_str());
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("farm_stress: %ld runs (%d rounds, %ld workers employed) in %.1f s, %ld faulty\n",
              runs, rounds, workersEmployed, seconds, faulty);
  return faulty == 0 ? 0 : 1;
}
