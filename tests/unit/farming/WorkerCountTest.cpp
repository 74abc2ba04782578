// TWorkerCount: the farmer is done exactly once, and only when every worker that was employed has
// counted itself in and out again, in every order in which the main flow's hiring and the workers'
// threads can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "farming/WorkerCount.h"

namespace farm::farming {
namespace {

// One step of a run: the main flow ends its hiring, or worker k counts itself in or out.
struct TStep {
  enum TKind { EndHiring, CountIn, CountOut } Kind;
  int Worker = 0;
};

std::string Describe(const std::vector<TStep>& steps) {
  std::string text;
  for (const TStep& step : steps) {
    text += step.Kind == TStep::EndHiring ? "end " : step.Kind == TStep::CountIn ? "in" : "out";
    if (step.Kind != TStep::EndHiring) {
      text += std::to_string(step.Worker) + " ";
    }
  }
  return text;
}

// Every order of the steps of workerCount workers and the end of the hiring, in which each worker
// counts in before it counts out. Each worker is expected before the hiring ends and before its
// thread can count in, so the expectations come first.
void ForEveryOrder(int workerCount, const std::function<void(const std::vector<TStep>&)>& check) {
  std::vector<TStep> steps{{TStep::EndHiring}};
  for (int w = 0; w < workerCount; ++w) {
    steps.push_back({TStep::CountIn, w});
    steps.push_back({TStep::CountOut, w});
  }
  auto less = [](const TStep& a, const TStep& b) {
    return a.Kind != b.Kind ? a.Kind < b.Kind : a.Worker < b.Worker;
  };
  std::sort(steps.begin(), steps.end(), less);
  do {
    std::vector<bool> in(static_cast<std::size_t>(workerCount), false);
    bool possible = true;
    for (const TStep& step : steps) {
      if (step.Kind == TStep::CountIn) {
        in[static_cast<std::size_t>(step.Worker)] = true;
      } else if (step.Kind == TStep::CountOut && !in[static_cast<std::size_t>(step.Worker)]) {
        possible = false;
        break;
      }
    }
    if (possible) {
      check(steps);
    }
  } while (std::next_permutation(steps.begin(), steps.end(), less));
}

TEST(WorkerCount, DoneExactlyOnceAndOnlyAfterTheLastStepOfEveryOrder) {
  for (int workerCount = 0; workerCount <= 3; ++workerCount) {
    int orders = 0;
    ForEveryOrder(workerCount, [&](const std::vector<TStep>& steps) {
      ++orders;
      TWorkerCount count;
      count.BeginHiring();
      for (int w = 0; w < workerCount; ++w) {
        count.ExpectWorker();
      }
      for (std::size_t i = 0; i < steps.size(); ++i) {
        bool done = false;
        switch (steps[i].Kind) {
          case TStep::EndHiring:
            done = count.EndHiring();
            break;
          case TStep::CountIn:
            count.CountIn();
            break;
          case TStep::CountOut:
            done = count.CountOut();
            break;
        }
        ASSERT_EQ(done, i + 1 == steps.size()) << "step " << i + 1 << " of " << Describe(steps);
      }
    });
    // Each worker's two steps in order, among the others and the end of the hiring.
    const int expected[] = {1, 3, 30, 630};
    EXPECT_EQ(orders, expected[workerCount]) << workerCount << " workers";
  }
}

// A worker whose thread could not be created is no longer waited for.
TEST(WorkerCount, AnUnexpectedWorkerIsNotWaitedFor) {
  TWorkerCount count;
  count.BeginHiring();
  count.ExpectWorker();
  count.ExpectWorker();
  count.Unexpect();
  count.CountIn();
  EXPECT_FALSE(count.EndHiring());
  EXPECT_TRUE(count.CountOut());
}

// Without a hiring, the count is a plain count of the workers in.
TEST(WorkerCount, WithoutAHiringCountsTheWorkersInAndOut) {
  TWorkerCount count;
  count.CountIn();
  count.CountIn();
  EXPECT_FALSE(count.CountOut());
  EXPECT_TRUE(count.CountOut());
}

}  // namespace
}  // namespace farm::farming
