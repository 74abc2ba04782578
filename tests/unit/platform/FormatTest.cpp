// Format, and FormatTo of a prepared text: each placeholder's output, and every misuse raising
// EFormatError, the same both ways.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

using Int32 = std::numeric_limits<std::int32_t>;
using Int64 = std::numeric_limits<std::int64_t>;

// Format, or FormatTo of the text prepared (appended to what the buffer held), with up to four
// arguments.
std::string FormatEither(bool prepared, std::string_view text,
                         const std::vector<TFormatArg>& a = {}) {
  // The vector's size is known only at run time, while a braced argument list has its length fixed
  // where it is written, so each count needs its own call. The last branch reads a[0] to a[3] and
  // therefore needs at least four elements.
  if (!prepared) {
    switch (a.size()) {
      case 0:
        return Format(text);
      case 1:
        return Format(text, {a[0]});
      case 2:
        return Format(text, {a[0], a[1]});
      case 3:
        return Format(text, {a[0], a[1], a[2]});
      default:
        return Format(text, {a[0], a[1], a[2], a[3]});
    }
  }
  // Built from text at run time, so a malformed text may raise here or in FormatTo below. Either
  // way it happens inside this function, and the misuse test catches it around a single call.
  const TPreparedText preparedText(text);
  // The buffer starts non-empty so that a FormatTo that overwrote it or cleared it would show.
  std::string out = "before ";
  switch (a.size()) {
    case 0:
      FormatTo(out, preparedText, {});
      break;
    case 1:
      FormatTo(out, preparedText, {a[0]});
      break;
    case 2:
      FormatTo(out, preparedText, {a[0], a[1]});
      break;
    case 3:
      FormatTo(out, preparedText, {a[0], a[1], a[2]});
      break;
    default:
      FormatTo(out, preparedText, {a[0], a[1], a[2], a[3]});
      break;
  }
  // Both sevens are the length of "before ": the prefix must have survived, and only what follows
  // it is compared by the caller. A changed prefix needs both numbers changed.
  EXPECT_EQ(out.substr(0, 7), "before ");
  return out.substr(7);
}

// One text with a single argument and the exact output that both ways of formatting must give.
struct TFormatCase {
  const char* Name;
  const char* Text;
  TFormatArg Arg;
  const char* Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TFormatCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) {
  *os << c.Name;
}

class FormatOneArgTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatOneArgTest, WritesTheArgument) {
  const TFormatCase& c = GetParam();
  EXPECT_EQ(Format(c.Text, {c.Arg}), c.Expected);
  EXPECT_EQ(FormatEither(true, c.Text, {c.Arg}), c.Expected) << "prepared";
}

// The minimums are the corner here: the magnitude of the int64 one, 9223372036854775808, does not
// fit in an int64, so negating the value before writing its digits would overflow.
INSTANTIATE_TEST_SUITE_P(
    Decimal, FormatOneArgTest,
    ::testing::Values(TFormatCase{"zero", "%d", 0, "0"},
                      TFormatCase{"positive", "%d", 15600, "15600"},
                      TFormatCase{"negative", "%d", -12, "-12"},
                      TFormatCase{"int32_max", "%d", Int32::max(), "2147483647"},
                      TFormatCase{"int32_min", "%d", Int32::min(), "-2147483648"},
                      TFormatCase{"int64_max", "%d", Int64::max(), "9223372036854775807"},
                      TFormatCase{"int64_min", "%d", Int64::min(), "-9223372036854775808"},
                      TFormatCase{"in_text", "Farmer: %d bytes to go...", 200,
                                  "Farmer: 200 bytes to go..."}));

// Negative numbers appear as their 32-bit two's complement: -1 gives eight Fs, not a minus sign
// and not the sixteen Fs of a 64-bit value. Digits are upper case although the placeholder is a
// small x.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, FormatOneArgTest,
    ::testing::Values(TFormatCase{"zero", "%x", 0, "0"}, TFormatCase{"small", "%x", 10, "A"},
                      TFormatCase{"upper_case", "%x", 0x1A2C, "1A2C"},
                      TFormatCase{"no_leading_zeros", "%x", 0x00ABCDEF, "ABCDEF"},
                      TFormatCase{"uint32_max", "%x", 0xFFFFFFFFu, "FFFFFFFF"},
                      TFormatCase{"minus_one", "%x", -1, "FFFFFFFF"},
                      TFormatCase{"int32_min", "%x", Int32::min(), "80000000"},
                      TFormatCase{"int32_max", "%x", Int32::max(), "7FFFFFFF"},
                      // Taken as 32 bits: what lies above them is not shown.
                      TFormatCase{"int64_low_bits", "%x", std::int64_t{0x1234567890}, "34567890"}));

