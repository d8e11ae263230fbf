// Windows console details that the tests check directly.
#pragma once

// Whether one console key event ends the key wait: a key press that yields a
// character, or a function, cursor or editing key. Releases, and modifier or
// lock keys pressed alone, do not.
bool console_key_ends_wait(bool key_down, wchar_t character, unsigned short virtual_key);
