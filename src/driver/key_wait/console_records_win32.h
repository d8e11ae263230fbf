// The key wait on a Windows console, in the pieces that the tests drive
// directly.
#pragma once

#include "platform/win32_headers.h"

namespace sumbench {

// Whether one console key event ends the key wait: a key press that yields a
// character (NUL included), Escape, or a function, cursor or editing key, and
// the release of Alt that completes an Alt code. Other releases, the digits
// of an Alt code, and modifier or lock keys pressed alone, do not.
// `control_keys` is the event's dwControlKeyState.
bool console_key_ends_wait(bool key_down, wchar_t character, unsigned short virtual_key,
                           unsigned long control_keys);

// Puts the next console input record into `record`; false when none can be
// had (the read failed).
using console_record_source = bool (*)(void* context, INPUT_RECORD& record);

// Takes records from `next` until one ends the wait. A character outside the
// Basic Multilingual Plane comes as two key presses, one per UTF-16 unit: the
// records up to the press of its low surrogate are taken too, so that no half
// of it is left for the next reader. Returns at once when `next` fails.
void consume_one_console_key(console_record_source next, void* context);

}  // namespace sumbench
