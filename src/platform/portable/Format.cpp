#include "platform/portable/Format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

[[noreturn]] void RaiseFormatError(std::string_view text) {
  // Substituted by hand: raising through Format itself could recurse. Not through FillIn either:
  // FormatTo, which this is inlined into, then took an instruction more a chunk (callgrind).
  const std::size_t at = SFormatError.find("%s");
  std::string message(SFormatError.substr(0, at));
  message.append(text).append(SFormatError.substr(at + 2));
  throw EFormatError(message);
}

void AppendInteger(std::string& out, std::int64_t value) {
  std::array<char, 24> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void AppendHex(std::string& out, std::int64_t value) {
  std::array<char, 8> digits;
  const auto bits = static_cast<std::uint32_t>(value);
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), bits, 16);
  for (const char* p = digits.data(); p != result.ptr; ++p) {
    out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
  }
}

void AppendGeneral(std::string& out, double value) {
  std::array<char, 32> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::general, 15);
  out.append(digits.data(), result.ptr);
}

}  // namespace

std::string Format(std::string_view text, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(text.size() + 16 * args.size());
  FormatTo(out, text, args);
  return out;
}

void FormatTo(std::string& out, std::string_view text, std::initializer_list<TFormatArg> args) {
  const TFormatArg* next = args.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text between placeholders goes in as one piece: lines are formatted by the million.
    const std::size_t percent = std::min(text.find('%', i), text.size());
    out.append(text, i, percent - i);
    i = percent;
    if (i == text.size()) {
      break;
    }
    if (++i == text.size()) {
      RaiseFormatError(text);
    }
    const char placeholder = text[i];
    if (placeholder == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      RaiseFormatError(text);
    }
    const TFormatArg& arg = *next++;
    using TKind = TFormatArg::TKind;
    switch (placeholder) {
      case 'd':
        if (arg.Kind() != TKind::Integer) {
          RaiseFormatError(text);
        }
        AppendInteger(out, arg.Integer());
        break;
      case 'x':
        if (arg.Kind() != TKind::Integer) {
          RaiseFormatError(text);
        }
        AppendHex(out, arg.Integer());
        break;
      case 'g':
        if (arg.Kind() == TKind::Integer) {
          // Exact digits: a double would round totals past 15 digits.
          AppendInteger(out, arg.Integer());
        } else if (arg.Kind() == TKind::Float) {
          AppendGeneral(out, arg.Float());
        } else {
          RaiseFormatError(text);
        }
        break;
      case 's':
        if (arg.Kind() != TKind::Text) {
          RaiseFormatError(text);
        }
        out.append(arg.Text());
        break;
      default:
        RaiseFormatError(text);
    }
  }
  if (next != args.end()) {
    RaiseFormatError(text);
  }
}

}  // namespace farm::platform
