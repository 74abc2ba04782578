/*
 * Plays the console from memory: reads consume a queue of input pieces from the front, and each
 * write is kept as its own entry until Output joins them.
 */
#include "FakeConsole.h"

#include <algorithm>
#include <cstring>

#include "platform/portable/Console.h"
#include "platform/system/Failure.h"

namespace farm::support {

TFakeConsole::TFakeConsole(std::string_view input) {
  // An empty piece would make ReadInput return 0, which reads as the end of input, so none is
  // queued.
  if (!input.empty()) {
    AddInput(input);
  }
  platform::SetConsoleDevice(this);
}

TFakeConsole::~TFakeConsole() {
  platform::SetConsoleDevice(nullptr);
}

void TFakeConsole::AddInput(std::string_view piece) {
  FInput.emplace_back(piece);
}

std::size_t TFakeConsole::ReadInput(char* buffer, std::size_t size) {
  // Counted first, so failed reads and reads at the end of input count too.
  ++FReadCalls;
  if (FFailReads) {
    throw platform::EInputError("fake read failure");
  }
  if (FInput.empty()) {
    return 0;
  }
  std::string& piece = FInput.front();
  // A read never joins two pieces: with "123" queued and size 2 it gives "12", then "3", even if
  // more pieces wait.
  const std::size_t count = std::min(size, piece.size());
  std::memcpy(buffer, piece.data(), count);
  piece.erase(0, count);
  if (piece.empty()) {
    FInput.pop_front();
  }
  return count;
}

void TFakeConsole::WriteOutput(std::string_view data) {
  if (FOnWrite) {
    FOnWrite(data);
  }
  if (FFailWrites) {
    throw platform::EOutputError("fake write failure");
  }
  FWrites.emplace_back(data);
}

void TFakeConsole::WriteError(std::string_view data) noexcept {
  FErrors.append(data);
}

std::string TFakeConsole::Output() const {
  std::string all;
  for (const std::string& write : FWrites) {
    all.append(write);
  }
  return all;
}

std::vector<std::string> TFakeConsole::OutputLines() const {
  return SplitLines(Output());
}

// n line breaks give n + 1 elements, so empty text yields one empty line, not an empty list.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  const std::string_view lineBreak = platform::LineBreak();
  for (;;) {
    const std::size_t at = text.find(lineBreak);
    if (at == std::string_view::npos) {
      lines.emplace_back(text);
      return lines;
    }
    lines.emplace_back(text.substr(0, at));
    text.remove_prefix(at + lineBreak.size());
  }
}

}  // namespace farm::support
