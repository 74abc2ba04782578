// How the Windows console device reads standard input, with a read routine of the test's own in
// place of ReadFile: a console read cut short by Ctrl+C or Ctrl+Break is made again, and a
// console is asked for no more than it takes. Wine's console never cuts a read short, so the
// script stands in for the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/system/win32/ConsoleRead.h"

namespace farm::platform {
namespace {

using win32::MaxConsolePiece;
using win32::MaxTransfer;
using win32::TReadResult;

constexpr std::size_t KiB = 1024;

// A read routine that plays a script of ReadFile results and records the sizes asked for.
struct TScriptedRead {
  std::vector<TReadResult> Script;
  std::vector<DWORD> Wanted;

  TReadResult operator()(char* buffer, DWORD wanted) {
    Wanted.push_back(wanted);
    const TReadResult result = Script.at(Wanted.size() - 1);
    std::fill(buffer, buffer + result.Got, 'x');
    return result;
  }
};

struct TReadCase {
  const char* Name;
  bool Console;
  std::vector<TReadResult> Script;
  DWORD Error;      // what ReadSome returns
  std::size_t Got;  // with ERROR_SUCCESS: the bytes read, 0 for the end of input
};

// Ctrl+C and Ctrl+Break at a console prompt end the read with success, 0 bytes and
// ERROR_OPERATION_ABORTED: the read is made again, as often as it comes, and only there. Wine's
// console never does it, so the script stands in for the system.
TEST(ConsoleRead, AReadCutShortByCtrlCIsMadeAgain) {
  const TReadCase cases[] = {
      {"console, Ctrl+C then a line",
       true,
       {{true, 0, ERROR_OPERATION_ABORTED}, {true, 5, ERROR_SUCCESS}},
       ERROR_SUCCESS,
       5},
      {"console, Ctrl+Break twice then a line",
       true,
       {{true, 0, ERROR_OPERATION_ABORTED},
        {true, 0, ERROR_OPERATION_ABORTED},
        {true, 3, ERROR_SUCCESS}},
       ERROR_SUCCESS,
       3},
      {"console, Ctrl+C then the end of input (Ctrl+Z)",
       true,
       {{true, 0, ERROR_OPERATION_ABORTED}, {true, 0, ERROR_SUCCESS}},
       ERROR_SUCCESS,
       0},
      {"console, the end of input", true, {{true, 0, ERROR_SUCCESS}}, ERROR_SUCCESS, 0},
      {"console, bytes with the error left over are bytes",
       true,
       {{true, 4, ERROR_OPERATION_ABORTED}},
       ERROR_SUCCESS,
       4},
      {"pipe or file, 0 bytes are the end whatever the last error",
       false,
       {{true, 0, ERROR_OPERATION_ABORTED}},
       ERROR_SUCCESS,
       0},
      {"pipe whose writer has gone: the end",
       false,
       {{false, 0, ERROR_BROKEN_PIPE}},
       ERROR_SUCCESS,
       0},
      {"console, a failed read", true, {{false, 0, ERROR_INVALID_HANDLE}}, ERROR_INVALID_HANDLE, 0},
      {"pipe, a failed read without an error code",
       false,
       {{false, 0, ERROR_SUCCESS}},
       ERROR_READ_FAULT,
       0},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedRead read{c.Script, {}};
    char buffer[64];
    std::size_t got = 12345;
    EXPECT_EQ(win32::ReadSome(buffer, sizeof buffer, c.Console, read, got), c.Error);
    EXPECT_EQ(read.Wanted.size(), c.Script.size());
    if (c.Error == ERROR_SUCCESS) {
      EXPECT_EQ(got, c.Got);
    }
  }
}

// Before Windows 8 a console request over its 64 KB heap fails: a console is asked for at most
// MaxConsolePiece bytes, a pipe or a file for all the room there is, up to MaxTransfer.
TEST(ConsoleRead, AConsoleIsAskedForAtMostAPiece) {
  struct TCase {
    const char* Name;
    bool Console;
    std::size_t Room;
    DWORD Wanted;
  };
  const TCase cases[] = {
      {"console, the console's 64 KiB buffer", true, 64 * KiB, MaxConsolePiece},
      {"console, less than a piece", true, 100, 100},
      {"pipe or file, the console's 64 KiB buffer", false, 64 * KiB, 64 * KiB},
      {"pipe or file, more than a transfer", false, 4 * MaxTransfer, MaxTransfer},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<char> buffer(c.Room);
    TScriptedRead read{{{true, 1, ERROR_SUCCESS}}, {}};
    std::size_t got = 0;
    ASSERT_EQ(win32::ReadSome(buffer.data(), buffer.size(), c.Console, read, got),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(read.Wanted.size(), 1u);
    EXPECT_EQ(read.Wanted[0], c.Wanted);
  }
}

}  // namespace
}  // namespace farm::platform
