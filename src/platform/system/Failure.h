// Failures raised by the platform layer.
//
// Every failure the program can meet travels as an exception derived from EFailure, which carries
// the kind of failure ("out of memory", "output error", ...) apart from its message, so that the
// report that ends the program can name both. Nothing in the farming or console code catches
// these; only the program entry (Program.h) and the thread entry (Thread.h) do.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace farm::platform {

// The kinds of failure, as the report names them.
inline constexpr std::string_view SOutOfMemoryKind = "out of memory";
inline constexpr std::string_view SThreadErrorKind = "thread error";
inline constexpr std::string_view SInputErrorKind = "input error";
inline constexpr std::string_view SOutputErrorKind = "output error";
inline constexpr std::string_view SFormatErrorKind = "format error";
inline constexpr std::string_view SSystemErrorKind = "system error";
// Any other failure that reaches the program entry.
inline constexpr std::string_view SFailureKind = "failure";

// Their messages.
inline constexpr std::string_view SOutOfMemory = "Out of memory";
inline constexpr std::string_view SThreadCreationError = "Thread creation error: %s";
inline constexpr std::string_view SReadError = "Cannot read standard input: %s";
inline constexpr std::string_view SWriteError = "Cannot write standard output: %s";
inline constexpr std::string_view SFormatError =
    "Format '%s' invalid or incompatible with argument";
inline constexpr std::string_view SEventCreationError = "Cannot create an event: %s";
inline constexpr std::string_view SEventSetError = "Cannot set an event: %s";
inline constexpr std::string_view SEventResetError = "Cannot reset an event: %s";
inline constexpr std::string_view SEventWaitError = "Cannot wait for an event: %s";
// Takes the place of the system's explanation when a call failed without leaving one.
inline constexpr std::string_view SNoSystemReason = "the system gave no reason";
// The message of a failure that carries none.
inline constexpr std::string_view SUnknownFailure = "unknown failure";

class EFailure : public std::runtime_error {
 public:
  EFailure(std::string_view kind, const std::string& message)
      : std::runtime_error(message), FKind(kind) {}
  const std::string& Kind() const noexcept { return FKind; }

 private:
  std::string FKind;
};

class EOutOfMemory : public EFailure {
 public:
  EOutOfMemory() : EFailure(SOutOfMemoryKind, std::string(SOutOfMemory)) {}
};

class EThreadError : public EFailure {
 public:
  explicit EThreadError(const std::string& message) : EFailure(SThreadErrorKind, message) {}
};

class EInputError : public EFailure {
 public:
  explicit EInputError(const std::string& message) : EFailure(SInputErrorKind, message) {}
};

class EOutputError : public EFailure {
 public:
  explicit EOutputError(const std::string& message) : EFailure(SOutputErrorKind, message) {}
};

class EFormatError : public EFailure {
 public:
  explicit EFormatError(const std::string& message) : EFailure(SFormatErrorKind, message) {}
};

// A synchronisation object of the system failed: an event that cannot be created, set, reset or
// waited for.
class ESystemError : public EFailure {
 public:
  explicit ESystemError(const std::string& message) : EFailure(SSystemErrorKind, message) {}
};

// The system's own explanation of an error number (strerror, thread-safe and locale-free where
// the backend allows), in UTF-8.
std::string DescribeSystemError(int code);

// One of the messages above with its one %s filled in: the same text that formatting it with
// argument gives, made without the formatter, which stands on this layer.
inline std::string FillIn(std::string_view message, std::string_view argument) {
  const std::size_t at = message.find("%s");
  std::string text(message.substr(0, at));
  text.append(argument).append(message.substr(at + 2));
  return text;
}

}  // namespace farm::platform
