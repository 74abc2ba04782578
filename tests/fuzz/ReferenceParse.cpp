#include "ReferenceParse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace farm::fuzz {
namespace {

enum class TState {
  Leading,    // passing over spaces; a sign, a prefix or a digit may come
  AfterSign,  // a sign seen; a prefix or a digit must come
  LeadZero,   // a first "0": either the start of "0x" or a decimal number
  HexStart,   // a hexadecimal prefix seen; a digit must come
  Hex,        // inside the hexadecimal digits
  Decimal,    // inside the decimal digits
};

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsHexPrefix(char c) {
  return c == '$' || c == 'x' || c == 'X';
}

unsigned HexDigitValue(char c) {
  if (IsDecimalDigit(c)) {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  return static_cast<unsigned>(c - 'A' + 10);
}

// The significant digits of a number, leading zeros dropped. Only the first Cap digits are kept:
// any number with more of them is out of range in either base, so keeping more buys nothing and
// keeps the memory bounded for very long lines.
class TDigits {
 public:
  static constexpr std::size_t Cap = 11;

  void Add(char c) {
    FSeen = true;
    if (FText.empty() && c == '0') {
      return;
    }
    if (FText.size() < Cap) {
      FText.push_back(c);
    } else {
      FTooMany = true;
    }
  }
  bool Seen() const { return FSeen; }
  bool TooMany() const { return FTooMany; }
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
  bool FSeen = false;
  bool FTooMany = false;
};

// True when the digit string (no leading zeros) denotes a number not above limit (also digits).
bool NotAbove(const std::string& digits, std::string_view limit) {
  if (digits.size() != limit.size()) {
    return digits.size() < limit.size();
  }
  return std::string_view(digits) <= limit;
}

TReferenceParse Decide(bool negative, bool hex, const TDigits& digits) {
  if (!digits.Seen() || digits.TooMany()) {
    return {};
  }
  if (hex) {
    if (digits.Text().size() > 8) {
      return {};
    }
    std::uint32_t bits = 0;
    for (char c : digits.Text()) {
      bits = bits * 16u + HexDigitValue(c);
    }
    if (negative) {
      bits = 0u - bits;  // negation within the 32 bits
    }
    return {true, static_cast<std::int32_t>(bits)};
  }
  if (!NotAbove(digits.Text(), negative ? "2147483648" : "2147483647")) {
    return {};
  }
  std::int64_t magnitude = 0;
  for (char c : digits.Text()) {
    magnitude = magnitude * 10 + (c - '0');
  }
  return {true, static_cast<std::int32_t>(negative ? -magnitude : magnitude)};
}

}  // namespace

TReferenceParse ReferenceParseInteger(std::string_view text) {
  TState state = TState::Leading;
  bool negative = false;
  TDigits digits;
  for (char c : text) {
    switch (state) {
      case TState::Leading:
        if (c == ' ') {
          break;
        }
        if (c == '+' || c == '-') {
          negative = c == '-';
          state = TState::AfterSign;
          break;
        }
        [[fallthrough]];
      case TState::AfterSign:
        if (IsHexPrefix(c)) {
          state = TState::HexStart;
        } else if (c == '0') {
          digits.Add(c);
          state = TState::LeadZero;
        } else if (IsDecimalDigit(c)) {
          digits.Add(c);
          state = TState::Decimal;
        } else {
          return {};
        }
        break;
      case TState::LeadZero:
        if (c == 'x' || c == 'X') {
          digits = TDigits();  // the "0" was the prefix, not a digit
          state = TState::HexStart;
        } else if (IsDecimalDigit(c)) {
          digits.Add(c);
          state = TState::Decimal;
        } else {
          return {};
        }
        break;
      case TState::HexStart:
      case TState::Hex:
        if (!IsHexDigit(c)) {
          return {};
        }
        digits.Add(c);
        state = TState::Hex;
        break;
      case TState::Decimal:
        if (!IsDecimalDigit(c)) {
          return {};
        }
        digits.Add(c);
        break;
    }
  }
  switch (state) {
    case TState::Leading:
    case TState::AfterSign:
    case TState::HexStart:
      return {};  // empty, blank, a lone sign or a prefix without digits
    case TState::LeadZero:
    case TState::Decimal:
      return Decide(negative, false, digits);
    case TState::Hex:
      return Decide(negative, true, digits);
  }
  return {};
}

std::int32_t ReferenceReadCount(std::string_view line, std::int32_t fallback) {
  const TReferenceParse parsed = ReferenceParseInteger(line);
  return parsed.Ok && parsed.Value >= 1 ? parsed.Value : fallback;
}

namespace {

// A code point as UTF-8, by the table of its lengths.
void PutUtf8(std::uint32_t code, std::string& out) {
  const int length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  static constexpr unsigned char Lead[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  out.push_back(static_cast<char>(Lead[length] | (code >> (6 * (length - 1)))));
  for (int shift = 6 * (length - 2); shift >= 0; shift -= 6) {
    out.push_back(static_cast<char>(0x80 | ((code >> shift) & 0x3F)));
  }
}

}  // namespace

std::string ReferenceDecodeInput(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::string(input.substr(3));
  }
  std::size_t from = 2;
  bool bigEndian = false;
  if (input.substr(0, 2) == "\xFE\xFF") {
    bigEndian = true;
  } else if (input.substr(0, 2) != "\xFF\xFE") {
    if (input.size() < 2 || input[0] == '\n' || input[1] != '\0') {
      return std::string(input);
    }
    from = 0;  // UTF-16LE without a mark
  }
  // The whole text as units first, then the pairs among them.
  std::vector<std::uint32_t> units;
  for (std::size_t i = from; i + 1 < input.size(); i += 2) {
    const std::uint32_t first = static_cast<unsigned char>(input[i]);
    const std::uint32_t second = static_cast<unsigned char>(input[i + 1]);
    units.push_back(bigEndian ? first << 8 | second : second << 8 | first);
  }
  const bool oddByte = (input.size() - from) % 2 == 1;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    const bool low = unit >= 0xDC00 && unit < 0xE000;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else {
      PutUtf8(high || low ? 0xFFFD : unit, out);
    }
  }
  if (oddByte) {
    PutUtf8(0xFFFD, out);
  }
  return out;
}

std::string TReferenceLines::Next() {
  if (FEnded) {
    return {};
  }
  const std::size_t feed = FInput.find('\n');
  std::string_view raw = FInput;
  if (feed == std::string_view::npos) {
    FEnded = true;
    FInput = {};
  } else {
    raw = FInput.substr(0, feed);
    FInput.remove_prefix(feed + 1);
  }
  std::string line;
  line.reserve(raw.size());
  for (char c : raw) {
    if (c != '\r') {
      line.push_back(c);
    }
  }
  return line;
}

}  // namespace farm::fuzz
