// Runs on one terminal take it in turn: an advisory lock on the terminal
// device is held from before the key wait saves the terminal's mode until
// after it restores it, so that every run saves the mode the terminal has
// between runs.
#pragma once

namespace sumbench {

// Opens the device to lock for the terminal open at terminal_fd, where it can
// be found; without it, a run goes alone.
void open_turn(int terminal_fd);
void close_turn();

enum class turn { held, alone, interrupted };

// Blocks until no other run holds the terminal.
turn wait_for_turn();

// Async-signal-safe.
void give_up_turn();

}  // namespace sumbench
