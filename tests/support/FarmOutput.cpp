/*
 * Judges the complete output of one run from the outside in: first the prompts, then the fixed
 * opening and closing lines, and last the progress lines between them, whose order may vary with
 * thread timing. Those are walked once while CheckDialogue counts bytes lines, and that running
 * count both predicts the next bytes line and limits which chunks may already be reported. The
 * first mismatch ends the check with a message, and an empty string means that none was found.
 */
#include "FarmOutput.h"

#include <algorithm>
#include <map>

#include "FakeConsole.h"
#include "console/Main.h"
#include "console/Strings.h"
#include "platform/portable/Console.h"
#include "platform/portable/Format.h"

namespace farm::support {
namespace {

using namespace farm::console;
using platform::Format;

// Accepts one to eight digits without a leading zero, so "1A0" passes while "0", "01A" and "1a0"
// do not.
bool IsUpperHex(const std::string& text) {
  if (text.empty() || text.size() > 8 || text[0] == '0') {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Reads a whole decimal number without sign; false when text is not one.
bool ReadNumber(const std::string& text, std::int64_t& value) {
  // At most 18 digits keeps the largest value, 10^18 - 1, within 64 bits, so the loop cannot
  // overflow. A lone "0" is accepted, but "007" is not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return true;
}

// Splits a formatted text at its one placeholder: what comes before and after it.
std::pair<std::string, std::string> AroundPlaceholder(std::string_view text) {
  // The placeholder is taken to be '%' and one more character, hence the step of 2. The text must
  // contain one.
  const std::size_t at = text.find('%');
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 2))};
}

// Gives the part of line between head and tail, and leaves middle alone when they don't match. The
// length test comes first so that head and tail cannot overlap and the subtractions cannot wrap
// below zero. An empty tail matches any line.
bool Unwrap(const std::string& line, const std::string& head, const std::string& tail,
            std::string& middle) {
  if (line.size() < head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  middle = line.substr(head.size(), line.size() - head.size() - tail.size());
  return true;
}

}  // namespace

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += platform::LineBreak();
  }
  return text;
}

// The product is formed before halving, and one of n and n + 1 is even, so nothing is rounded: 100
// gives 100 * 101 / 2 = 5050. Any 32-bit count fits without overflow.
std::int64_t SumUpTo(std::int64_t n) {
  return n * (n + 1) / 2;
}

