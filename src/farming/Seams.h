// Points where a test may hold a thread, to force the interleavings that the tests of the
// farmer's lifetime and back-pressure rules need. Unset (nullptr) in the program, where each costs
// one relaxed load on a path that runs rarely (once per worker, once per wait for room).
#pragma once

#include <atomic>

namespace farm::farming {

struct TSeams {
  // Called by a worker's thread when it begins to run, before it counts itself in.
  static inline std::atomic<void (*)()> WorkerStarting{nullptr};
  // Called by UnregisterWorker between its decrement of the count and its decision on the result.
  static inline std::atomic<void (*)()> CountedOut{nullptr};
  // Called by a thread that is about to wait for room for its lines.
  static inline std::atomic<void (*)()> WaitingForRoom{nullptr};
};

}  // namespace farm::farming
