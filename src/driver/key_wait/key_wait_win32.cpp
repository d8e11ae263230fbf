// The key wait on a Windows console: open CONIN$, save its input mode, set
// mode 0 (no line input, no echo, no processed input), read one key, restore
// the mode. A console control handler restores the mode when the window is
// closed, on Ctrl+Break, at log-off and at shutdown.
//
// Runs on one console take it in turn, through a mutex named after the
// console's window, held from before the save until after the restore: each
// run saves the mode the console has between runs.
#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32_console.h"

namespace {

constexpr wchar_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr wchar_t HIGH_SURROGATE_LAST = 0xDBFF;
constexpr DWORD CTRL_KEYS = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
constexpr DWORD ALT_KEYS = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr wchar_t TURN_NAME_PREFIX[] = L"Local\\sumbench-console-";
constexpr std::size_t HEX_DIGITS = 2 * sizeof(std::uintptr_t);
constexpr std::size_t TURN_NAME_CAPACITY = sizeof TURN_NAME_PREFIX / sizeof(wchar_t) + HEX_DIGITS;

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

namespace {

// Keys that yield no character but an extended code: function, cursor and
// editing keys, and Escape, which Wine reports without its character.
// Modifier and lock keys alone are not among them.
bool is_extended_key(unsigned short virtual_key) {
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

// A numeric-keypad key (with Num Lock on or off) pressed with Alt held: a
// digit of an Alt code, whose character comes with the release of Alt.
bool is_alt_code_digit(unsigned short virtual_key, unsigned long control_keys) {
  if ((control_keys & ALT_KEYS) == 0 || (control_keys & (CTRL_KEYS | ENHANCED_KEY)) != 0) {
    return false;
  }
  switch (virtual_key) {
    case VK_INSERT:
    case VK_END:
    case VK_DOWN:
    case VK_NEXT:
    case VK_LEFT:
    case VK_CLEAR:
    case VK_RIGHT:
    case VK_HOME:
    case VK_UP:
    case VK_PRIOR:
      return true;
    default:
      return virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9;
  }
}

// Ctrl+Space and Ctrl+2 (Ctrl+@) type NUL, which the console delivers as
// character 0.
bool types_nul(unsigned short virtual_key, unsigned long control_keys) {
  return (control_keys & CTRL_KEYS) != 0 && (virtual_key == VK_SPACE || virtual_key == '2');
}

}  // namespace

bool console_key_ends_wait(bool key_down, wchar_t character, unsigned short virtual_key,
                           unsigned long control_keys) {
  if (!key_down) {
    // The release of Alt after an Alt code carries the character entered.
    return virtual_key == VK_MENU && character != 0;
  }
  if (character != 0) {
    return true;
  }
  if (is_alt_code_digit(virtual_key, control_keys)) {
    return false;
  }
  return types_nul(virtual_key, control_keys) || is_extended_key(virtual_key);
}

void consume_one_console_key(console_record_source next, void* context) {
  INPUT_RECORD record{};
  while (next(context, record)) {
    if (record.EventType != KEY_EVENT) {
      continue;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (console_key_ends_wait(key.bKeyDown != 0, key.uChar.UnicodeChar, key.wVirtualKeyCode,
                              key.dwControlKeyState)) {
      if (is_high_surrogate(key.uChar.UnicodeChar)) {
        consume_low_surrogate(next, context);
      }
      return;
    }
  }
}

namespace {

// Waits for this console's turn; the mutex it returns is held until
// give_console_turn. Without a console window to name it (or a mutex), the
// run goes alone.
HANDLE take_console_turn() {
  const auto window = reinterpret_cast<std::uintptr_t>(GetConsoleWindow());
  if (window == 0) {
    return nullptr;
  }
  wchar_t name[TURN_NAME_CAPACITY] = {};
  std::size_t length = 0;
  for (const wchar_t unit : TURN_NAME_PREFIX) {
    if (unit != L'\0') {
      name[length++] = unit;
    }
  }
  for (std::size_t digit = HEX_DIGITS; digit > 0; --digit) {
    name[length++] = L"0123456789abcdef"[(window >> (4 * (digit - 1))) & 0xF];
  }
  const HANDLE turn = CreateMutexW(nullptr, FALSE, name);
  if (turn == nullptr) {
    return nullptr;
  }
  // An abandoned turn (its run was killed) is this run's all the same.
  const DWORD waited = WaitForSingleObject(turn, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(turn);
    return nullptr;
  }
  return turn;
}

void give_console_turn(HANDLE turn) {
  if (turn != nullptr) {
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
}

}  // namespace

void read_one_key_from_terminal() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    return;  // no console: nothing to wait for
  }
  const HANDLE turn = take_console_turn();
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
  give_console_turn(turn);
  CloseHandle(input);
}
