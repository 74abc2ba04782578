// The contract between the farmer and its workers.
//
// Workers know the farmer only through TAFarmer and call it from any number of threads at once.
// A worker calls RegisterWorker first thing in its run and UnregisterWorker last; between them any
// number of GetWork, AddToTotal and AddMessage. After UnregisterWorker has returned the worker
// must not touch the farmer again: it may be released at once.
#pragma once

#include <cstdint>
#include <string_view>

namespace farm::farming {

using TValue = std::int32_t;
// Chunk sums and the total: wide enough for 1 + ... + 2147483647.
using TSum = std::int64_t;

inline constexpr std::int32_t ChunkSize = 100;

class TAFarmer {
 public:
  virtual ~TAFarmer() = default;

  // Hands out the next chunk: first and last are inclusive positions in the farmer's values.
  // Returns false, writing neither, when every value has been handed out.
  virtual bool GetWork(const TValue*& first, const TValue*& last) = 0;
  virtual void AddToTotal(TSum value) = 0;
  // Queues a copy of one complete line, without its line break, for the main thread to print.
  virtual void AddMessage(std::string_view text) = 0;
  virtual void RegisterWorker() = 0;
  virtual void UnregisterWorker() = 0;
};

// Counts its holder in with a farmer for as long as it lives, and out again on every way out,
// a failure included.
class TRegistration {
 public:
  explicit TRegistration(TAFarmer& farmer) : FFarmer(farmer) { FFarmer.RegisterWorker(); }
  ~TRegistration() { FFarmer.UnregisterWorker(); }
  TRegistration(const TRegistration&) = delete;
  TRegistration& operator=(const TRegistration&) = delete;

 private:
  TAFarmer& FFarmer;
};

}  // namespace farm::farming
