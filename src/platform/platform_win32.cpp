#include "platform/win32_headers.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace sumbench {

const long PROCESS_PRIORITY_HIGH = HIGH_PRIORITY_CLASS;
const long PROCESS_PRIORITY_NORMAL = NORMAL_PRIORITY_CLASS;

void pause_milliseconds(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

void yield_time_slice() {
  Sleep(0);
}

namespace {

// The priority class found by the last raise, to put back after the block.
DWORD priority_class_before_raise = NORMAL_PRIORITY_CLASS;

}  // namespace

bool set_process_priority_high() {
  const DWORD found = GetPriorityClass(GetCurrentProcess());
  priority_class_before_raise = found != 0 ? found : NORMAL_PRIORITY_CLASS;
  return SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(PROCESS_PRIORITY_HIGH)) != 0;
}

void restore_process_priority() {
  SetPriorityClass(GetCurrentProcess(), priority_class_before_raise);
}

namespace {

// An affinity mask has one bit per processor of the process's group.
constexpr unsigned AFFINITY_MASK_BITS = 8 * sizeof(DWORD_PTR);

// Whether a standard handle is a console. A failed probe's error would
// otherwise stay the thread's last error, and the C runtime would later give
// it as the reason of an unrelated failed write.
bool is_console(DWORD standard_handle) {
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
  SetLastError(ERROR_SUCCESS);
  return console;
}

}  // namespace

void configure_stdout_buffering(char* buffer, std::size_t size) {
  if (is_console(STD_OUTPUT_HANDLE)) {
    // The C runtime here treats line buffering as full buffering; unbuffered
    // still writes each printf in one piece.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, buffer, _IOFBF, size);
  }
}

void release_standard_output() {
  if (is_console(STD_OUTPUT_HANDLE)) {
    return;
  }
  const int null_device = _open("NUL", _O_WRONLY);
  if (null_device < 0) {
    return;  // the output stays open until the exit, as it would have
  }
  // For the standard streams the C runtime hands the new handle to
  // SetStdHandle too, and closes the pipe's.
  _dup2(null_device, _fileno(stdout));
  _close(null_device);
}

bool stderr_is_terminal() {
  return is_console(STD_ERROR_HANDLE);
}

bool stdout_is_terminal() {
  return is_console(STD_OUTPUT_HANDLE);
}

namespace {

// The calling thread's processors before its first pin, to go back to; 0
// while it is not pinned.
DWORD_PTR processors_before_pin = 0;

}  // namespace

const char* pin_to_processor(unsigned processor) {
  if (processor >= AFFINITY_MASK_BITS) {
    return "no such processor";
  }
  const DWORD_PTR one = static_cast<DWORD_PTR>(1) << processor;
  DWORD_PTR allowed = 0;
  DWORD_PTR system = 0;
  // The process's mask is never narrowed here: only the thread's is.
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) == 0 || (allowed & one) == 0) {
    return "not a processor this process may run on";
  }
  const DWORD_PTR before = SetThreadAffinityMask(GetCurrentThread(), one);
  if (before == 0) {
    return "SetThreadAffinityMask failed";
  }
  if (processors_before_pin == 0) {
    processors_before_pin = before;
  }
  return nullptr;
}

void unpin_from_processor() {
  if (processors_before_pin != 0) {
    SetThreadAffinityMask(GetCurrentThread(), processors_before_pin);
    processors_before_pin = 0;
  }
}

std::size_t allowed_processors(std::span<unsigned> processors) {
  DWORD_PTR allowed = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &system) == 0) {
    return 0;
  }
  std::size_t written = 0;
  for (unsigned processor = 0; processor < AFFINITY_MASK_BITS && written < processors.size();
       ++processor) {
    if ((allowed >> processor & 1U) != 0) {
      processors[written++] = processor;
    }
  }
  return written;
}

}  // namespace sumbench
