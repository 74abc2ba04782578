// How the Windows backend hands text to the system and takes it back: the program's UTF-8 and the
// system's UTF-16 both ways, the system's explanations in UTF-8 in any language, and the report
// on standard error as UTF-16 to a console and as UTF-8 to a pipe or a file. Under Wine standard
// error is never a console, so the choice is tested with write routines of the test's own.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/system/Failure.h"
#include "platform/system/win32/ConsoleWrite.h"
#include "platform/system/win32/SystemText.h"

namespace farm::platform {
namespace {

using win32::MaxConsolePiece;

// A byte write routine that records what it took, taking all of it.
struct TRecordingWrite {
  std::string Taken;

  DWORD operator()(const char* data, DWORD size, DWORD& written) {
    Taken.append(data, size);
    written = size;
    return ERROR_SUCCESS;
  }
};

// A UTF-16 console write routine that records what it was handed, taking all of it.
struct TRecordingWideWrite {
  std::vector<std::size_t> Sizes;
  std::wstring Taken;

  DWORD operator()(const wchar_t* data, DWORD size, DWORD& written) {
    Sizes.push_back(size);
    Taken.append(data, size);
    written = size;
    return ERROR_SUCCESS;
  }
};

// A report with the system's German text of ERROR_INVALID_HANDLE (Wine's wording), in UTF-8 as the
// program holds it, and as the console must show it.
const std::string GermanReport =
    "farm: input error: Cannot read standard input: Ung\xC3\xBCltiges Handle\r\n";
const std::wstring GermanReportWide =
    L"farm: input error: Cannot read standard input: Ung\u00fcltiges Handle\r\n";

// A console gets the report as UTF-16, whatever its code page: the letter beyond ASCII arrives as
// itself, not as a byte the console's code page reads as another letter. A pipe or a file gets
// the UTF-8 bytes unchanged.
TEST(ConsoleWrite, TextReachesAConsoleAsUtf16AndPipesAsUtf8) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "pipe or file");
    TRecordingWrite bytes;
    TRecordingWideWrite wide;
    ASSERT_EQ(win32::WriteText(GermanReport, console, bytes, wide),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(wide.Taken, console ? GermanReportWide : L"");
    EXPECT_EQ(bytes.Taken, console ? "" : GermanReport);
  }
}

// A long text in UTF-16 pieces of at most MaxConsolePiece bytes each.
TEST(ConsoleWrite, WideConsolePiecesStayWithinAPiece) {
  std::string text(100 * 1024, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  TRecordingWideWrite wide;
  TRecordingWrite bytes;
  ASSERT_EQ(win32::WriteText(text, true, bytes, wide), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(wide.Taken, std::wstring(text.begin(), text.end()));
  EXPECT_EQ(wide.Sizes.size(), 7u);
  for (const std::size_t size : wide.Sizes) {
    EXPECT_LE(size * sizeof(wchar_t), MaxConsolePiece);
  }
}

TEST(SystemText, ConvertsBetweenUtf8AndUtf16BothWays) {
  struct TCase {
    const char* Name;
    std::string Utf8;
    std::wstring Wide;
  };
  const TCase cases[] = {
      {"empty", "", L""},
      {"ascii", "Invalid handle", L"Invalid handle"},
      {"two bytes", "Ung\xC3\xBCltig", L"Ung\u00fcltig"},
      {"three bytes", "\xE2\x82\xAC 5", L"\u20ac 5"},
      {"surrogate pair", "\xF0\x9F\x98\x80", L"\U0001F600"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(win32::Utf8FromWide(c.Wide), c.Utf8);
    EXPECT_EQ(win32::WideFromUtf8(c.Utf8), c.Wide);
  }
  // Malformed input in either direction: U+FFFD, never a byte the other side misreads.
  EXPECT_EQ(win32::WideFromUtf8("a\xFF"
                                "b"),
            L"a\uFFFDb");
  EXPECT_EQ(win32::Utf8FromWide(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
            "a\xEF\xBF\xBD"
            "b");
}

// The system's texts come as UTF-8, in any language: a German one keeps its letter beyond ASCII
// (FormatMessageA gave it in the ANSI code page). Wine has German texts; a Windows without them
// answers in no language and the case is skipped.
TEST(SystemText, TheSystemsTextsInAnyLanguageComeAsUtf8) {
  const std::string english =
      win32::SystemMessage(ERROR_INVALID_HANDLE, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  EXPECT_TRUE(english == "The handle is invalid" || english == "Invalid handle") << english;
  EXPECT_EQ(DescribeSystemError(ERROR_INVALID_HANDLE), english);
  const std::string german =
      win32::SystemMessage(ERROR_INVALID_HANDLE, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN));
  if (german.empty()) {
    GTEST_SKIP() << "the system has no German texts";
  }
  EXPECT_TRUE(german == "Ung\xC3\xBCltiges Handle" || german == "Das Handle ist ung\xC3\xBCltig")
      << german;
}

}  // namespace
}  // namespace farm::platform
