/*
 * Reads a typed integer in two stages. TryParseInteger passes over spaces and sign and picks the
 * base from the prefix; ParseHex or ParseDecimal then checks the digits, applies the sign and
 * writes value only once every digit has been accepted.
 */
#include "platform/portable/Parse.h"

namespace farm::platform {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool ParseHex(std::string_view digits, bool negative, std::int32_t& value) {
  if (digits.empty()) {
    return false;
  }
  std::uint32_t bits = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    // Tested before the shift, which would push the top four bits out. "$FFFFFFFF" passes and
    // becomes -1; one more digit fails.
    if (digit < 0 || bits > 0x0FFFFFFFu) {
      return false;
    }
    bits = (bits << 4) | static_cast<std::uint32_t>(digit);
  }
  // The 32 bits are a signed integer; "-" negates it in 32 bits as well.
  if (negative) {
    bits = 0u - bits;
  }
  value = static_cast<std::int32_t>(bits);
  return true;
}

bool ParseDecimal(std::string_view digits, bool negative, std::int32_t& value) {
  if (digits.empty()) {
    return false;
  }
  // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (c - '0');
    // Checking after each digit keeps magnitude far below the 64-bit limit, however long the text
    // is.
    if (magnitude > limit) {
      return false;
    }
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

bool TryParseInteger(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    return ParseHex(rest.substr(1), negative, value);
  }
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return ParseHex(rest.substr(2), negative, value);
  }
  return ParseDecimal(rest, negative, value);
}

}  // namespace farm::platform
