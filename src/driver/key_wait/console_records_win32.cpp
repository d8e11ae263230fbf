// The console's key records: which end the key wait, and how many records one
// key takes. See console_records_win32.h.
#include "driver/key_wait/console_records_win32.h"

namespace sumbench {

namespace {

constexpr wchar_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr wchar_t HIGH_SURROGATE_LAST = 0xDBFF;
constexpr DWORD CTRL_KEYS = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
constexpr DWORD ALT_KEYS = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;

bool is_high_surrogate(wchar_t unit) {
  return unit >= HIGH_SURROGATE_FIRST && unit <= HIGH_SURROGATE_LAST;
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

}  // namespace sumbench
