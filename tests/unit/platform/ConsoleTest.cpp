// The console over a scripted device: reading lines, buffering output, and failures both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeConsole.h"
#include "platform/portable/Console.h"
#include "platform/system/ConsoleDevice.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

using support::TFakeConsole;
namespace io = textio;

struct TReadCase {
  const char* Name;
  std::vector<std::string> Pieces;  // what successive device reads return
  std::vector<std::string> Lines;   // what successive ReadLine calls return, the last at the end
};

void PrintTo(const TReadCase& c, std::ostream* os) {
  *os << c.Name;
}

class ReadLineTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(ReadLineTest, SplitsAtLineFeedsAndDropsCarriageReturns) {
  const TReadCase& c = GetParam();
  TFakeConsole device;
  for (const std::string& piece : c.Pieces) {
    device.AddInput(piece);
  }
  for (std::size_t i = 0; i < c.Lines.size(); ++i) {
    EXPECT_EQ(io::ReadLine(), c.Lines[i]) << "line " << i;
  }
  // Then the end of input, for good.
  EXPECT_EQ(io::ReadLine(), "");
  EXPECT_EQ(io::ReadLine(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ReadLineTest,
    ::testing::Values(TReadCase{"nothing", {}, {}},
                      TReadCase{"three_lines", {"150\n1\n1\n"}, {"150", "1", "1"}},
                      TReadCase{"crlf", {"12\r\n$1F\r\n"}, {"12", "$1F"}},
                      TReadCase{"carriage_returns_anywhere", {"1\r2\r\r\n\r\n"}, {"12", ""}},
                      TReadCase{"empty_lines", {"\n\n\n"}, {"", "", ""}},
                      TReadCase{"no_final_line_feed", {"a\nlast"}, {"a", "last"}},
                      TReadCase{"line_split_across_reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
                      TReadCase{"crlf_split_across_reads", {"12\r", "\n34"}, {"12", "34"}},
                      TReadCase{"one_byte_at_a_time", {"x", "\n", "y", "\r", "\n"}, {"x", "y"}},
                      TReadCase{"spaces_and_tabs_kept", {"  1\t \n"}, {"  1\t "}}));

using namespace std::string_literals;

// UTF-16LE bytes of units, low byte first.
std::string Utf16LE(std::u16string_view units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// UTF-16BE bytes of units, high byte first.
std::string Utf16BE(std::u16string_view units) {
  std::string bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// bytes cut into reads of size bytes each, the last one shorter.
std::vector<std::string> Cut(const std::string& bytes, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    pieces.push_back(bytes.substr(at, size));
  }
  return pieces;
}

const std::string Utf8Mark = "\xEF\xBB\xBF";
const std::string Replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const std::string Counts16 = Utf16LE(u"\uFEFF150\r\n3\r\n2\r\n");
const std::string Counts16BE = Utf16BE(u"\uFEFF150\r\n3\r\n2\r\n");
// What cmd /u writes: UTF-16LE without a mark.
const std::string Counts16NoMark = Utf16LE(u"150\r\n3\r\n2\r\n");

// What Windows tools write: a UTF-8 mark at the start is dropped, UTF-16 with either mark, and
// UTF-16LE without one whose first line has a NUL second byte, is read as text (and handed on as
// UTF-8), wherever the reads cut the input; everything else stays bytes.
INSTANTIATE_TEST_SUITE_P(
    Marks, ReadLineTest,
    ::testing::Values(
        TReadCase{"utf8_mark_dropped", {Utf8Mark + "150\r\n1\n"}, {"150", "1"}},
        TReadCase{"utf8_mark_split_across_reads",
                  {"\xEF", "\xBB",
                   "\xBF"
                   "12\n"},
                  {"12"}},
        TReadCase{"utf8_mark_alone", {Utf8Mark}, {}},
        TReadCase{
            "utf8_mark_after_the_start_kept", {"1\n" + Utf8Mark + "2\n"}, {"1", Utf8Mark + "2"}},
        TReadCase{"utf8_mark_twice_second_kept", {Utf8Mark + Utf8Mark + "7\n"}, {Utf8Mark + "7"}},
        TReadCase{"half_a_utf8_mark_kept",
                  {"\xEF\xBB"
                   "7\n"},
                  {"\xEF\xBB"
                   "7"}},
        TReadCase{"first_byte_of_a_mark_then_the_end", {"\xEF"}, {"\xEF"}},
        TReadCase{"utf16_mark_byte_then_the_end", {"\xFF"}, {"\xFF"}},
        TReadCase{"utf16be_mark_byte_then_the_end", {"\xFE"}, {"\xFE"}},
        TReadCase{"utf16be_counts", {Counts16BE}, {"150", "3", "2"}},
        TReadCase{"utf16be_one_byte_at_a_time", Cut(Counts16BE, 1), {"150", "3", "2"}},
        TReadCase{"utf16be_cut_at_odd_bytes", Cut(Counts16BE, 3), {"150", "3", "2"}},
        TReadCase{"utf16be_beyond_ascii",
                  {Utf16BE(u"\uFEFF\u00e9\n\U0001F600\n")},
                  {"\xC3\xA9", "\xF0\x9F\x98\x80"}},
        TReadCase{"utf16be_lone_low_surrogate_and_an_odd_byte_at_the_end",
                  {Utf16BE(u"\uFEFF1") + "\xDC\x00"s + Utf16BE(u"\n4") + "5"},
                  {"1" + Replacement, "4" + Replacement}},
        // A mark of one order read in the other is no mark: the text is UTF-16LE without one.
        TReadCase{"utf16le_without_mark_counts", {Counts16NoMark}, {"150", "3", "2"}},
        TReadCase{
            "utf16le_without_mark_one_byte_at_a_time", Cut(Counts16NoMark, 1), {"150", "3", "2"}},
        TReadCase{
            "utf16le_without_mark_cut_at_odd_bytes", Cut(Counts16NoMark, 3), {"150", "3", "2"}},
        TReadCase{"utf16le_without_mark_a_later_mark_kept",
                  {Utf16LE(u"1\n\uFEFF2\n")},
                  {"1",
                   "\xEF\xBB\xBF"
                   "2"}},
        // Only the first line's second byte decides: an empty first line, or a NUL later on,
        // leaves the input bytes.
        TReadCase{"empty_first_line_then_utf16_stays_bytes",
                  {"\n\0"s
                   "1\0\n\0"s},
                  {"",
                   "\0"s
                   "1\0"s,
                   "\0"s}},
        TReadCase{"nul_after_the_first_line_stays_bytes", {"12\n3\0\n"s}, {"12", "3\0"s}},
        TReadCase{"nul_as_the_third_byte_stays_bytes", {"12\0\n"s}, {"12\0"s}},
        TReadCase{"one_byte_then_the_end", {"7"}, {"7"}},
        TReadCase{"one_byte_then_its_line_feed", {"7", "\n", "8\n"}, {"7", "8"}},
        TReadCase{"utf16le_counts", {Counts16}, {"150", "3", "2"}},
        TReadCase{"utf16le_one_byte_at_a_time", Cut(Counts16, 1), {"150", "3", "2"}},
        TReadCase{"utf16le_cut_at_odd_bytes", Cut(Counts16, 3), {"150", "3", "2"}},
        TReadCase{"utf16le_mark_alone", {Utf16LE(u"\uFEFF")}, {}},
        TReadCase{"utf16le_mark_split_from_its_text", {"\xFF", "\xFE" + Utf16LE(u"9\n")}, {"9"}},
        TReadCase{"utf16le_no_final_line_feed", {Utf16LE(u"\uFEFF12")}, {"12"}},
        TReadCase{"utf16le_beyond_ascii",
                  {Utf16LE(u"\uFEFF\u00e9\n\u20ac\n\U0001F600\n")},
                  {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
        TReadCase{"utf16le_surrogate_pair_split_across_reads",
                  Cut(Utf16LE(u"\uFEFFa\U0001F600b\n"), 5),
                  {"a\xF0\x9F\x98\x80"
                   "b"}},
        TReadCase{"utf16le_lone_low_surrogate",
                  {Utf16LE(u"\uFEFF1") + "\x00\xDC"s + Utf16LE(u"\n")},
                  {"1" + Replacement}},
        TReadCase{"utf16le_high_surrogate_without_its_low",
                  {Utf16LE(u"\uFEFF") + "\x3D\xD8"s + Utf16LE(u"2\n")},
                  {Replacement + "2"}},
        TReadCase{"utf16le_high_surrogate_at_the_end",
                  {Utf16LE(u"\uFEFF3") + "\x3D\xD8"s},
                  {"3" + Replacement}},
        TReadCase{"utf16le_odd_byte_at_the_end", {Utf16LE(u"\uFEFF4") + "5"}, {"4" + Replacement}},
        // Two characters cut short, two replacements.
        TReadCase{"utf16le_high_surrogate_then_an_odd_byte_at_the_end",
                  {Utf16LE(u"\uFEFF6") + "\x3D\xD8"s + "7"},
                  {"6" + Replacement + Replacement}},
        TReadCase{
            "utf16le_nul_unit_kept", {Utf16LE(u"\uFEFF") + "\0\0"s + Utf16LE(u"\n")}, {"\0"s}}));

// An empty first line typed at a terminal comes alone in its read: it is the line at once, not
// held back until more input comes to decide the encoding.
TEST(ReadLine, AnEmptyFirstLineIsReadWithoutWaitingForMore) {
  TFakeConsole device;
  device.AddInput("\n");
  device.AddInput("12\n");
  EXPECT_EQ(io::ReadLine(), "");
  EXPECT_EQ(device.ReadCalls(), 1u);
  EXPECT_EQ(io::ReadLine(), "12");
}

// A long line of UTF-16LE across many reads of the console's buffer.
TEST(ReadLine, ReadsUtf16LinesLongerThanItsBuffer) {
  const std::string line(100001, '7');
  const std::u16string wide(line.begin(), line.end());
  TFakeConsole device(Utf16LE(u"\uFEFF" + wide + u"\r\n" + wide));
  EXPECT_EQ(io::ReadLine(), line);
  EXPECT_EQ(io::ReadLine(), line);
  EXPECT_EQ(io::ReadLine(), "");
}

// The mark belongs to the start of one input: a new device starts afresh, even after an input
// that ended inside a UTF-16 unit.
TEST(ReadLine, InstallingADeviceStartsTheInputAfresh) {
  {
    TFakeConsole first(Utf16LE(u"\uFEFF1\n") + "x");
    EXPECT_EQ(io::ReadLine(), "1");
  }
  TFakeConsole second(Utf8Mark + "12\n");
  EXPECT_EQ(io::ReadLine(), "12");
  EXPECT_EQ(io::ReadLine(), "");
}

// Lines around and far beyond the console's 64 KiB input buffer.
TEST(ReadLine, ReadsLinesLongerThanItsBuffer) {
  for (const std::size_t length : {65535u, 65536u, 65537u, 3u * 65536u + 11u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'x');
    TFakeConsole device(line + "\r\n" + "next\n" + line);
    EXPECT_EQ(io::ReadLine(), line);
    EXPECT_EQ(io::ReadLine(), "next");
    EXPECT_EQ(io::ReadLine(), line);
    EXPECT_EQ(io::ReadLine(), "");
  }
}

TEST(ReadLine, EndOfInputStaysEndedWithoutAskingTheDeviceAgain) {
  TFakeConsole device("only\n");
  EXPECT_EQ(io::ReadLine(), "only");
  EXPECT_EQ(io::ReadLine(), "");
  const std::size_t calls = device.ReadCalls();
  // Input that turns up after the end is not read: the end is final.
  device.AddInput("late\n");
  EXPECT_EQ(io::ReadLine(), "");
  EXPECT_EQ(io::ReadLine(), "");
  EXPECT_EQ(device.ReadCalls(), calls);
}

TEST(ReadLine, ReadFailureRaisesInputError) {
  TFakeConsole device("12\n");
  device.FailReads(true);
  EXPECT_THROW(io::ReadLine(), EInputError);
}

// What was read before a failed read is not handed out again by a later ReadLine.
TEST(ReadLine, ReadFailureReplaysNothing) {
  TFakeConsole device("first\n");
  EXPECT_EQ(io::ReadLine(), "first");
  device.FailReads(true);
  EXPECT_THROW(io::ReadLine(), EInputError);
  device.FailReads(false);
  device.AddInput("second\n");
  EXPECT_EQ(io::ReadLine(), "second");
  EXPECT_EQ(io::ReadLine(), "");
}

TEST(ConsoleOutput, BuffersUntilFlushAndWritesEachFlushAtOnce) {
  TFakeConsole device;
  const std::string lineBreak(LineBreak());
  io::Write("Enter: ");
  io::AppendLine("a");
  io::AppendLine("b");
  EXPECT_TRUE(device.Writes().empty());
  io::Flush();
  ASSERT_EQ(device.Writes().size(), 1u);
  EXPECT_EQ(device.Writes()[0], "Enter: a" + lineBreak + "b" + lineBreak);
  // Nothing buffered: no write at all.
  io::Flush();
  EXPECT_EQ(device.Writes().size(), 1u);
  io::WriteLine("c");
  ASSERT_EQ(device.Writes().size(), 2u);
  EXPECT_EQ(device.Writes()[1], "c" + lineBreak);
}

// A failed write raises EOutputError and drops the buffer, so nothing is written twice.
TEST(ConsoleOutput, WriteFailureRaisesOutputErrorAndDropsTheBuffer) {
  struct TCase {
    const char* Name;
    void (*Fail)();
  };
  const TCase cases[] = {
      {"flush",
       [] {
         io::Write("lost");
         io::Flush();
       }},
      {"write_line", [] { io::WriteLine("lost"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeConsole device;
    device.FailWrites(true);
    EXPECT_THROW(c.Fail(), EOutputError);
    device.FailWrites(false);
    io::Flush();
    EXPECT_TRUE(device.Writes().empty());
    io::Write("kept");
    io::Flush();
    ASSERT_EQ(device.Writes().size(), 1u);
    EXPECT_EQ(device.Writes()[0], "kept");
  }
}

TEST(ConsoleOutput, InstallingADeviceForgetsWhatWasBuffered) {
  {
    TFakeConsole first;
    io::Write("left behind");
  }
  TFakeConsole second;
  io::Flush();
  EXPECT_TRUE(second.Writes().empty());
}

TEST(ConsoleOutput, ReportErrorWritesOneWholeLineToStandardError) {
  TFakeConsole device;
  io::Write("pending");
  io::ReportError("farm: output error: broken");
  EXPECT_EQ(device.Errors(), "farm: output error: broken" + std::string(LineBreak()));
  // Standard output is not touched by it.
  EXPECT_TRUE(device.Writes().empty());
}

}  // namespace
}  // namespace farm::platform
