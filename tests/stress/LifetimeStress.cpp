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
// Usage: farm_stress [rounds | --seconds S]
//   rounds: that many rounds; --seconds S: rounds until S seconds have passed, a run never cut and
//   at least one whole round, so that every combination runs whatever the machine. Without an
//   argument, FARM_STRESS_ROUNDS or FARM_STRESS_SECONDS from the environment, else 60 seconds. The
//   ctest passes the seconds of its configuration (CMake's FARM_STRESS_SECONDS): a budget holds on
//   2 cores and on 15 alike, where a count of rounds sized for one machine does not, and the
//   summary says how far the budget went.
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
#include <string_view>
#include <vector>

#include "FakeConsole.h"
#include "FarmOutput.h"
#include "Watchdog.h"
#include "console/Main.h"
#include "farming/waste.h"

namespace {

using namespace farm;

constexpr int DefaultSeconds = 60;
constexpr int RandomRuns = 4;
constexpr std::int32_t CrowdLeast = 1000;
constexpr std::int32_t CrowdMost = 4000;
// A hang, not a slow run: a crowd of 4000 under ThreadSanitizer on one busy core takes seconds.
constexpr std::chrono::seconds HangLimit(300);

struct TCounts {
  std::int32_t Values;
  std::int32_t Workers;
  std::int32_t Level;
};

// How long the stress runs: a count of rounds, or a budget of seconds.
struct TBudget {
  long Rounds = 0;   // 0: by Seconds
  long Seconds = 0;  // 0: by Rounds
};

long WholeNumber(const char* text, const char* what) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || number < 1 || number > 1000000) {
    std::fprintf(stderr, "farm_stress: %s must be a whole number from 1 up, not '%s'\n", what,
                 text);
    std::exit(2);
  }
  return number;
}

TBudget BudgetWanted(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--seconds") {
    return {0, WholeNumber(argv[2], "the seconds")};
  }
  if (argc > 1) {
    return {WholeNumber(argv[1], "the rounds"), 0};
  }
  if (const char* rounds = std::getenv("FARM_STRESS_ROUNDS"); rounds && *rounds) {
    return {WholeNumber(rounds, "FARM_STRESS_ROUNDS"), 0};
  }
  if (const char* seconds = std::getenv("FARM_STRESS_SECONDS"); seconds && *seconds) {
    return {0, WholeNumber(seconds, "FARM_STRESS_SECONDS")};
  }
  return {0, DefaultSeconds};
}

std::string Describe(const TCounts& c, int round) {
  return "round " + std::to_string(round) + " N=" + std::to_string(c.Values) +
         " W=" + std::to_string(c.Workers) + " L=" + std::to_string(c.Level);
}

}  // namespace

int main(int argc, char** argv) {
  const TBudget budget = BudgetWanted(argc, argv);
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
  const auto deadline = start + std::chrono::seconds(budget.Seconds);
  int round = 0;
  long runsInLastRound = 0;
  std::uniform_int_distribution<std::int32_t> anyWorkers(1, 64);
  std::uniform_real_distribution<double> anyDecade(0.0, 6.0);
  std::uniform_int_distribution<std::int32_t> anyLevel(1, 2);
  std::uniform_int_distribution<std::int32_t> anyCrowd(CrowdLeast, CrowdMost);
  std::uniform_real_distribution<double> anyCrowdDecade(3.0, 5.0);
  const std::size_t fixedRuns = combinations.size();
  // Past the first round, the budget is looked at after every run.
  const auto spent = [&] {
    return budget.Rounds == 0 && round > 0 && std::chrono::steady_clock::now() >= deadline;
  };
  for (; budget.Rounds == 0 || round < budget.Rounds; ++round) {
    if (spent()) {
      break;
    }
    combinations.resize(fixedRuns);
    for (int i = 0; i < RandomRuns; ++i) {
      const auto values = static_cast<std::int32_t>(std::pow(10.0, anyDecade(shuffle)));
      const std::int32_t level = values <= 100000 ? anyLevel(shuffle) : 1;
      combinations.push_back({values, anyWorkers(shuffle), level});
    }
    combinations.push_back(
        {static_cast<std::int32_t>(std::pow(10.0, anyCrowdDecade(shuffle))), anyCrowd(shuffle), 1});
    std::shuffle(combinations.begin(), combinations.end(), shuffle);
    runsInLastRound = 0;
    for (const TCounts& c : combinations) {
      if (spent()) {
        break;
      }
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
      ++runsInLastRound;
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
  // The rounds begun, the last one perhaps cut short by the budget.
  const long roundRuns = static_cast<long>(combinations.size());
  const std::string rounds = runsInLastRound == roundRuns
                                 ? std::to_string(round) + " rounds"
                                 : std::to_string(round - 1) + " rounds and " +
                                       std::to_string(runsInLastRound) + " of " +
                                       std::to_string(roundRuns) + " runs";
  const std::string how =
      budget.Rounds != 0 ? "as asked" : "in a budget of " + std::to_string(budget.Seconds) + " s";
  std::printf("farm_stress: %ld runs (%s %s, %ld workers employed) in %.1f s, %ld faulty\n", runs,
              rounds.c_str(), how.c_str(), workersEmployed, seconds, faulty);
  return faulty == 0 ? 0 : 1;
}
