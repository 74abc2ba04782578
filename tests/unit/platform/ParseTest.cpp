// TryParseInteger: the count rules, corner by corner.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/portable/Parse.h"

namespace farm::platform {
namespace {

constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

struct TParseCase {
  const char* Text;
  bool Parses;
  std::int32_t Value;  // when Parses
};

void PrintTo(const TParseCase& c, std::ostream* os) {
  *os << '"' << c.Text << '"';
}

class TryParseIntegerTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(TryParseIntegerTest, ReadsTheWholeText) {
  const TParseCase& c = GetParam();
  // A sentinel shows whether a failed parse left the value alone.
  constexpr std::int32_t Untouched = 0x5EED;
  std::int32_t value = Untouched;
  EXPECT_EQ(TryParseInteger(c.Text, value), c.Parses);
  EXPECT_EQ(value, c.Parses ? c.Value : Untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TryParseIntegerTest,
    ::testing::Values(
        // Decimal, with and without signs and leading spaces.
        TParseCase{"12", true, 12}, TParseCase{"   12", true, 12}, TParseCase{"+12", true, 12},
        TParseCase{"-12", true, -12}, TParseCase{"  -12", true, -12}, TParseCase{"0", true, 0},
        TParseCase{"-0", true, 0}, TParseCase{"007", true, 7},
        TParseCase{"2147483647", true, Max32}, TParseCase{"-2147483648", true, Min32},
        TParseCase{"00000000002147483647", true, Max32}, TParseCase{"2147483648", false, 0},
        TParseCase{"-2147483649", false, 0}, TParseCase{"99999999999999999999", false, 0},
        // Hexadecimal: every prefix, both cases of digits, signs.
        TParseCase{"$1F", true, 31}, TParseCase{"$1f", true, 31}, TParseCase{"x10", true, 16},
        TParseCase{"X10", true, 16}, TParseCase{"0x10", true, 16}, TParseCase{"0X10", true, 16},
        TParseCase{"+$10", true, 16}, TParseCase{"-$1", true, -1}, TParseCase{"-x10", true, -16},
        TParseCase{"  $A", true, 10}, TParseCase{"$0", true, 0},
        // 32 bits taken as signed: the top bit makes it negative, "-" negates in 32 bits.
        TParseCase{"$7FFFFFFF", true, Max32}, TParseCase{"$80000000", true, Min32},
        TParseCase{"$FFFFFFFF", true, -1}, TParseCase{"-$FFFFFFFF", true, 1},
        TParseCase{"-$80000000", true, Min32},
        // Leading zeros do not count towards the 32 bits; a ninth significant digit does.
        TParseCase{"$0000000001", true, 1}, TParseCase{"$000000000FFFFFFFF", true, -1},
        TParseCase{"$100000000", false, 0}, TParseCase{"$FFFFFFFFF", false, 0},
        // Prefixes without digits, and digits of the wrong base.
        TParseCase{"$", false, 0}, TParseCase{"x", false, 0}, TParseCase{"0x", false, 0},
        TParseCase{"-$", false, 0}, TParseCase{"$G", false, 0}, TParseCase{"1F", false, 0},
        TParseCase{"$0x1", false, 0}, TParseCase{"00x1", false, 0}, TParseCase{"x$1", false, 0},
        // Signs: one at most, right before the number; spaces only before it.
        TParseCase{"-", false, 0}, TParseCase{"+", false, 0}, TParseCase{"--1", false, 0},
        TParseCase{"+-1", false, 0}, TParseCase{"- 1", false, 0}, TParseCase{"1-", false, 0},
        // Empty text, blanks that are not code 32, anything trailing.
        TParseCase{"", false, 0}, TParseCase{"   ", false, 0}, TParseCase{"\t1", false, 0},
        TParseCase{"1\t", false, 0}, TParseCase{"12 ", false, 0}, TParseCase{"$1F ", false, 0},
        TParseCase{"1 2", false, 0}, TParseCase{"\r12", false, 0}, TParseCase{"12\r", false, 0},
        TParseCase{"1e3", false, 0}, TParseCase{"12abc", false, 0}, TParseCase{"1.0", false, 0},
        TParseCase{"\xEF\xBC\x91", false, 0}));

TEST(TryParseInteger, StopsAtNothingButTheEndOfTheText) {
  // An embedded NUL is a character like any other, not the end of the text.
  std::int32_t value = 7;
  EXPECT_FALSE(TryParseInteger(std::string("12\0", 3), value));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(TryParseInteger(std::string_view("123", 2), value));
  EXPECT_EQ(value, 12);
}

}  // namespace
}  // namespace farm::platform
