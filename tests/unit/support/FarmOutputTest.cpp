// CheckDialogue, the check of a whole dialogue that the main flow's tests and the lifetime stress
// trust: it accepts a right dialogue, and rejects each of a table of wrong ones, made from the
// right one by the faults a broken program would show.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FarmOutput.h"
#include "console/Main.h"
#include "console/Strings.h"
#include "platform/portable/Format.h"
#include "platform/system/ConsoleDevice.h"

namespace farm::support {
namespace {

using platform::Format;

constexpr std::int32_t Values = 250;  // three chunks: 1..100, 101..200, 201..250
// Three workers may run, yet only two report in the right lines, so the accepted dialogue also
// shows that a worker without a chunk is no fault.
constexpr std::int32_t Workers = 3;

// The three prompts stand on one line with no break between them, and RightLines puts the first
// status line straight after the last prompt. The defaults are part of the text, which the row
// with "(default 5)" relies on.
std::string Prompts() {
  return Format(console::SPromptValues, {console::DefaultValueCount}) +
         Format(console::SPromptWorkers, {console::DefaultWorkerCount}) +
         Format(console::SPromptLevel, {console::DefaultWasteLevel});
}

std::string BytesLine(std::int64_t bytes) {
  return Format(console::SFarmerBytesToGo, {bytes});
}

// Spells out the wording here, while the other lines take theirs from the console constants. The
// worker id is passed as text and goes in as it is.
std::string ReportLine(const char* worker, std::int64_t sum) {
  return "Worker " + std::string(worker) + " reported an intermediate sum of " +
         std::to_string(sum);
}

// A right dialogue for 250 values and three workers, two of which reported; the first line is the
// prompts and the first status line, as the console shows them.
std::vector<std::string> RightLines() {
  // The numbers follow from 250 values of 4 bytes in chunks of 100. After the first chunk 150
  // values are left, 600 bytes; after the second 50, 200 bytes; after the third none. The sums are
  // 5050 for 1..100, 15050 for 101..200 and 11275 for 201..250, together 31375. Worker 1A2B takes
  // two of the chunks, so an id may come back.
  return {Prompts() + std::string(console::SCreatingFarmer),
          std::string(console::SGeneratingValues),
          std::string(console::SEmployingWorkers),
          BytesLine(600),
          BytesLine(200),
          ReportLine("1A2B", 5050),
          BytesLine(0),
          ReportLine("3C4D", 15050),
          ReportLine("1A2B", 11275),
          Format(console::STotalSum, {std::int64_t{31375}}),
          std::string(console::SPressEnter)};
}

// Indices in RightLines.
constexpr std::size_t FirstStatus = 0;
// These indices hold for the unchanged lines only: an insert or erase shifts every line behind it,
// so a change that does both has to mind the order.
constexpr std::size_t FirstBytes = 3;
constexpr std::size_t SecondBytes = 4;
constexpr std::size_t FirstReport = 5;
constexpr std::size_t LastBytes = 6;
constexpr std::size_t LastReport = 8;
constexpr std::size_t TotalLine = 9;

// Ends each line with the given break, the last one included, so a dialogue can be built with a
// break that is not the platform's.
std::string Text(const std::vector<std::string>& lines, std::string_view lineBreak) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += lineBreak;
  }
  return text;
}

// One row of the table. A row that leaves out the counts is checked against those of the right
// dialogue; a row that gives them can make unchanged lines wrong.
struct TWrongDialogue {
  const char* Fault;
  std::function<std::string()> Output;
  std::int32_t ValueCount = Values;  // the counts it is checked against
  std::int32_t WorkerCount = Workers;
};

// The right lines with one change, joined with the platform's line breaks.
std::function<std::string()> Changed(std::function<void(std::vector<std::string>&)> change) {
  // The closure owns the change and builds fresh lines at each call, so no fault leaks from one
  // row into another.
  return [change = std::move(change)] {
    std::vector<std::string> lines = RightLines();
    change(lines);
    return Joined(lines);
  };
}

// Changes the first occurrence only. The old text must be in the line: otherwise find gives npos
// and replace throws std::out_of_range, so a row whose text no longer matches fails loudly instead
// of testing an unchanged dialogue.
void Replace(std::string& line, const std::string& old, const std::string& with) {
  line.replace(line.find(old), old.size(), with);
}

