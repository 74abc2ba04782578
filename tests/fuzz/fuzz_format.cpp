// Fuzz target: farm::platform::Format, and FormatTo of the same text prepared (TPreparedText),
// checked against the standard library's own conversions, under AddressSanitizer and
// UndefinedBehaviorSanitizer.
//
// The first byte picks a case; the rest supplies the numbers and texts:
//   - a 32-bit integer: %d against std::to_string, %x against snprintf("%X") of its 32 bits, %g
//     against its exact decimal digits;
//   - a 64-bit integer: %d against snprintf("%lld"), %x against snprintf("%X") of its low 32
//     bits, %g against std::to_string;
//   - a double (any bit pattern, or a whole number): %g against snprintf("%.15g") in the C locale;
//   - a text of literal pieces (with "%%") and up to four placeholders with arguments of fitting
//     kinds, against the same conversions joined by hand;
//   - any bytes as the text, with up to four arguments of any kind: either the text is well formed
//     for its arguments and the result is what the reference gives, or Format raises
//     farm::platform::EFormatError; nothing else may happen.
// A disagreement is reported on standard error and aborts, so libFuzzer keeps the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzReport.h"
#include "platform/portable/Format.h"
#include "platform/system/Failure.h"

namespace {

using farm::fuzz::Escape;
using farm::fuzz::Mismatch;
using farm::platform::Format;
using farm::platform::TFormatArg;
using TKind = TFormatArg::TKind;

// The standard library's conversions, one per placeholder.
std::string DecimalOf(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

std::string HexOf(std::int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  return text;
}

std::string GeneralOf(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string DescribeArg(const TFormatArg& arg) {
  switch (arg.Kind()) {
    case TKind::Integer:
      return "integer " + std::to_string(arg.Integer());
    case TKind::Float: {
      char text[64];
      std::snprintf(text, sizeof text, "double %.17g (%a)", arg.Float(), arg.Float());
      return text;
    }
    case TKind::Text:
      return "text " + Escape(arg.Text());
  }
  return "?";
}

std::string DescribeArgs(const std::vector<TFormatArg>& args) {
  std::string out;
  for (const TFormatArg& arg : args) {
    out += (out.empty() ? "" : "; ") + DescribeArg(arg);
  }
  return out.empty() ? "none" : out;
}

// What Format must give for text and args, or nothing when it must raise EFormatError: every
// placeholder takes the next argument, which must be of a fitting kind, and every argument must
// be taken.
std::optional<std::string> ReferenceFormat(std::string_view text,
                                           const std::vector<TFormatArg>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;  // a lone "%" at the end
    }
    const char placeholder = text[i];
    if (placeholder == '%') {
      out += '%';
      continue;
    }
    if (next == args.size()) {
      return std::nullopt;
    }
    const TFormatArg& arg = args[next++];
    if (placeholder == 'd' && arg.Kind() == TKind::Integer) {
      out += DecimalOf(arg.Integer());
    } else if (placeholder == 'x' && arg.Kind() == TKind::Integer) {
      out += HexOf(arg.Integer());
    } else if (placeholder == 'g' && arg.Kind() == TKind::Integer) {
      out += std::to_string(arg.Integer());
    } else if (placeholder == 'g' && arg.Kind() == TKind::Float) {
      out += GeneralOf(arg.Float());
    } else if (placeholder == 's' && arg.Kind() == TKind::Text) {
      out += arg.Text();
    } else {
      return std::nullopt;
    }
  }
  if (next != args.size()) {
    return std::nullopt;
  }
  return out;
}

// Format with a run-time number of arguments (it takes an initializer list).
std::string FormatWith(std::string_view text, const std::vector<TFormatArg>& a) {
  switch (a.size()) {
    case 0:
      return Format(text);
    case 1:
      return Format(text, {a[0]});
    case 2:
      return Format(text, {a[0], a[1]});
    case 3:
      return Format(text, {a[0], a[1], a[2]});
    default:
      return Format(text, {a[0], a[1], a[2], a[3]});
  }
}

// FormatTo of the text prepared, with a run-time number of arguments, after what out held.
std::string FormatPreparedWith(std::string_view text, const std::vector<TFormatArg>& a) {
  const farm::platform::TPreparedText prepared(text);
  std::string out;
  switch (a.size()) {
    case 0:
      farm::platform::FormatTo(out, prepared, {});
      break;
    case 1:
      farm::platform::FormatTo(out, prepared, {a[0]});
      break;
    case 2:
      farm::platform::FormatTo(out, prepared, {a[0], a[1]});
      break;
    case 3:
      farm::platform::FormatTo(out, prepared, {a[0], a[1], a[2]});
      break;
    default:
      farm::platform::FormatTo(out, prepared, {a[0], a[1], a[2], a[3]});
      break;
  }
  return out;
}

using TFormatter = std::string (*)(std::string_view, const std::vector<TFormatArg>&);

// Runs one formatter and compares it with the reference: the same text, or EFormatError when the
// reference says the text does not fit its arguments.
void CheckWith(const std::string& name, TFormatter format, std::string_view text,
               const std::vector<TFormatArg>& args, const std::optional<std::string>& expected) {
  std::string got;
  try {
    got = format(text, args);
  } catch (const farm::platform::EFormatError& failure) {
    if (expected) {
      Mismatch(name + " (raised EFormatError on a well-formed text)",
               {{"text", Escape(text)},
                {"arguments", DescribeArgs(args)},
                {"expected", Escape(*expected)},
                {"message", failure.what()}});
    }
    return;
  } catch (const std::exception& failure) {
    Mismatch(name + " (raised something other than EFormatError)",
             {{"text", Escape(text)}, {"arguments", DescribeArgs(args)}, {"what", failure.what()}});
  }
  if (!expected) {
    Mismatch(name + " (accepted a text that does not fit its arguments)",
             {{"text", Escape(text)}, {"arguments", DescribeArgs(args)}, {"product", Escape(got)}});
  }
  if (got != *expected) {
    Mismatch(name, {{"text", Escape(text)},
                    {"arguments", DescribeArgs(args)},
                    {"product", Escape(got)},
                    {"expected", Escape(*expected)}});
  }
}

// Format, and FormatTo of the text prepared, each against the reference.
void Check(std::string_view text, const std::vector<TFormatArg>& args) {
  const std::optional<std::string> expected = ReferenceFormat(text, args);
  CheckWith("Format", FormatWith, text, args, expected);
  CheckWith("FormatTo of a TPreparedText", FormatPreparedWith, text, args, expected);
}

void CheckOne(std::string_view placeholder, TFormatArg arg, const std::string& expected) {
  const std::vector<TFormatArg> args = {arg};
  const std::optional<std::string> reference = ReferenceFormat(placeholder, args);
  if (!reference || *reference != expected) {
    Mismatch("the fuzz target's own reference", {{"text", Escape(placeholder)},
                                                 {"arguments", DescribeArgs(args)},
                                                 {"expected", Escape(expected)}});
  }
  Check(placeholder, args);
}

void Check32(FuzzedDataProvider& data) {
  const auto value = data.ConsumeIntegral<std::int32_t>();
  CheckOne("%d", value, std::to_string(value));
  CheckOne("%x", value, HexOf(value));
  CheckOne("%x", static_cast<std::uint32_t>(value), HexOf(value));
  CheckOne("%g", value, std::to_string(value));
}

void Check64(FuzzedDataProvider& data) {
  const auto value = data.ConsumeIntegral<std::int64_t>();
  CheckOne("%d", value, DecimalOf(value));
  CheckOne("%x", value, HexOf(value));
  CheckOne("%g", value, std::to_string(value));
}

void CheckDouble(FuzzedDataProvider& data) {
  double value = 0.0;
  switch (data.ConsumeIntegralInRange(0, 2)) {
    case 0: {  // any bit pattern: subnormals, huge and tiny values, infinities, NaNs
      const auto bits = data.ConsumeIntegral<std::uint64_t>();
      static_assert(sizeof bits == sizeof value);
      std::memcpy(&value, &bits, sizeof value);
      break;
    }
    case 1:  // a whole number, as the program's totals are
      value = static_cast<double>(data.ConsumeIntegralInRange<std::int64_t>(
          -(std::int64_t{1} << 53), std::int64_t{1} << 53));
      break;
    default:  // a value with a fraction of few digits, where rounding to 15 digits shows
      value = static_cast<double>(data.ConsumeIntegral<std::int32_t>()) /
              static_cast<double>(data.ConsumeIntegralInRange<std::int32_t>(1, 1000000));
      break;
  }
  CheckOne("%g", value, GeneralOf(value));
}

// Literal text without placeholders, with its "%" written as "%%".
std::string ConsumeLiteral(FuzzedDataProvider& data, std::string& expected) {
  const std::string raw = data.ConsumeRandomLengthString(16);
  std::string text;
  for (char c : raw) {
    text += c;
    if (c == '%') {
      text += '%';
    }
  }
  expected += raw;
  return text;
}

void CheckMixed(FuzzedDataProvider& data) {
  std::vector<std::string> texts;
  texts.reserve(4);  // the arguments view these strings: they must not move
  std::vector<TFormatArg> args;
  std::string expected;
  std::string text = ConsumeLiteral(data, expected);
  const int count = data.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    switch (data.ConsumeIntegralInRange(0, 5)) {
      case 0: {
        const auto value = data.ConsumeIntegral<std::int32_t>();
        text += "%d";
        expected += std::to_string(value);
        args.emplace_back(value);
        break;
      }
      case 1: {
        const auto value = data.ConsumeIntegral<std::int64_t>();
        text += "%x";
        expected += HexOf(value);
        args.emplace_back(value);
        break;
      }
      case 2: {
        const auto value = data.ConsumeIntegral<std::int64_t>();
        text += "%g";
        expected += std::to_string(value);
        args.emplace_back(value);
        break;
      }
      case 3: {
        const double value = data.ConsumeFloatingPoint<double>();
        text += "%g";
        expected += GeneralOf(value);
        args.emplace_back(value);
        break;
      }
      case 4: {
        texts.push_back(data.ConsumeRandomLengthString(16));
        text += "%s";
        expected += texts.back();
        args.emplace_back(std::string_view(texts.back()));
        break;
      }
      default:
        text += "%%";
        expected += '%';
        break;
    }
    text += ConsumeLiteral(data, expected);
  }
  const std::optional<std::string> reference = ReferenceFormat(text, args);
  if (!reference || *reference != expected) {
    Mismatch("the fuzz target's own reference",
             {{"text", Escape(text)}, {"arguments", DescribeArgs(args)}});
  }
  Check(text, args);
}

void CheckAnyText(FuzzedDataProvider& data) {
  std::vector<std::string> texts;
  texts.reserve(4);
  std::vector<TFormatArg> args;
  const int count = data.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    switch (data.ConsumeIntegralInRange(0, 2)) {
      case 0:
        args.emplace_back(data.ConsumeIntegral<std::int64_t>());
        break;
      case 1:
        args.emplace_back(data.ConsumeFloatingPoint<double>());
        break;
      default:
        texts.push_back(data.ConsumeRandomLengthString(8));
        args.emplace_back(std::string_view(texts.back()));
        break;
    }
  }
  Check(data.ConsumeRemainingBytesAsString(), args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0:
      Check32(data);
      break;
    case 1:
      Check64(data);
      break;
    case 2:
      CheckDouble(data);
      break;
    case 3:
      CheckMixed(data);
      break;
    default:
      CheckAnyText(data);
      break;
  }
  return 0;
}
