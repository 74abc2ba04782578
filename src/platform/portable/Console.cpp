#include "platform/portable/Console.h"

#include <array>

#include "platform/system/ConsoleDevice.h"

namespace farm::platform {
namespace {

// What the main thread's console holds between calls. Only the main thread touches it.
struct TConsoleState {
  TConsoleDevice* Device = nullptr;
  std::string Output;
  std::array<char, 64 * 1024> Input;
  std::size_t InputBegin = 0;
  std::size_t InputEnd = 0;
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
  state.InputBegin = state.InputEnd = 0;
  state.InputEnded = false;
}

namespace console {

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
    while (state.InputBegin < state.InputEnd) {
      const char c = state.Input[state.InputBegin++];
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
    // Emptied before the read: a read that fails must not leave the old bytes to be read again.
    state.InputBegin = state.InputEnd = 0;
    state.InputEnd = Device().ReadInput(state.Input.data(), state.Input.size());
    if (state.InputEnd == 0) {
      state.InputEnded = true;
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

}  // namespace console
}  // namespace farm::platform
