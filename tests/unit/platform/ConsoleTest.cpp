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

using testing::TFakeConsole;
namespace io = console;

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

// The expectation comes from the system the build targets, not from the backend it chose.
TEST(ConsoleOutput, LineBreakIsTheBackendsOwn) {
  const std::string_view target = FARM_TEST_TARGET_SYSTEM;
  EXPECT_EQ(LineBreak(), std::string_view(target == "win32" ? "\r\n" : "\n")) << target;
}

}  // namespace
}  // namespace farm::platform
