#include "platform/win32_headers.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/target.h"

void pause_milliseconds(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

void yield_time_slice() {
  Sleep(0);
}

void set_process_priority_high() {
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
}

void set_process_priority_normal() {
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

void configure_stdout_buffering(char* buffer, std::size_t size) {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0) {
    // The C runtime here treats line buffering as full buffering; unbuffered
    // still writes each printf in one piece.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    // The failed probe's error would otherwise stay the thread's last error,
    // and the C runtime would later give it as the reason of a failed write.
    SetLastError(ERROR_SUCCESS);
    std::setvbuf(stdout, buffer, _IOFBF, size);
  }
}
