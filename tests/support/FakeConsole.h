// A console device for tests: scripted input, captured output, failures on request.
//
// Constructing a TFakeConsole installs it as the console's device (SetConsoleDevice), which also
// forgets whatever the console had buffered; destroying it puts the system's device back. Only one
// may exist at a time. Like every console device it is used by the main thread alone, so nothing
// in it is locked: a test that touches it from another thread must order that itself.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/ConsoleDevice.h"

namespace farm::support {

class TFakeConsole final : public platform::TConsoleDevice {
 public:
  // input is handed out in one piece per ReadInput (at most the size asked for each time).
  explicit TFakeConsole(std::string_view input = {});
  ~TFakeConsole() override;
  TFakeConsole(const TFakeConsole&) = delete;
  TFakeConsole& operator=(const TFakeConsole&) = delete;

  // Queues a piece of input: each piece is the most that one ReadInput returns, so a test can
  // split lines across reads. After the last piece ReadInput reports the end of input.
  void AddInput(std::string_view piece);

  std::size_t ReadInput(char* buffer, std::size_t size) override;
  void WriteOutput(std::string_view data) override;
  void WriteError(std::string_view data) noexcept override;

  // Every WriteOutput, in order, as it was passed.
  const std::vector<std::string>& Writes() const { return FWrites; }
  // All output written so far, joined.
  std::string Output() const;
  // The output split at the platform's line breaks; text after the last one is the last element.
  std::vector<std::string> OutputLines() const;
  const std::string& Errors() const { return FErrors; }
  std::size_t ReadCalls() const { return FReadCalls; }

  // While set, ReadInput raises EInputError and WriteOutput raises EOutputError (the data then
  // counts as not written).
  void FailReads(bool fail) { FFailReads = fail; }
  void FailWrites(bool fail) { FFailWrites = fail; }
  // Called with the data at the start of every WriteOutput, before it is recorded or failed.
  void OnWrite(std::function<void(std::string_view)> hook) { FOnWrite = std::move(hook); }

 private:
  std::deque<std::string> FInput;
  std::vector<std::string> FWrites;
  std::string FErrors;
  std::size_t FReadCalls = 0;
  bool FFailReads = false;
  bool FFailWrites = false;
  std::function<void(std::string_view)> FOnWrite;
};

// Splits text at the platform's line breaks; text after the last one (empty when text ends in
// one) is the last element.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace farm::support
