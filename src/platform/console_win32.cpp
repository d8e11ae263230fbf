// The key wait on a Windows console: open CONIN$, save its input mode, set
// mode 0 (no line input, no echo, no processed input), read one key, restore
// the mode. A console control handler restores the mode when the window is
// closed, on Ctrl+Break, at log-off and at shutdown.
#include <atomic>

#include "platform/platform.h"
#include "platform/target.h"
#include "platform/win32_console.h"

namespace {

constexpr wchar_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr wchar_t HIGH_SURROGATE_LAST = 0xDBFF;

// Shared with the console control handler, which runs on a thread of its own.
std::atomic<HANDLE> restore_console_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> saved_console_mode{0};

// Put the input mode back, then let the default handler end the process.
BOOL WINAPI restore_console_mode(DWORD /*control_event*/) {
  const HANDLE input = restore_console_input.load();
  if (input != INVALID_HANDLE_VALUE) {
    SetConsoleMode(input, saved_console_mode.load());
  }
  return FALSE;
}

bool is_high_surrogate(wchar_t unit) {
  return unit >= HIGH_SURROGATE_FIRST && unit <= HIGH_SURROGATE_LAST;
}

bool read_console_record(void* context, INPUT_RECORD& record) {
  DWORD events_read = 0;
  return ReadConsoleInputW(static_cast<HANDLE>(context), &record, 1, &events_read) != 0 &&
         events_read == 1;
}

// The key press that completes a character begun by a high surrogate: the
// next press (releases and other events between are taken with it).
void consume_low_surrogate(console_record_source next, void* context) {
  INPUT_RECORD record{};
  while (next(context, record)) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) {
      return;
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
  // editing keys, and Escape, which Wine reports without its character.
  // Modifier and lock keys alone are not among them.
  switch (virtual_key) {
    case VK_ESCAPE:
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

void consume_one_console_key(console_record_source next, void* context) {
  INPUT_RECORD record{};
  while (next(context, record)) {
    if (record.EventType != KEY_EVENT) {
      continue;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (console_key_ends_wait(key.bKeyDown != 0, key.uChar.UnicodeChar, key.wVirtualKeyCode)) {
      if (is_high_surrogate(key.uChar.UnicodeChar)) {
        consume_low_surrogate(next, context);
      }
      return;
    }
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
      consume_one_console_key(read_console_record, input);
    }
    SetConsoleMode(input, previous_mode);
    if (handler_added) {
      SetConsoleCtrlHandler(restore_console_mode, FALSE);
    }
    restore_console_input.store(INVALID_HANDLE_VALUE);
  }
  CloseHandle(input);
}
