#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"
#include "platform/target.h"
#include "platform/win32_console.h"

namespace {

// Shared with the console control handler, which runs on a thread of its own.
std::atomic<HANDLE> restore_console_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> saved_console_mode{0};

// The console window is being closed, or the process ended by Ctrl+Break, a
// log-off or a shutdown: put the input mode back, then let the default
// handler end the process.
BOOL WINAPI restore_console_mode(DWORD /*control_event*/) {
  const HANDLE input = restore_console_input.load();
  if (input != INVALID_HANDLE_VALUE) {
    SetConsoleMode(input, saved_console_mode.load());
  }
  return FALSE;
}

void wait_for_ending_key_event(HANDLE input) {
  for (;;) {
    INPUT_RECORD record{};
    DWORD events_read = 0;
    if (ReadConsoleInputW(input, &record, 1, &events_read) == 0 || events_read == 0) {
      return;  // a failed read ends the wait
    }
    if (record.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      if (console_key_ends_wait(key.bKeyDown != 0, key.uChar.UnicodeChar, key.wVirtualKeyCode)) {
        return;
      }
    }
  }
}

}  // namespace

bool console_key_ends_wait(bool key_down, wchar_t character, unsigned short virtual_key) {
  if (!key_down) {
    return false;
  }
  if (character != 0) {
    return true;
  }
  // Keys that yield no character but an extended code: function, cursor and
  // editing keys. Modifier and lock keys alone are not among them.
  switch (virtual_key) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
    case VK_CLEAR:
    case VK_SELECT:
    case VK_PRINT:
    case VK_EXECUTE:
    case VK_SNAPSHOT:
    case VK_HELP:
    case VK_PAUSE:
    case VK_CANCEL:
    case VK_APPS:
      return true;
    default:
      return virtual_key >= VK_F1 && virtual_key <= VK_F24;
  }
}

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
    std::setvbuf(stdout, buffer, _IOFBF, size);
  }
}

void read_one_key_from_terminal() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    return;  // no console: nothing to wait for
  }
  DWORD previous_mode = 0;
  if (GetConsoleMode(input, &previous_mode) != 0) {
    saved_console_mode.store(previous_mode);
    restore_console_input.store(input);
    const bool handler_added = SetConsoleCtrlHandler(restore_console_mode, TRUE) != 0;
    // Mode 0: no line input, no echo, no processed input (Ctrl+C is a key).
    // The input buffer is not flushed: a key pressed earlier ends the wait.
    if (SetConsoleMode(input, 0) != 0) {
      wait_for_ending_key_event(input);
    }
    SetConsoleMode(input, previous_mode);
    if (handler_added) {
      SetConsoleCtrlHandler(restore_console_mode, FALSE);
    }
    restore_console_input.store(INVALID_HANDLE_VALUE);
  }
  CloseHandle(input);
}
