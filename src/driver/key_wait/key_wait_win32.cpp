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

#include "driver/key_wait/console_records_win32.h"
#include "driver/key_wait/key_wait.h"

namespace {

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

bool read_console_record(void* context, INPUT_RECORD& record) {
  DWORD events_read = 0;
  return ReadConsoleInputW(static_cast<HANDLE>(context), &record, 1, &events_read) != 0 &&
         events_read == 1;
}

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
