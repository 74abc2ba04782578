// A hang watchdog for long test runs.
//
// While armed, a watchdog thread waits for the deadline; if the run is still armed then, it writes
// "<program>: hang: <what> still running after <n> s" to standard error and aborts the process, so
// that a hang shows as a failure with its cause instead of a stuck test. Arm and Disarm are called
// by one thread (the one that runs the work); the watchdog thread only reads under the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace farm::support {

class TWatchdog {
 public:
  TWatchdog(std::string program, std::chrono::seconds limit);
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  // Starts the clock for one run, described by what.
  void Arm(std::string what);
  void Disarm();

 private:
  void Watch();

  const std::string FProgram;
  const std::chrono::seconds FLimit;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FArmed = false;                              // guarded by FLock
  bool FStopping = false;                           // guarded by FLock
  std::string FWhat;                                // guarded by FLock
  std::uint64_t FGeneration = 0;                    // guarded by FLock; counts the Arm calls
  std::chrono::steady_clock::time_point FDeadline;  // guarded by FLock
  std::thread FThread;
};

}  // namespace farm::support