// Each row brings in a single fault, so an accepted one points to the rule that CheckDialogue
// misses. Two rows keep the right lines and change the counts instead: one worker against two ids,
// and 251 values, whose total would be 31626.
std::vector<TWrongDialogue> WrongDialogues() {
  using TLines = std::vector<std::string>;
  const std::string lineBreak(platform::LineBreak());
  const std::string otherBreak = lineBreak == "\n" ? "\r\n" : "\n";
  return {
      {"a line break after a prompt", Changed([](TLines& l) {
         const std::size_t first =
             Format(console::SPromptValues, {console::DefaultValueCount}).size();
         // The tail is copied into a line of its own before the resize below cuts it off; the
         // other way round it would be lost.
         l.insert(l.begin() + FirstStatus + 1, l[FirstStatus].substr(first));
         l[FirstStatus].resize(first);
       })},
      {"a prompt with another default",
       Changed([](TLines& l) { Replace(l[FirstStatus], "(default 4)", "(default 5)"); })},
      {"a status line missing", Changed([](TLines& l) { l.erase(l.begin() + 1); })},
      {"the status lines swapped", Changed([](TLines& l) { std::swap(l[1], l[2]); })},
      {"a report before its chunk was handed out", Changed([](TLines& l) {
         // Copied first, because the erase destroys the line. The bytes line at 3 lies before the
         // report at 5, so the erase leaves its index valid and the report lands ahead of "600".
         const std::string report = l[FirstReport];
         l.erase(l.begin() + FirstReport);
         l.insert(l.begin() + FirstBytes, report);
       })},
      {"a report lost", Changed([](TLines& l) { l.erase(l.begin() + LastReport); })},
      {"a report twice",
       Changed([](TLines& l) { l.insert(l.begin() + LastReport, l[LastReport]); })},
      {"a report of a sum that no chunk has",
       Changed([](TLines& l) { Replace(l[LastReport], "11275", "11276"); })},
      {"a sum with a leading zero",
       Changed([](TLines& l) { Replace(l[FirstReport], "sum of ", "sum of 0"); })},
      {"a negative sum",
       Changed([](TLines& l) { Replace(l[FirstReport], "sum of ", "sum of -"); })},
      {"a sum in exponent form",
       Changed([](TLines& l) { Replace(l[FirstReport], "5050", "5.05e+03"); })},
      {"a worker id in lower case",
       Changed([](TLines& l) { Replace(l[FirstReport], "1A2B", "1a2b"); })},
      {"a worker id with a leading zero",
       Changed([](TLines& l) { Replace(l[FirstReport], "1A2B", "01A2B"); })},
      {"a worker id of more than 32 bits",
       Changed([](TLines& l) { Replace(l[FirstReport], "1A2B", "1A2B3C4D5"); })},
      {"a worker id with a prefix",
       Changed([](TLines& l) { Replace(l[FirstReport], "1A2B", "0x1A2B"); })},
      {"more worker ids than workers", Changed([](TLines&) {}), Values, 1},
      {"the bytes lines out of order",
       Changed([](TLines& l) { std::swap(l[FirstBytes], l[SecondBytes]); })},
      {"a bytes line lost", Changed([](TLines& l) { l.erase(l.begin() + LastBytes); })},
      {"a bytes line twice",
       Changed([](TLines& l) { l.insert(l.begin() + LastBytes, l[LastBytes]); })},
      {"a bytes line off by 4", Changed([](TLines& l) { Replace(l[SecondBytes], "200", "196"); })},
      {"a bytes line with a sign",
       Changed([](TLines& l) { Replace(l[SecondBytes], "200", "+200"); })},
      {"an empty line among the progress lines",
       Changed([](TLines& l) { l.insert(l.begin() + LastBytes, ""); })},
      {"a progress line with a trailing blank", Changed([](TLines& l) { l[FirstReport] += ' '; })},
      {"a stray carriage return in a line", Changed([](TLines& l) { l[LastBytes] += '\r'; })},
      {"the total off by one", Changed([](TLines& l) { Replace(l[TotalLine], "31375", "31376"); })},
      {"the total in exponent form",
       Changed([](TLines& l) { Replace(l[TotalLine], "31375", "3.1375e+04"); })},
      {"the total missing", Changed([](TLines& l) { l.erase(l.begin() + TotalLine); })},
      {"the pause line missing", Changed([](TLines& l) { l.pop_back(); })},
      {"a line after the pause", Changed([](TLines& l) { l.push_back(l.back()); })},
      {"no line break after the pause",
       [] {
         // Takes off the final break alone, one or two characters depending on the platform.
         std::string text = Joined(RightLines());
         text.resize(text.size() - platform::LineBreak().size());
         return text;
       }},
      {"the other line break", [otherBreak] { return Text(RightLines(), otherBreak); }},
      {"the counts of another run", Changed([](TLines&) {}), Values + 1},
      {"nothing at all", [] { return std::string(); }},
  };
}

TEST(CheckDialogue, AcceptsARightDialogue) {
  TDialogueFacts facts;
  // An empty result means accepted; any other text is a rejection.
  EXPECT_EQ(CheckDialogue(Joined(RightLines()), Values, Workers, &facts), "");
  EXPECT_EQ(facts.BytesLines, 3);
  EXPECT_EQ(facts.ReportLines, 3);
  // Worker 1A2B reported twice but is listed once. The extra parentheses keep the macro from
  // splitting its arguments at the comma in the braces.
  EXPECT_EQ(facts.WorkerIDs, (std::vector<std::string>{"1A2B", "3C4D"}));
}

TEST(CheckDialogue, RejectsEveryWrongDialogue) {
  for (const TWrongDialogue& wrong : WrongDialogues()) {
    const std::string output = wrong.Output();
    // EXPECT rather than ASSERT, so one accepted fault does not keep the remaining rows from being
    // checked.
    EXPECT_NE(CheckDialogue(output, wrong.ValueCount, wrong.WorkerCount), "")
        << wrong.Fault << " was accepted:\n"
        << output;
  }
}

}  // namespace
}  // namespace farm::support
