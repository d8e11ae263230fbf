/*
 * Checks the Windows key wait without a real keyboard, at two levels. A table puts single key
 * events to the predicate that decides whether one ends the wait; then whole record sequences run
 * through the record loop, with an in-memory queue standing in for the console, and the number of
 * records taken is compared. Both levels build their input by hand, so no console is needed. A
 * last, separate test checks the thread's last error after standard output's buffering is set up.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include "driver/key_wait/console_records_win32.h"
#include "platform/platform.h"

using namespace sumbench;

namespace {

// One key event and the expected answer. The control key state comes last and defaults to 0, so
// rows that hold no control key leave it out.
struct console_key {
  const char* name;
  bool key_down;
  wchar_t character;
  WORD virtual_key;
  bool ends_wait;
  DWORD control_keys = 0;
};

constexpr DWORD CTRL = LEFT_CTRL_PRESSED;
constexpr DWORD ALT = LEFT_ALT_PRESSED;

// Some rows differ in a single field to pin down one rule. Right with Alt held does not end the
// wait, since the keypad sends it for an Alt code digit when Num Lock is off; with ENHANCED_KEY
// added it comes from the cursor block and does. Likewise a release of Alt ends the wait only when
// it carries a character.
constexpr console_key CONSOLE_KEYS[] = {
    {"letter", true, L'a', 'A', true},
    {"letter released", false, L'a', 'A', false},
    {"Ctrl+C", true, 3, 'C', true},
    {"Enter", true, L'\r', VK_RETURN, true},
    {"Escape", true, 27, VK_ESCAPE, true},
    {"Escape without its character (Wine)", true, 0, VK_ESCAPE, true},
    {"F1", true, 0, VK_F1, true},
    {"F12", true, 0, VK_F12, true},
    {"F24", true, 0, VK_F24, true},
    {"Up", true, 0, VK_UP, true},
    {"Left", true, 0, VK_LEFT, true},
    {"Home", true, 0, VK_HOME, true},
    {"End", true, 0, VK_END, true},
    {"Page Down", true, 0, VK_NEXT, true},
    {"Insert", true, 0, VK_INSERT, true},
    {"Delete", true, 0, VK_DELETE, true},
    {"Up released", false, 0, VK_UP, false},
    {"Shift", true, 0, VK_SHIFT, false},
    {"Ctrl", true, 0, VK_CONTROL, false},
    {"Alt", true, 0, VK_MENU, false},
    {"Caps Lock", true, 0, VK_CAPITAL, false},
    {"Num Lock", true, 0, VK_NUMLOCK, false},
    {"Scroll Lock", true, 0, VK_SCROLL, false},
    {"left Windows", true, 0, VK_LWIN, false},
    {"right Windows", true, 0, VK_RWIN, false},
    {"Ctrl+Space (NUL)", true, 0, VK_SPACE, true, CTRL},
    {"Ctrl+2 (NUL)", true, 0, '2', true, CTRL},
    {"Ctrl+Shift+2 (NUL)", true, 0, '2', true, CTRL | SHIFT_PRESSED},
    {"Ctrl held", true, 0, VK_CONTROL, false, CTRL},
    {"Alt code digit", true, 0, VK_NUMPAD6, false, ALT},
    {"Alt code digit, Num Lock off", true, 0, VK_RIGHT, false, ALT},
    {"Alt+Right on the cursor block", true, 0, VK_RIGHT, true, ALT | ENHANCED_KEY},
    {"Alt released with an Alt code's character", false, L'A', VK_MENU, true, 0},
    {"Alt released alone", false, 0, VK_MENU, false, 0},
};

TEST(ConsoleKeyWait, OnlyKeysThatYieldACharacterOrAnExtendedCodeEndTheWait) {
  for (const console_key& key : CONSOLE_KEYS) {
    EXPECT_EQ(console_key_ends_wait(key.key_down, key.character, key.virtual_key, key.control_keys),
              key.ends_wait)
        << key.name;
  }
}

// Record sequences through the wait's record loop: how many records one key
// takes, and so what it leaves for the next reader.
INPUT_RECORD key_record(bool key_down, wchar_t character, WORD virtual_key,
                        DWORD control_keys = 0) {
  // Zeroed first, so that fields not set below, such as the scan code, hold fixed values.
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = key_down ? TRUE : FALSE;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.dwControlKeyState = control_keys;
  return record;
}

// A record that is no key event at all; the loop has to take it and go on.
INPUT_RECORD focus_record() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  return record;
}

constexpr std::size_t MAX_RECORDS = 8;

// Stands in for the console's input buffer. The index taken is both the next record to hand out
// and the number handed out so far, and never passes count. Each case writes count by hand: it
// must equal the number of records listed, or the loop would miss some or be given zeroed ones.
struct record_queue {
  INPUT_RECORD records[MAX_RECORDS];
  std::size_t count;
  std::size_t taken;
};

// The context must point to a record_queue. On failure the record is left as it was.
bool take_record(void* context, INPUT_RECORD& record) {
  auto& queue = *static_cast<record_queue*>(context);
  if (queue.taken == queue.count) {
    return false;  // as a failed read: the loop must stop
  }
  record = queue.records[queue.taken++];
  return true;
}

struct record_case {
  const char* name;
  record_queue queue;
  std::size_t taken_by_one_key;
};

constexpr WORD VK_NONE = 0;
// 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, added to 0xD800 give the high half,
// and its lower ten, 0x200, added to 0xDC00 give the low half.
constexpr wchar_t GRINNING_HIGH = 0xD83D;  // U+1F600 in UTF-16
constexpr wchar_t GRINNING_LOW = 0xDE00;

TEST(ConsoleKeyWait, OneKeyTakesItsRecordsAndLeavesTheNextKeyQueued) {
  // Where a further letter ends the list, it must stay queued. In the Alt code case the first five
  // records carry no character, and the sixth, the release of Alt, brings the A: six of seven are
  // taken. In the last two cases the queue runs dry, which must end the loop too.
  const record_case cases[] = {
      {"letter, then another",
       {{key_record(true, L'a', 'A'), key_record(false, L'a', 'A'), key_record(true, L'b', 'B')},
        3,
        0},
       1},
      {"releases, modifiers and focus before a letter",
       {{focus_record(), key_record(false, L'x', 'X'), key_record(true, 0, VK_SHIFT),
         key_record(true, L'A', 'A'), key_record(true, L'b', 'B')},
        5,
        0},
       4},
      {"surrogate pair, then a letter",
       {{key_record(true, GRINNING_HIGH, VK_NONE), key_record(true, GRINNING_LOW, VK_NONE),
         key_record(true, L'b', 'B')},
        3,
        0},
       2},
      {"surrogate pair with a release and a modifier between its halves",
       {{key_record(true, GRINNING_HIGH, VK_NONE), key_record(false, GRINNING_HIGH, VK_NONE),
         focus_record(), key_record(true, GRINNING_LOW, VK_NONE), key_record(true, L'b', 'B')},
        5,
        0},
       4},
      {"Escape with its character",
       {{key_record(true, 27, VK_ESCAPE), key_record(true, L'b', 'B')}, 2, 0},
       1},
      {"Escape without a character",
       {{key_record(true, 0, VK_ESCAPE), key_record(true, L'b', 'B')}, 2, 0},
       1},
      {"Alt code 65: Alt, two keypad digits, the character on the release of Alt",
       {{key_record(true, 0, VK_MENU, ALT), key_record(true, 0, VK_NUMPAD6, ALT),
         key_record(false, 0, VK_NUMPAD6, ALT), key_record(true, 0, VK_NUMPAD5, ALT),
         key_record(false, 0, VK_NUMPAD5, ALT), key_record(false, L'A', VK_MENU),
         key_record(true, L'b', 'B')},
        7,
        0},
       6},
      {"Ctrl held, then Ctrl+Space",
       {{key_record(true, 0, VK_CONTROL, CTRL), key_record(true, 0, VK_SPACE, CTRL),
         key_record(true, L'b', 'B')},
        3,
        0},
       2},
      {"only releases and modifiers: the read fails",
       {{key_record(false, L'a', 'A'), key_record(true, 0, VK_CONTROL)}, 2, 0},
       2},
      {"half a character, then the read fails",
       {{key_record(true, GRINNING_HIGH, VK_NONE)}, 1, 0},
       1},
  };
  for (const record_case& one : cases) {
    // A copy, because the cases are const and taking records advances the queue.
    record_queue queue = one.queue;
    consume_one_console_key(take_record, &queue);
    EXPECT_EQ(queue.taken, one.taken_by_one_key) << one.name;
  }
}

// The console probe on a redirected standard output fails; its error must not
// linger as the thread's last error, which the C runtime would later report
// as the reason of an unrelated failed write.
TEST(StandardOutputBuffering, LeavesNoErrorBehindWhenOutputIsNotAConsole) {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0) {
    GTEST_SKIP() << "standard output is a console here";
  }
  // Static, so that the storage stays valid after the test returns should the stream still refer
  // to it.
  static char buffer[BUFSIZ];
  // Starts from a known error, so that success afterwards shows the call cleared it.
  SetLastError(ERROR_INVALID_HANDLE);
  configure_stdout_buffering(buffer, sizeof buffer);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Later output in this process then goes out unbuffered.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

}  // namespace
