#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/win32_console.h"

namespace {

struct console_key {
  const char* name;
  bool key_down;
  wchar_t character;
  WORD virtual_key;
  bool ends_wait;
};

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
};

TEST(ConsoleKeyWait, OnlyKeysThatYieldACharacterOrAnExtendedCodeEndTheWait) {
  for (const console_key& key : CONSOLE_KEYS) {
    EXPECT_EQ(console_key_ends_wait(key.key_down, key.character, key.virtual_key), key.ends_wait)
        << key.name;
  }
}

// Record sequences through the wait's record loop: how many records one key
// takes, and so what it leaves for the next reader.
INPUT_RECORD key_record(bool key_down, wchar_t character, WORD virtual_key) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = key_down ? TRUE : FALSE;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wRepeatCount = 1;
  return record;
}

INPUT_RECORD focus_record() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  return record;
}

constexpr std::size_t MAX_RECORDS = 8;

struct record_queue {
  INPUT_RECORD records[MAX_RECORDS];
  std::size_t count;
  std::size_t taken;
};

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
constexpr wchar_t GRINNING_HIGH = 0xD83D;  // U+1F600 in UTF-16
constexpr wchar_t GRINNING_LOW = 0xDE00;

TEST(ConsoleKeyWait, OneKeyTakesItsRecordsAndLeavesTheNextKeyQueued) {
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
      {"only releases and modifiers: the read fails",
       {{key_record(false, L'a', 'A'), key_record(true, 0, VK_CONTROL)}, 2, 0},
       2},
      {"half a character, then the read fails",
       {{key_record(true, GRINNING_HIGH, VK_NONE)}, 1, 0},
       1},
  };
  for (const record_case& one : cases) {
    record_queue queue = one.queue;
    consume_one_console_key(take_record, &queue);
    EXPECT_EQ(queue.taken, one.taken_by_one_key) << one.name;
  }
}

}  // namespace
