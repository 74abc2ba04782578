// Parsing of an integer typed by the user.
//
// TryParseInteger reads the whole text as a signed 32-bit integer:
//   - leading spaces (code 32 only) are passed over; one "+" or "-" may follow;
//   - "$", "x", "X", "0x" or "0X" introduce a hexadecimal number of at most 32 bits (leading
//     zeros do not count), taken as a signed integer and negated by "-";
//   - otherwise a decimal number that must lie in -2147483648 ... 2147483647 after its sign;
//   - every remaining character must be a digit of that base; an empty text, a number without
//     digits or any other character (a trailing space included) fails.
// Returns true and writes value on success; leaves value alone on failure. Linear in the length
// of the text. Callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace farm::platform {

bool TryParseInteger(std::string_view text, std::int32_t& value);

}  // namespace farm::platform
