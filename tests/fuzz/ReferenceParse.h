// A second, independent reading of the rules by which a typed line becomes a count, kept beside
// the fuzz targets as the yardstick for farm::platform::TryParseInteger and ReadCount.
//
// It takes a different road from the product: a state machine splits the text into its sign, its
// base and the digit string with leading zeros dropped, and the range is then decided by comparing
// that digit string with the limits as text, before any arithmetic is done. The rules it encodes:
//   - leading spaces (code 32 only) are passed over; one "+" or "-" may follow, never two;
//   - "$", "x", "X", or "0" followed by "x" or "X", introduce a hexadecimal number of at least one
//     digit and at most 32 significant bits, whose bits are taken as a signed 32-bit integer and
//     negated (in 32 bits) by "-";
//   - anything else is a decimal number of at least one digit that must lie in
//     -2147483648 ... 2147483647 after its sign;
//   - every character after that must be a digit of the chosen base.
// Pure functions of their arguments; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace farm::fuzz {

struct TReferenceParse {
  bool Ok = false;
  std::int32_t Value = 0;  // meaningful only when Ok
};

TReferenceParse ReferenceParseInteger(std::string_view text);

// What ReadCount must return for one line: the parsed value when it parses and is at least 1,
// otherwise fallback.
std::int32_t ReferenceReadCount(std::string_view line, std::int32_t fallback);

// The text that raw standard input stands for, decoded whole: a UTF-8 byte-order mark at the very
// start is dropped; after a UTF-16 byte-order mark at the very start (FF FE little-endian, FE FF
// big-endian) the rest is UTF-16 of that order, and input without a mark whose first byte is no
// line feed and whose second byte is NUL is UTF-16LE from its first byte: each unit (or surrogate
// pair) becomes its UTF-8, and each lone half of a pair and an odd last byte U+FFFD; any other
// input is its own text.
std::string ReferenceDecodeInput(std::string_view input);

// Splits raw standard input into lines the way the console reads them, after decoding it: a line
// ends at a line feed or at the end of input, the line feed is not part of it and carriage returns
// are dropped. Once the input has ended every further line is empty.
class TReferenceLines {
 public:
  explicit TReferenceLines(std::string_view input)
      : FText(ReferenceDecodeInput(input)), FInput(FText) {}
  TReferenceLines(const TReferenceLines&) = delete;
  TReferenceLines& operator=(const TReferenceLines&) = delete;
  std::string Next();

 private:
  const std::string FText;
  std::string_view FInput;  // what is still unread of FText
  bool FEnded = false;
};

}  // namespace farm::fuzz
