#include "ReferenceParse.h"

#include <cstddef>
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

// UTF-8 for one code point below U+110000.
void AppendUtf8(char32_t point, std::string& text) {
  const auto byte = [&text](char32_t bits) { text.push_back(static_cast<char>(bits)); };
  if (point < 0x80) {
    byte(point);
  } else if (point < 0x800) {
    byte(0xC0 | (point >> 6));
    byte(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    byte(0xE0 | (point >> 12));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  } else {
    byte(0xF0 | (point >> 18));
    byte(0x80 | ((point >> 12) & 0x3F));
    byte(0x80 | ((point >> 6) & 0x3F));
    byte(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::string ReferenceInputText(std::string_view input) {
  constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
  constexpr std::string_view Utf16LEMark = "\xFF\xFE";
  constexpr char32_t Replacement = 0xFFFD;
  if (input.starts_with(Utf8Mark)) {
    return std::string(input.substr(Utf8Mark.size()));
  }
  if (!input.starts_with(Utf16LEMark)) {
    return std::string(input);
  }
  // All the units first, then the code points they make.
  std::vector<char32_t> units;
  for (std::size_t i = Utf16LEMark.size(); i + 1 < input.size(); i += 2) {
    units.push_back(static_cast<unsigned char>(input[i]) |
                    static_cast<char32_t>(static_cast<unsigned char>(input[i + 1])) << 8);
  }
  const auto isHigh = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto isLow = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
      AppendUtf8(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00), text);
      ++i;
    } else if (isHigh(units[i]) || isLow(units[i])) {
      AppendUtf8(Replacement, text);
    } else {
      AppendUtf8(units[i], text);
    }
  }
  if ((input.size() - Utf16LEMark.size()) % 2 != 0) {
    AppendUtf8(Replacement, text);
  }
  return text;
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
