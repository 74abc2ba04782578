// farm_ctrl_c: presses Ctrl+C on farm.exe the way a console does, for the checks of how the
// program ends then (tests/win32/farm_win32.py, CtrlCTests); never installed, never shipped.
//
//   farm_ctrl_c.exe FARM.EXE prompt|run [TYPED]
//
// Starts FARM.EXE on the console of its own (made with AllocConsole when it has none), with its
// standard streams on pipes, and sends CTRL_C_EVENT to every process on that console
// (GenerateConsoleCtrlEvent) once the moment has come: "prompt" once the first prompt has been
// read from its output, "run" once TYPED (the three counts, a line each) has been written and the
// first progress line read. Sending only then is what keeps the check free of races: the program
// is at the prompt or amid the run when the event comes, whatever the machine's load. This program
// ignores the event itself (a handler that returns TRUE, which a child does not inherit).
//
// Writes to its standard output, one "key: value" a line: "sent" (yes, or no with the reason),
// "ended" (yes, or no when FARM.EXE was still running 30 s after the event, and was ended),
// "milliseconds" (from the event to the end), "exit code" (in hexadecimal), "stdout" and
// "stderr" (all that FARM.EXE wrote there, each byte outside printable ASCII as \xHH). Exit
// status 0 when it could run the check, 2 when not (bad arguments, a failed system call).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr DWORD EndTimeoutMs = 30000;

BOOL WINAPI IgnoreControl(DWORD) {
  return TRUE;
}

[[noreturn]] void Fail(const char* what) {
  std::printf("error: %s failed (system error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  std::exit(2);
}

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text;
}

// A pipe whose one end the child inherits.
struct TPipe {
  HANDLE Ours = nullptr;
  HANDLE Childs = nullptr;
};

TPipe MakePipe(bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) {
    Fail("CreatePipe");
  }
  TPipe pipe{childReads ? write : read, childReads ? read : write};
  if (!SetHandleInformation(pipe.Ours, HANDLE_FLAG_INHERIT, 0)) {
    Fail("SetHandleInformation");
  }
  return pipe;
}

// Reads from handle until it holds wanted or the pipe ends; appends what it read to seen.
bool ReadUntil(HANDLE handle, std::string& seen, const std::string& wanted) {
  char buffer[4096];
  while (seen.find(wanted) == std::string::npos) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      return false;
    }
    seen.append(buffer, got);
  }
  return true;
}

void ReadToEnd(HANDLE handle, std::string& seen) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    seen.append(buffer, got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "prompt") != 0 && std::strcmp(argv[2], "run") != 0)) {
    std::printf("error: usage: farm_ctrl_c FARM.EXE prompt|run [TYPED]\n");
    return 2;
  }
  const bool atPrompt = std::strcmp(argv[2], "prompt") == 0;
  // TYPED writes its line feeds as \n, which a command line cannot carry as they are.
  std::string typed;
  for (const char* at = argc > 3 ? argv[3] : ""; *at != '\0'; ++at) {
    if (at[0] == '\\' && at[1] == 'n') {
      typed.push_back('\n');
      ++at;
    } else {
      typed.push_back(*at);
    }
  }

  // A console to share: the one this program was started on, or one of its own.
  if (GetConsoleWindow() == nullptr && GetConsoleCP() == 0) {
    AllocConsole();
  }
  TPipe input = MakePipe(true);
  TPipe output = MakePipe(false);
  TPipe errors = MakePipe(false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Childs;
  startup.hStdOutput = output.Childs;
  startup.hStdError = errors.Childs;
  PROCESS_INFORMATION process{};
  std::string command = std::string("\"") + argv[1] + "\"";
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    Fail("CreateProcess");
  }
  CloseHandle(input.Childs);
  CloseHandle(output.Childs);
  CloseHandle(errors.Childs);
  if (!SetConsoleCtrlHandler(IgnoreControl, TRUE)) {
    Fail("SetConsoleCtrlHandler");
  }

  // Standard error is read meanwhile, so that a program that writes much there never blocks.
  std::string errorText;
  std::thread errorReader([&] { ReadToEnd(errors.Ours, errorText); });

  std::string seen;
  bool ready = false;
  if (atPrompt) {
    ready = ReadUntil(output.Ours, seen, "Enter the number of values (default 4000): ");
  } else {
    DWORD written = 0;
    ready =
        WriteFile(input.Ours, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr) &&
        written == typed.size() && ReadUntil(output.Ours, seen, "Farmer: ");
  }
  LARGE_INTEGER frequency;
  LARGE_INTEGER sent;
  LARGE_INTEGER ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&sent);
  const bool wasSent = ready && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  const DWORD sendError = GetLastError();

  // Whatever comes after the event is read too: a program that printed on would show it.
  std::thread outputReader([&] { ReadToEnd(output.Ours, seen); });
  const bool hasEnded =
      WaitForSingleObject(process.hProcess, wasSent ? EndTimeoutMs : 0) == WAIT_OBJECT_0;
  QueryPerformanceCounter(&ended);
  if (!hasEnded) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  CloseHandle(input.Ours);
  outputReader.join();
  errorReader.join();
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);

  if (wasSent) {
    std::printf("sent: yes\n");
  } else if (!ready) {
    std::printf("sent: no (the %s never came)\n", atPrompt ? "prompt" : "first progress line");
  } else {
    std::printf("sent: no (GenerateConsoleCtrlEvent failed: system error %lu)\n", sendError);
  }
  std::printf("ended: %s\n", hasEnded ? "yes" : "no");
  std::printf("milliseconds: %lld\n", (ended.QuadPart - sent.QuadPart) * 1000 / frequency.QuadPart);
  std::printf("exit code: %lX\n", exitCode);
  std::printf("stdout: %s\n", Escaped(seen).c_str());
  std::printf("stderr: %s\n", Escaped(errorText).c_str());
  return 0;
}