// Doubles are rounded to 15 significant digits, not 15 decimals: 1234.56789012345678 has four
// digits before the point, so eleven remain after it, 1234.56789012346. An int64 must not pass
// through a double on its way: Int64::max() has no exact double, and 5000000050000000 already has
// 16 digits.
INSTANTIATE_TEST_SUITE_P(
    General, FormatOneArgTest,
    ::testing::Values(
        TFormatCase{"whole_5050", "%g", 5050.0, "5050"},
        TFormatCase{"whole_total", "%g", 8002000.0, "8002000"}, TFormatCase{"zero", "%g", 0.0, "0"},
        TFormatCase{"negative_whole", "%g", -31.0, "-31"},
        TFormatCase{"fifteen_digits", "%g", 123456789012345.0, "123456789012345"},
        TFormatCase{"largest_sum_as_double", "%g", 2147516416.0, "2147516416"},
        TFormatCase{"half", "%g", 0.5, "0.5"},
        TFormatCase{"negative_fraction", "%g", -2.25, "-2.25"},
        TFormatCase{"no_trailing_zeros", "%g", 1.10, "1.1"},
        TFormatCase{"third_15_digits", "%g", 1.0 / 3.0, "0.333333333333333"},
        TFormatCase{"rounded_to_15", "%g", 2.0 / 3.0, "0.666666666666667"},
        TFormatCase{"many_digits", "%g", 1234.56789012345678, "1234.56789012346"},
        TFormatCase{"small", "%g", 0.0001, "0.0001"},
        // Whole-number arguments keep every digit, also past 15.
        TFormatCase{"int_5050", "%g", 5050, "5050"},
        TFormatCase{"int64_n_65536", "%g", std::int64_t{2147516416}, "2147516416"},
        TFormatCase{"int64_n_1e8", "%g", std::int64_t{5000000050000000}, "5000000050000000"},
        TFormatCase{"int64_max", "%g", Int64::max(), "9223372036854775807"},
        TFormatCase{"int64_negative", "%g", std::int64_t{-5000000050000000}, "-5000000050000000"}));

// Inserted text is copied and not scanned again, so "%d %x" as an argument comes out unchanged and
// asks for no further arguments. The angle brackets make an empty insertion visible.
INSTANTIATE_TEST_SUITE_P(
    Text, FormatOneArgTest,
    ::testing::Values(TFormatCase{"plain", "%s", "abc", "abc"},
                      TFormatCase{"empty", "<%s>", "", "<>"},
                      TFormatCase{"placeholders_not_expanded", "%s", "%d %x", "%d %x"},
                      TFormatCase{"std_string", "Thread creation error: %s",
                                  "Resource temporarily unavailable",
                                  "Thread creation error: Resource temporarily unavailable"}));

TEST(Format, TextWithoutPlaceholders) {
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "Format");
    EXPECT_EQ(FormatEither(prepared, "Creating Farmer..."), "Creating Farmer...");
    EXPECT_EQ(FormatEither(prepared, ""), "");
    EXPECT_EQ(FormatEither(prepared, "100%%"), "100%");
    // The two percent signs are used up as a pair, which leaves "d" as ordinary text. Were the
    // second one read again as the start of "%d", the call would fail for want of an argument.
    EXPECT_EQ(FormatEither(prepared, "%%d"), "%d");
  }
}

TEST(Format, ArgumentsInOrder) {
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "Format");
    EXPECT_EQ(FormatEither(prepared, "Worker %x reported an intermediate sum of %g",
                           {0x1A2C, std::int64_t{5050}}),
              "Worker 1A2C reported an intermediate sum of 5050");
    // Placeholders that touch: "%d" gives 1, "%%" gives a percent sign, "%x" gives FF for 255.
    EXPECT_EQ(FormatEither(prepared, "%d%%%x|%s|%g", {1, 255, "t", 0.25}), "1%FF|t|0.25");
    // Pieces of every length the copies tell apart, and a line longer than the stack buffer.
    const std::string longText(300, 'y');
    // The pieces between the placeholders are 1, 1, 4, 11 and 19 characters long. A placeholder
    // ends at its letter, so the "b" after the first "%d" is already plain text.
    EXPECT_EQ(FormatEither(prepared, "a%db%dcdef%dghijklmnopq%drstuvwxyz0123456789", {1, 2, 3, 4}),
              "a1b2cdef3ghijklmnopq4rstuvwxyz0123456789");
    EXPECT_EQ(FormatEither(prepared, "<%s>", {longText}), "<" + longText + ">");
  }
}

