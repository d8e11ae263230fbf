// Starts a program in a console without a window (CREATE_NO_WINDOW, as
// services, schedulers and CI runners start programs) with this launcher's
// standard output, and waits for it. Exits with the program's status, or
// prints "still running" and exits with STILL_RUNNING_STATUS when it has not
// ended within the timeout (milliseconds).
//
// Usage: no_window_launcher PROGRAM.exe TIMEOUT_MS
#include <cstdio>
#include <cstdlib>

#include "platform/win32_headers.h"

namespace {

constexpr int USAGE_STATUS = 2;
constexpr int STILL_RUNNING_STATUS = 124;
constexpr std::size_t COMMAND_CAPACITY = 1024;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: no_window_launcher PROGRAM.exe TIMEOUT_MS\n", stderr);
    return USAGE_STATUS;
  }
  char command[COMMAND_CAPACITY] = {};
  std::snprintf(command, sizeof command, "\"%s\"", argv[1]);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process) == 0) {
    std::fprintf(stderr, "no_window_launcher: cannot start %s (error %lu)\n", argv[1],
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  CloseHandle(process.hThread);
  const auto timeout_ms = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, STILL_RUNNING_STATUS);
    std::fputs("still running\n", stderr);
    return STILL_RUNNING_STATUS;
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
