// The main flow on the main thread: the three prompts, the farmer and its workers, the wait, the
// total and the closing pause.
#pragma once

#include <cstdint>

namespace farm::console {

inline constexpr std::int32_t DefaultValueCount = 4000;
inline constexpr std::int32_t DefaultWorkerCount = 4;
inline constexpr std::int32_t DefaultWasteLevel = 32;

// Reads one line and returns it as a count when it parses and is at least 1; otherwise (an empty
// line, the end of input, no number, a number below 1) returns fallback, silently.
std::int32_t ReadCount(std::int32_t fallback);

// The whole dialogue. A failure travels out of it; workers may then still be running, and the
// farmer is left in place under them for the rest of the process.
void RunMainFlow();

}  // namespace farm::console
