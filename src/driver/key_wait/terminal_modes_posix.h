// The terminal's modes for the key wait.
//
// Taking the terminal happens only in the foreground: a run started in the
// background stops (SIGTTOU, as any terminal program does) before it looks at
// the mode, which at that moment belongs to the shell's line editor. Where
// SIGTTOU cannot stop it (ignored or blocked by whoever started it), it
// sleeps and looks again a few times a second. Runs on one terminal take it
// in turn: an advisory lock on the terminal device is held from before the
// save until after the restore, so that every run saves the mode the terminal
// has between runs. The restore never stops: SIGTTOU is blocked around it.
#pragma once

#include <csignal>

#include "driver/key_wait/terminal_foreground_posix.h"

namespace sumbench {

// The terminal the wait will take (an open /dev/tty), and the device to lock.
void begin_terminal_use(int fd);
void end_terminal_use();

// Whether this run's process group is the terminal's foreground group; gone
// when the terminal cannot say (hung up).
foreground_state terminal_foreground();

enum class take_result {
  taken,
  look_again,  // a signal came, or the foreground moved on meanwhile
  unavailable  // never to be had: an orphaned group, a hung-up terminal
};

// Waits for the foreground and for this run's turn, saves the terminal's mode
// and switches to single-key mode. Signals are delivered while it waits (so
// that it can be stopped or ended there), with `waiting_mask`.
take_result take_terminal(const sigset_t& waiting_mask);

// Gives the terminal back: the saved mode, then the turn. Async-signal-safe.
void give_back_terminal();

// Gives the terminal back where the mode may belong to another now (from the
// background, to whoever has the foreground; after the parent's end, to the
// shell that takes the terminal back): the saved mode goes back only if the
// terminal still has this run's single-key mode; then the turn.
void give_back_terminal_unless_changed();

// Where another program has set the terminal's mode while this run held it
// (a pager that shares the terminal and quit, restoring the mode it found),
// the mode is the user's now, not the one this run saved: the run lets go of
// the terminal and its turn, leaving that mode, and returns true. False
// while the terminal still has this run's single-key mode.
bool let_go_if_mode_changed();

// Puts the saved mode back, keeping the turn, for a handler whose process
// dies next. Async-signal-safe.
void restore_saved_mode_if_taken();

bool terminal_is_taken();

// Continued after a stop that did not go through the wait's own handler
// (SIGSTOP): in the foreground, the mode is saved anew if the user changed it
// meanwhile; in the background, the terminal is given back from there and
// taken again from the foreground.
void look_at_terminal_again();

}  // namespace sumbench
