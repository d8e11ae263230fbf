// The key wait on a Windows console: open CONIN$, save its input mode, set
// mode 0 (no line input, no echo, no processed input), read one key, restore
// the mode. A console control handler restores the mode when the window is
// closed, on Ctrl+Break, at log-off and at shutdown.
//
// Runs on one console take it in turn, through a mutex named after the
// console's window, held from before the save until after the restore: each
// run saves the mode the console has between runs. A console without a window
// has no keyboard, and the wait ends at once there.
#include <atomic>
#include <cstdint>

#include "driver/key_wait/console_records_win32.h"
#include "driver/key_wait/key_wait.h"

namespace sumbench {

namespace {

constexpr wchar_t TURN_NAME_PREFIX[] = L"Local\\sumbench-console-";
constexpr std::size_t HEX_DIGITS = 2 * sizeof(std::uintptr_t);
constexpr std::size_t TURN_NAME_CAPACITY = sizeof TURN_NAME_PREFIX / sizeof(wchar_t) + HEX_DIGITS;

// What a console's input mode is when a console starts: line input, echo,
// processed input, mouse, insert and quick-edit, as cmd.exe leaves it.
constexpr DWORD DEFAULT_CONSOLE_INPUT_MODE =
    ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT |
    ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_AUTO_POSITION;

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

bool read_console_record(void* context, INPUT_RECORD& record) {
  DWORD events_read = 0;
  return ReadConsoleInputW(static_cast<HANDLE>(context), &record, 1, &events_read) != 0 &&
         events_read == 1;
}

struct console_turn {
  HANDLE mutex;  // held until give_console_turn; null when the run goes alone
  // The run before this one was killed holding the turn, and left the mode
  // it had set behind.
  bool abandoned;
};

// Waits for the turn of the console that `window` shows. Without a mutex,
// the run goes alone.
console_turn take_console_turn(std::uintptr_t window) {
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
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    return {nullptr, false};
  }
  // An abandoned turn (its run was killed) is this run's all the same.
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return {nullptr, false};
  }
  return {mutex, waited == WAIT_ABANDONED};
}

void give_console_turn(const console_turn& turn) {
  if (turn.mutex != nullptr) {
    ReleaseMutex(turn.mutex);
    CloseHandle(turn.mutex);
  }
}

}  // namespace

void read_one_key_from_terminal() {
  // A console with no window (a process started with CREATE_NO_WINDOW, as
  // services, schedulers and CI runners start them) has no keyboard: nobody
  // can ever press the key.
  const auto window = reinterpret_cast<std::uintptr_t>(GetConsoleWindow());
  if (window == 0) {
    return;
  }
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    return;  // no console: nothing to wait for
  }
  const console_turn turn = take_console_turn(window);
  DWORD previous_mode = 0;
  if (GetConsoleMode(input, &previous_mode) != 0) {
    if (turn.abandoned && previous_mode == 0) {
      previous_mode = DEFAULT_CONSOLE_INPUT_MODE;  // not the dead run's mode 0
    }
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

}  // namespace sumbench