// The texts of the progress lines, prepared at compile time as the farm prepares them.
TEST(Format, PreparedAtCompileTime) {
  // constexpr forces the constructor to run in the compiler, so a text it rejects by throwing
  // would not compile.
  static constexpr TPreparedText BytesToGo("Farmer: %d bytes to go...");
  std::string line;
  FormatTo(line, BytesToGo, {std::int64_t{15600}});
  // The second call reuses the same prepared text and appends straight after the first line, so
  // neither the text nor the buffer is reset in between.
  FormatTo(line, BytesToGo, {0});
  EXPECT_EQ(line, "Farmer: 15600 bytes to go...Farmer: 0 bytes to go...");
}

TEST(Format, IgnoresTheLocale) {
  // A locale with a decimal comma and digit grouping must not reach the output.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* switched = nullptr;
  // Systems spell locale names differently, so the first one accepted is used. A refused name
  // returns null and leaves the locale as it was, which is why the skip below has nothing to
  // restore.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = name;
      break;
    }
  }
  if (switched == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  const std::string general = Format("%g", {1234.5});
  const std::string decimal = Format("%d", {1234567});
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run. With a decimal comma let through, the first result would have been "1234,5".
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(general, "1234.5") << switched;
  EXPECT_EQ(decimal, "1234567") << switched;
}

// A text and an argument list that do not fit together; the list may be empty, too short, too long
// or of the wrong kind.
struct TMisuseCase {
  const char* Name;
  const char* Text;
  std::vector<TFormatArg> Args;
};

void PrintTo(const TMisuseCase& c, std::ostream* os) {
  *os << c.Name;
}

class FormatMisuseTest : public ::testing::TestWithParam<TMisuseCase> {};

TEST_P(FormatMisuseTest, RaisesFormatErrorNamingTheText) {
  const TMisuseCase& c = GetParam();
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "Format");
    try {
      const std::string result = FormatEither(prepared, c.Text, c.Args);
      // Reached only when nothing was raised; the output is shown to help find which rule was
      // missed. An exception of an unrelated type is not caught here and fails the test through
      // GoogleTest.
      ADD_FAILURE() << "formatted as \"" << result << '"';
    } catch (const EFormatError& failure) {
      EXPECT_EQ(failure.Kind(), "format error");
      // The message quotes the entire text, not just the offending placeholder: for "%d %d" with
      // one argument it begins "Format '%d %d' invalid".
      EXPECT_EQ(std::string(failure.what()),
                std::string("Format '") + c.Text + "' invalid or incompatible with argument");
    }
  }
}

// Arguments must match the placeholders exactly in number, so a surplus one is as wrong as a
// missing one. Kinds are not converted: 1.5 is not truncated for "%d", and 1 is not turned into
// text for "%s". The one crossing allowed, a whole number for "%g", is covered by the General
// cases.
INSTANTIATE_TEST_SUITE_P(
    Misuse, FormatMisuseTest,
    ::testing::Values(
        TMisuseCase{"missing_d", "%d", {}}, TMisuseCase{"missing_second", "%d %d", {1}},
        TMisuseCase{"surplus", "abc", {1}}, TMisuseCase{"surplus_second", "%d", {1, 2}},
        TMisuseCase{"lone_percent_at_end", "50%", {}},
        TMisuseCase{"unknown_placeholder", "%q", {1}},
        TMisuseCase{"width_not_supported", "%5d", {1}}, TMisuseCase{"upper_case_x", "%X", {1}},
        TMisuseCase{"d_with_float", "%d", {1.5}}, TMisuseCase{"d_with_text", "%d", {"t"}},
        TMisuseCase{"x_with_float", "%x", {1.5}}, TMisuseCase{"x_with_text", "%x", {"t"}},
        TMisuseCase{"g_with_text", "%g", {"t"}}, TMisuseCase{"s_with_int", "%s", {1}},
        TMisuseCase{"s_with_float", "%s", {1.5}},
        // A wrong kind after a right one: the prepared text fails midway too.
        TMisuseCase{"second_of_wrong_kind", "%d and %d", {1, "t"}}));

}  // namespace
}  // namespace farm::platform
