// How the Windows console device writes a buffer to a standard handle: all of it, resuming after
// partial writes, in pieces the handle takes. Internal to the Windows backend; a header of its
// own so that the splitting can be tested with a write routine of the test's own.
//
// A console takes at most MaxConsolePiece bytes per call (older consoles refuse a request much
// above 64 KB); a pipe or a file gets each buffer whole, up to MaxTransfer bytes per write.
// Stateless: any thread may call it, for a handle it alone writes to.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system/win32/SystemText.h"

namespace farm::platform::win32 {

// The most one WriteFile or ReadFile moves for a pipe or a file.
inline constexpr std::size_t MaxTransfer = std::size_t{1} << 20;
// The most one call reads from or writes to a console, in bytes.
inline constexpr std::size_t MaxConsolePiece = 32 * 1024;

// Writes all of data (bytes, or the UTF-16 characters of a console's wide calls) through write,
// which is called as write(pointer, size, written) with size > 0 characters, sets written to the
// characters it took and returns ERROR_SUCCESS or the error code of the failed write. Pieces are
// at most MaxConsolePiece bytes when console is true, MaxTransfer otherwise. Returns ERROR_SUCCESS
// or the first failure; a write that succeeds without taking a character is a failure
// (ERROR_WRITE_FAULT), as it would repeat for ever.
template <class TChar, class TWrite>
DWORD WritePieces(std::basic_string_view<TChar> data, bool console, TWrite&& write) {
  const std::size_t piece = (console ? MaxConsolePiece : MaxTransfer) / sizeof(TChar);
  while (!data.empty()) {
    const auto size = static_cast<DWORD>(std::min(data.size(), piece));
    DWORD written = 0;
    if (const DWORD error = write(data.data(), size, written); error != ERROR_SUCCESS) {
      return error;
    }
    if (written == 0 || written > size) {
      return ERROR_WRITE_FAULT;
    }
    data.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

// The same for bytes.
template <class TWrite>
DWORD WriteInPieces(std::string_view data, bool console, TWrite&& write) {
  return WritePieces<char>(data, console, write);
}

// Writes UTF-8 text: to a console as UTF-16 through writeWide (as WriteConsoleW takes it), so
// that every letter shows whatever the console's code page; to a pipe or a file unchanged through
// writeBytes, so that those always get UTF-8. Either routine is called as WritePieces calls
// write, with characters of its own width. Raises std::bad_alloc when the UTF-16 copy cannot be
// had.
template <class TWriteBytes, class TWriteWide>
DWORD WriteText(std::string_view text, bool console, TWriteBytes&& writeBytes,
                TWriteWide&& writeWide) {
  if (!console) {
    return WritePieces<char>(text, false, writeBytes);
  }
  const std::wstring wide = WideFromUtf8(text);
  return WritePieces<wchar_t>(wide, true, writeWide);
}

// Whether handle is a console, as opposed to a pipe or a file.
inline bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace farm::platform::win32