// Counting continues from whatever facts already holds, and BytesLines also serves as a chunk
// index, so the caller must pass a fresh TDialogueFacts for each output. After a fault it holds
// only what was gathered up to that point.
std::string CheckDialogue(const std::string& output, std::int32_t valueCount,
                          std::int32_t workerCount, TDialogueFacts* facts) {
  TDialogueFacts local;
  TDialogueFacts& seen = facts != nullptr ? *facts : local;
  const std::string prompts = Format(SPromptValues, {DefaultValueCount}) +
                              Format(SPromptWorkers, {DefaultWorkerCount}) +
                              Format(SPromptLevel, {DefaultWasteLevel});
  // The prompts are compared as one run of text because what the user types never passes through
  // the output. An output shorter than the prompts also fails here.
  if (output.compare(0, prompts.size(), prompts) != 0) {
    return "the output does not begin with the three prompts";
  }
  std::vector<std::string> lines = SplitLines(std::string_view(output).substr(prompts.size()));
  // SplitLines leaves an empty last element exactly when the text ends in a line break. It is
  // dropped below so that the closing lines can be indexed from the end.
  if (lines.empty() || !lines.back().empty()) {
    return "the output does not end in a line break";
  }
  lines.pop_back();
  const std::vector<std::string> head = {
      std::string(SCreatingFarmer), std::string(SGeneratingValues), std::string(SEmployingWorkers)};
  const std::vector<std::string> tail = {Format(STotalSum, {SumUpTo(valueCount)}),
                                         std::string(SPressEnter)};
  // Must precede the loops below: it keeps their indexes in range and the opening and closing
  // lines from overlapping.
  if (lines.size() < head.size() + tail.size()) {
    return "too few lines: " + std::to_string(lines.size());
  }
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (lines[i] != head[i]) {
      return "line " + std::to_string(i) + " is \"" + lines[i] + "\", not \"" + head[i] + '"';
    }
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const std::string& line = lines[lines.size() - tail.size() + i];
    if (line != tail[i]) {
      return "closing line \"" + line + "\" is not \"" + tail[i] + '"';
    }
  }
  seen.ProgressLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(head.size()),
                            lines.end() - static_cast<std::ptrdiff_t>(tail.size()));

  const auto [bytesHead, bytesTail] = AroundPlaceholder(SFarmerBytesToGo);
  const std::string_view reported = SWorkerReported;
  const std::string idHead(reported.substr(0, reported.find('%')));
  const std::string sumHead(
      reported.substr(reported.find('%') + 2, reported.rfind('%') - reported.find('%') - 2));
  // Rounds up, so a last chunk of fewer than 100 values counts as well: 250 values give 349 / 100
  // = 3 chunks.
  const std::int64_t chunkCount = (std::int64_t{valueCount} + 99) / 100;
  // The sum of each chunk tells which chunk a report belongs to: chunk sums rise strictly.
  std::map<std::int64_t, std::int64_t> chunkOfSum;
  for (std::int64_t k = 0; k < chunkCount; ++k) {
    const std::int64_t last = std::min<std::int64_t>((k + 1) * 100, valueCount);
    chunkOfSum[SumUpTo(last) - SumUpTo(k * 100)] = k;
  }
  std::vector<bool> reportedChunk(static_cast<std::size_t>(chunkCount), false);
  for (const std::string& line : seen.ProgressLines) {
    std::string middle;
    std::int64_t number = 0;
    if (Unwrap(line, bytesHead, bytesTail, middle)) {
      const std::int64_t k = seen.BytesLines;
      const std::int64_t last = std::min<std::int64_t>((k + 1) * 100, valueCount);
      // For 250 values the chunks end at 100, 200 and 250, so the lines must say 600, 200 and 0
      // bytes in that order. A surplus line saying 0 would pass here and is caught by the final
      // count.
      if (!ReadNumber(middle, number) || number != 4 * (valueCount - last)) {
        return "bytes line " + std::to_string(k) + " is \"" + line + "\", expected " +
               std::to_string(4 * (valueCount - last)) + " bytes";
      }
      ++seen.BytesLines;
      continue;
    }
    std::string rest;
    if (Unwrap(line, idHead, "", rest)) {
      const std::size_t at = rest.find(sumHead);
      const std::string id = rest.substr(0, at);
      // The test for npos comes first because the later substr needs a real position. Everything
      // after sumHead must be digits, so nothing may follow the sum.
      if (at == std::string::npos || !IsUpperHex(id) ||
          !ReadNumber(rest.substr(at + sumHead.size()), number)) {
        return "malformed report line \"" + line + '"';
      }
      const auto chunk = chunkOfSum.find(number);
      if (chunk == chunkOfSum.end()) {
        return "report of a sum no chunk has: \"" + line + '"';
      }
      const auto k = static_cast<std::size_t>(chunk->second);
      if (reportedChunk[k]) {
        return "chunk " + std::to_string(k) + " reported twice";
      }
      // Chunk k is handed out by bytes line k + 1, so chunk 2 may be reported only once three
      // bytes lines have been seen.
      if (chunk->second >= seen.BytesLines) {
        return "chunk " + std::to_string(k) + " reported before it was handed out";
      }
      reportedChunk[k] = true;
      ++seen.ReportLines;
      if (std::find(seen.WorkerIDs.begin(), seen.WorkerIDs.end(), id) == seen.WorkerIDs.end()) {
        seen.WorkerIDs.push_back(id);
      }
      continue;
    }
    return "unexpected progress line \"" + line + '"';
  }
  // Repeated chunks were refused above, so a report count equal to chunkCount means that each
  // chunk was reported once.
  if (seen.BytesLines != chunkCount || seen.ReportLines != chunkCount) {
    return std::to_string(seen.BytesLines) + " bytes lines and " +
           std::to_string(seen.ReportLines) + " report lines for " + std::to_string(chunkCount) +
           " chunks";
  }
  // Fewer ids than workers is fine, since one worker may report several chunks and another none.
  if (seen.WorkerIDs.size() > static_cast<std::size_t>(workerCount)) {
    return std::to_string(seen.WorkerIDs.size()) + " worker ids for " +
           std::to_string(workerCount) + " workers";
  }
  return {};
}

}  // namespace farm::support
