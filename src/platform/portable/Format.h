// Formatting of message texts, independent of the locale.
//
// A text holds placeholders that each take the next argument:
//   %d  a whole number in decimal, "-" before negatives, no padding (any width up to 64 bits);
//   %x  a whole number taken as unsigned 32 bits, in upper-case hexadecimal, no prefix or padding;
//   %g  a number in the general format with at most 15 significant digits, without trailing
//       zeros; a whole-number argument always comes out as its exact decimal digits, so that
//       totals past 15 digits stay exact;
//   %s  a string;
//   %%  a percent sign.
// A placeholder without a matching argument, an argument of the wrong kind, an unknown
// placeholder or a surplus argument raises EFormatError. Callable from any thread.
// TPreparedText: a text parsed once, for one formatted by the million; it formats as its text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace farm::platform {

class TFormatArg {
 public:
  enum class TKind { Integer, Float, Text };

  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T value) : FKind(TKind::Integer), FInteger(static_cast<std::int64_t>(value)) {}
  TFormatArg(double value) : FKind(TKind::Float), FFloat(value) {}
  TFormatArg(std::string_view value) : FKind(TKind::Text), FText(value) {}
  TFormatArg(const char* value) : FKind(TKind::Text), FText(value) {}
  TFormatArg(const std::string& value) : FKind(TKind::Text), FText(value) {}

  TKind Kind() const { return FKind; }
  std::int64_t Integer() const { return FInteger; }
  double Float() const { return FFloat; }
  std::string_view Text() const { return FText; }

 private:
  TKind FKind;
  std::int64_t FInteger = 0;
  double FFloat = 0.0;
  std::string_view FText;
};

std::string Format(std::string_view text, std::initializer_list<TFormatArg> args = {});

// Appends the formatted text to out: a caller that formats line after line into one buffer of
// its own allocates nothing once the buffer has grown. On failure out holds what was appended
// before the fault.
void FormatTo(std::string& out, std::string_view text, std::initializer_list<TFormatArg> args = {});

// A text with its literal pieces and placeholders found once, at compile time where it is made
// constexpr: each line then costs its pieces' copies and its numbers' digits, not a search of the
// text for its placeholders and a call per piece (some 20 ns of a 40 ns "bytes to go" and report
// line pair). The text must outlive it (the texts of module Strings do).
class TPreparedText {
 public:
  constexpr explicit TPreparedText(std::string_view text) : FText(text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') {
        continue;
      }
      const char placeholder = i + 1 < text.size() ? text[i + 1] : '\0';
      const bool known = placeholder == 'd' || placeholder == 'x' || placeholder == 'g' ||
                         placeholder == 's' || placeholder == '%';
      if (!known || FCount == MaxPlaceholders) {
        // Left to the text's own formatting, which raises what it must.
        FPrepared = false;
        return;
      }
      FPlaceholders[FCount++] = {static_cast<std::uint16_t>(from),
                                 static_cast<std::uint16_t>(i - from), placeholder};
      if (placeholder != '%') {
        ++FArguments;
      }
      from = ++i + 1;
    }
    FTail = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(text.size() - from), 0};
    FPrepared = text.size() <= UINT16_MAX;
  }

  std::string_view Text() const { return FText; }

 private:
  friend void FormatTo(std::string& out, const TPreparedText& text,
                       std::initializer_list<TFormatArg> args);

  static constexpr std::size_t MaxPlaceholders = 8;
  // The literal piece before a placeholder (or after the last one), and the placeholder.
  struct TPiece {
    std::uint16_t From = 0;
    std::uint16_t Length = 0;
    char Placeholder = 0;
  };

  std::string_view FText;
  std::array<TPiece, MaxPlaceholders> FPlaceholders{};
  TPiece FTail{};
  std::size_t FCount = 0;
  std::size_t FArguments = 0;  // the placeholders that take an argument
  bool FPrepared = true;
};

// Appends what FormatTo(out, text.Text(), args) appends, and raises what it raises.
void FormatTo(std::string& out, const TPreparedText& text, std::initializer_list<TFormatArg> args);

}  // namespace farm::platform
