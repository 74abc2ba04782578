// Checks of a whole dialogue of the main flow as it reached standard output, by its invariants,
// so that every timing of the threads passes and every wrong output fails.
//
// What is checked, for counts N, W and L and the entries the user typed:
//   - the three prompts with their defaults, then "Creating Farmer...", "Generating values...",
//     "Employing workers...";
//   - ceil(N/100) "Farmer: <b> bytes to go..." lines with b = 4 * (N - last value of the chunk),
//     in falling order, and one "Worker <id> reported an intermediate sum of <s>" line per chunk,
//     after that chunk's bytes line; at most W distinct ids, each in upper-case hexadecimal;
//   - "Total sum of generated values: <N(N+1)/2>" and "Press [Enter] to continue..." last.
// Callable from any thread; it only reads its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace farm::support {

struct TDialogueFacts {
  std::int64_t BytesLines = 0;
  std::int64_t ReportLines = 0;
  std::vector<std::string> WorkerIDs;  // distinct, in order of first appearance
  std::vector<std::string> ProgressLines;
};

// Returns an empty text when output is a correct dialogue for the counts, otherwise what is wrong
// (the first fault found). facts, when given, receives what was counted.
std::string CheckDialogue(const std::string& output, std::int32_t valueCount,
                          std::int32_t workerCount, TDialogueFacts* facts = nullptr);

// The lines as the main thread writes them: each followed by the platform's line break.
std::string Joined(const std::vector<std::string>& lines);

// The sum 1 + ... + n, exactly.
std::int64_t SumUpTo(std::int64_t n);

}  // namespace farm::support
