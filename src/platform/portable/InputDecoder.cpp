#include "platform/portable/InputDecoder.h"

#include <cstdint>

namespace farm::platform {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";
constexpr char32_t Replacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether start may still become mark once more bytes come.
bool MayBecome(std::string_view start, std::string_view mark) {
  return start.size() < mark.size() && mark.substr(0, start.size()) == start;
}

// Expects no surrogates: TakeUnit has replaced the unpaired ones. U+FFFD, for example, takes the
// three-byte branch and comes out as EF BF BD.
void AppendUtf8(char32_t code, std::string& text) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Where char is signed, 0xFF would widen to -1 and overwrite the other half of the unit when the
// two are combined.
std::uint8_t Byte(char c) {
  return static_cast<std::uint8_t>(c);
}

}  // namespace

void TInputDecoder::Feed(std::string_view bytes, std::string& text) {
  switch (FEncoding) {
    case TEncoding::Bytes:
      text.append(bytes);
      return;
    case TEncoding::Utf16LE:
    case TEncoding::Utf16BE:
      FeedUtf16(bytes, text);
      return;
    case TEncoding::Undecided:
      break;
  }
  FStart.append(bytes);
  const std::string_view start = FStart;
  if (start.empty() || MayBecome(start, Utf8Mark) || MayBecome(start, Utf16LEMark) ||
      MayBecome(start, Utf16BEMark) || (start.size() == 1 && start[0] != '\n')) {
    return;
  }
  if (start.starts_with(Utf8Mark)) {
    FEncoding = TEncoding::Bytes;
    text.append(start.substr(Utf8Mark.size()));
  } else if (start.starts_with(Utf16LEMark)) {
    FEncoding = TEncoding::Utf16LE;
    FeedUtf16(start.substr(Utf16LEMark.size()), text);
  } else if (start.starts_with(Utf16BEMark)) {
    FEncoding = TEncoding::Utf16BE;
    FeedUtf16(start.substr(Utf16BEMark.size()), text);
  } else if (start.size() >= 2 && start[0] != '\n' && start[1] == '\0') {
    FEncoding = TEncoding::Utf16LE;
    FeedUtf16(start, text);
  } else {
    FEncoding = TEncoding::Bytes;
    text.append(start);
  }
  FStart.clear();
}

void TInputDecoder::Finish(std::string& text) {
  text.append(FStart);
  FStart.clear();
  // Each is a character cut short: one replacement for each.
  if (FHighSurrogate != 0) {
    AppendUtf8(Replacement, text);
  }
  if (FOddByte >= 0) {
    AppendUtf8(Replacement, text);
  }
  FHighSurrogate = 0;
  FOddByte = -1;
}

void TInputDecoder::FeedUtf16(std::string_view bytes, std::string& text) {
  if (FOddByte >= 0 && !bytes.empty()) {
    TakeUnit(Unit(static_cast<std::uint8_t>(FOddByte), Byte(bytes[0])), text);
    FOddByte = -1;
    bytes.remove_prefix(1);
  }
  for (; bytes.size() >= 2; bytes.remove_prefix(2)) {
    TakeUnit(Unit(Byte(bytes[0]), Byte(bytes[1])), text);
  }
  if (!bytes.empty()) {
    FOddByte = Byte(bytes[0]);
  }
}

char16_t TInputDecoder::Unit(std::uint8_t first, std::uint8_t second) const {
  return FEncoding == TEncoding::Utf16BE ? static_cast<char16_t>(first << 8 | second)
                                         : static_cast<char16_t>(first | second << 8);
}

void TInputDecoder::TakeUnit(char16_t unit, std::string& text) {
  if (FHighSurrogate != 0) {
    const char16_t high = FHighSurrogate;
    FHighSurrogate = 0;
    if (IsLowSurrogate(unit)) {
      // D83D followed by DE00 gives 10000 + F400 + 200 = 1F600, in hexadecimal.
      AppendUtf8(0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{unit} - 0xDC00), text);
      return;
    }
    // No return here: the unit that broke the pair still counts, so D83D 0041 yields U+FFFD and
    // then "A".
    AppendUtf8(Replacement, text);
  }
  if (IsHighSurrogate(unit)) {
    FHighSurrogate = unit;
  } else if (IsLowSurrogate(unit)) {
    AppendUtf8(Replacement, text);
  } else {
    AppendUtf8(unit, text);
  }
}

}  // namespace farm::platform
