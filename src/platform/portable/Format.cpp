#include "platform/portable/Format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/system/Failure.h"

namespace farm::platform {
namespace {

[[noreturn]] void RaiseFormatError(std::string_view text) {
  // Substituted by hand: raising through Format itself could recurse. Not through FillIn either:
  // FormatTo, which this is inlined into, then took an instruction more a chunk (callgrind).
  const std::size_t at = SFormatError.find("%s");
  std::string message(SFormatError.substr(0, at));
  // The 2 skips the "%s" itself; text goes in raw, so its own percent signs are not expanded.
  message.append(text).append(SFormatError.substr(at + 2));
  throw EFormatError(message);
}

void AppendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  std::array<char, 24> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void AppendHex(std::string& out, std::int64_t value) {
  std::array<char, 8> digits;
  // Keeps the low 32 bits, which fit eight digits: -1 gives FFFFFFFF, and 4294967296 gives 0.
  const auto bits = static_cast<std::uint32_t>(value);
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), bits, 16);
  for (const char* p = digits.data(); p != result.ptr; ++p) {
    out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
  }
}

void AppendGeneral(std::string& out, double value) {
  // With 15 significant digits the longest results, such as -1.23456789012345e-308, take 22
  // characters.
  std::array<char, 32> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::general, 15);
  out.append(digits.data(), result.ptr);
}

// Copies the n bytes at from to at, reading and writing no byte outside them: a few fixed-size
// copies, which the compiler makes moves, where a call to memcpy for a piece of some 10 bytes
// costs more than the copy.
char* CopyPiece(char* at, const char* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t k = 0; k + 16 < n; k += 16) {
      std::memcpy(at + k, from + k, 16);
    }
    std::memcpy(at + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(at, from, 8);
    std::memcpy(at + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(at, from, 4);
    std::memcpy(at + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      at[k] = from[k];
    }
  }
  return at + n;
}

// The most a number's placeholder writes: 20 digits and a sign, 8 hex digits, or a double's
// general form with 15 digits (its sign, point, exponent and all).
constexpr std::size_t NumberMax = 32;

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
    // For "a%db" this appends "a" and leaves i at 1; the step below moves to 'd', and the loop
    // goes on at "b".
    out.append(text, i, percent - i);
    i = percent;
    if (i == text.size()) {
      break;
    }
    if (++i == text.size()) {
      RaiseFormatError(text);
    }
    const char placeholder = text[i];
    // "%%" takes no argument.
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
  // Surplus arguments are as much an error as missing ones.
  if (next != args.end()) {
    RaiseFormatError(text);
  }
}

void FormatTo(std::string& out, const TPreparedText& text, std::initializer_list<TFormatArg> args) {
  using TKind = TFormatArg::TKind;
  if (!text.FPrepared || text.FArguments != args.size()) {
    FormatTo(out, text.FText, args);
    return;
  }
  std::size_t bound = text.FText.size();
  for (const TFormatArg& arg : args) {
    bound += arg.Kind() == TKind::Text ? arg.Text().size() : NumberMax;
  }
  // Lines are short: formatted on the stack, then appended in one piece.
  std::array<char, 256> local;
  std::string large;
  char* const begin = bound <= local.size() ? local.data() : (large.resize(bound), large.data());
  char* at = begin;
  const char* const base = text.FText.data();
  const TFormatArg* next = args.begin();
  for (std::size_t i = 0; i < text.FCount; ++i) {
    const TPreparedText::TPiece& piece = text.FPlaceholders[i];
    at = CopyPiece(at, base + piece.From, piece.Length);
    if (piece.Placeholder == '%') {
      *at++ = '%';
      continue;
    }
    const TFormatArg& arg = *next++;
    switch (piece.Placeholder) {
      case 'd':
        if (arg.Kind() != TKind::Integer) {
          RaiseFormatError(text.FText);
        }
        at = std::to_chars(at, at + NumberMax, arg.Integer()).ptr;
        break;
      case 'x': {
        if (arg.Kind() != TKind::Integer) {
          RaiseFormatError(text.FText);
        }
        char* const digits = at;
        at = std::to_chars(at, at + NumberMax, static_cast<std::uint32_t>(arg.Integer()), 16).ptr;
        for (char* p = digits; p != at; ++p) {
          *p = *p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p;
        }
        break;
      }
      case 'g':
        if (arg.Kind() == TKind::Integer) {
          // Exact digits: a double would round totals past 15 digits.
          at = std::to_chars(at, at + NumberMax, arg.Integer()).ptr;
        } else if (arg.Kind() == TKind::Float) {
          at = std::to_chars(at, at + NumberMax, arg.Float(), std::chars_format::general, 15).ptr;
        } else {
          RaiseFormatError(text.FText);
        }
        break;
      default:  // 's'
        if (arg.Kind() != TKind::Text) {
          RaiseFormatError(text.FText);
        }
        at = CopyPiece(at, arg.Text().data(), arg.Text().size());
        break;
    }
  }
  at = CopyPiece(at, base + text.FTail.From, text.FTail.Length);
  out.append(begin, at);
}

}  // namespace farm::platform
