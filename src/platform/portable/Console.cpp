#include "platform/portable/Console.h"

#include <array>

#include "platform/portable/InputDecoder.h"
#include "platform/system/ConsoleDevice.h"

namespace farm::platform {
namespace {

// What the main thread's console holds between calls. Only the main thread touches it.
struct TConsoleState {
  TConsoleDevice* Device = nullptr;
  std::string Output;
  std::array<char, 64 * 1024> Input;  // what the last read returned, as bytes
  TInputDecoder Decoder;
  std::string Text;  // the decoded input not yet handed out, from TextBegin on
  std::size_t TextBegin = 0;
  bool InputEnded = false;
};

TConsoleState& State() {
  static TConsoleState state;
  return state;
}

TConsoleDevice& Device() {
  TConsoleState& state = State();
  return state.Device != nullptr ? *state.Device : SystemConsoleDevice();
}

}  // namespace

void SetConsoleDevice(TConsoleDevice* device) {
  TConsoleState& state = State();
  state.Device = device;
  state.Output.clear();
  state.Decoder = TInputDecoder();
  state.Text.clear();
  state.TextBegin = 0;
  state.InputEnded = false;
}

namespace textio {

void Write(std::string_view text) {
  State().Output.append(text);
}

void AppendLine(std::string_view text) {
  std::string& output = State().Output;
  output.append(text);
  output.append(LineBreak());
}

void WriteLine(std::string_view text) {
  AppendLine(text);
  Flush();
}

void Flush() {
  std::string& output = State().Output;
  if (output.empty()) {
    return;
  }
  try {
    Device().WriteOutput(output);
  } catch (...) {
    output.clear();
    throw;
  }
  output.clear();
}

void WriteThrough(std::string_view text) {
  Flush();
  if (!text.empty()) {
    Device().WriteOutput(text);
  }
}

std::string ReadLine() {
  TConsoleState& state = State();
  std::string line;
  for (;;) {
    while (state.TextBegin < state.Text.size()) {
      const char c = state.Text[state.TextBegin++];
      if (c == '\n') {
        return line;
      }
      if (c != '\r') {
        line.push_back(c);
      }
    }
    if (state.InputEnded) {
      return line;
    }
    // Emptied before the read: a read that fails must not leave the old text to be read again.
    state.Text.clear();
    state.TextBegin = 0;
    const std::size_t got = Device().ReadInput(state.Input.data(), state.Input.size());
    if (got == 0) {
      state.InputEnded = true;
      state.Decoder.Finish(state.Text);
    } else {
      state.Decoder.Feed(std::string_view(state.Input.data(), got), state.Text);
    }
  }
}

void ReportError(std::string_view text) noexcept {
  try {
    std::string line(text);
    line.append(LineBreak());
    Device().WriteError(line);
  } catch (...) {
    // Nothing is left to tell the user with.
  }
}

}  // namespace textio
}  // namespace farm::platform
