#include <windows.h>

#include <gtest/gtest.h>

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

}  // namespace
