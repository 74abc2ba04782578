// How the fuzz targets report a disagreement: one readable report on standard error, then abort,
// so that libFuzzer keeps the input as a crash artifact. Header-only; used by one thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace farm::fuzz {

// The bytes of text as a C-style literal, shortened to the first limit bytes.
inline std::string Escape(std::string_view text, std::size_t limit = 200) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  out += '"';
  if (text.size() > limit) {
    out += " ... (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

// Writes "MISMATCH in <what>" and one "  name: value" line per field, then aborts.
[[noreturn]] inline void Mismatch(
    std::string_view what, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::fprintf(stderr, "\nMISMATCH in %.*s\n", static_cast<int>(what.size()), what.data());
  for (const auto& [name, value] : fields) {
    std::fprintf(stderr, "  %.*s: %s\n", static_cast<int>(name.size()), name.data(), value.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace farm::fuzz
