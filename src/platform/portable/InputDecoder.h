// How the bytes of standard input become the text that the console reads lines from.
//
// A UTF-8 byte-order mark at the very start of the input is dropped. Input that starts with a
// UTF-16 byte-order mark, little-endian (FF FE) or big-endian (FE FF), is read as UTF-16 of that
// order and handed on as UTF-8: Windows PowerShell 5.1's ">" and Notepad's "UTF-16 LE" write
// files so, and Notepad's "UTF-16 BE" the other order. Input without a mark whose first line has a
// NUL as its second byte is UTF-16LE too: counts are ASCII, so that NUL is the high byte of the
// first character (what `cmd /u` writes); an empty first line decides nothing and is bytes. In
// UTF-16 input a unit that is half of a surrogate pair without its other half, and an odd byte at
// the end, become U+FFFD. Any other input is handed on unchanged, byte for byte; a mark anywhere
// but at the start stays in the text.
//
// Feed takes the input piece by piece, as the reads return it; a piece may end anywhere, in a
// mark, a character or a surrogate pair, and Feed holds back what the next piece completes: the
// first byte, too, until the second has come, unless it is a line feed, so that an empty first
// line typed at a terminal is read at once. Finish says that the input has ended and hands on
// what was held back. One object serves one input from its start; only the main thread's console
// uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace farm::platform {

class TInputDecoder {
 public:
  // Appends the text of bytes to text.
  void Feed(std::string_view bytes, std::string& text);
  // Appends what was held back to text.
  void Finish(std::string& text);

 private:
  enum class TEncoding { Undecided, Bytes, Utf16LE, Utf16BE };

  void FeedUtf16(std::string_view bytes, std::string& text);
  char16_t Unit(std::uint8_t first, std::uint8_t second) const;
  void TakeUnit(char16_t unit, std::string& text);

  TEncoding FEncoding = TEncoding::Undecided;
  std::string FStart;           // the input so far, while it may still begin a mark
  int FOddByte = -1;            // the first byte of a UTF-16 unit whose second is still to come
  char16_t FHighSurrogate = 0;  // the first half of a surrogate pair, or 0
};

}  // namespace farm::platform
