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
#pragma once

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

}  // namespace farm::platform
