// The terminal's modes for the key wait: taking the terminal (in the
// foreground only, in turn with other runs on the same terminal, saving its
// mode, switching to single-key mode) and giving it back. See
// terminal_modes_posix.h.
#include "driver/key_wait/terminal_modes_posix.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "driver/key_wait/terminal_foreground_posix.h"
#include "driver/key_wait/terminal_turn_posix.h"

namespace sumbench {

namespace {

// The flags of single-key mode that a terminal normally has on.
constexpr tcflag_t SINGLE_KEY_LOCAL_FLAGS = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t SINGLE_KEY_INPUT_FLAGS = IXON;
// The run's own mark on its single-key mode, so that a mode it left behind
// (killed, it restores nothing) is told apart from a raw mode that a live
// parent set: the second end-of-line character, which only line editing
// reads (off in single-key mode), set to a byte that UTF-8 input never holds.
constexpr int RUN_MARK_CHARACTER = VEOL2;
constexpr cc_t RUN_MARK = 0xFE;

// Shared with the signal handlers. The two modes are written only while every
// signal is blocked; `terminal_taken` says whether they are in force.
termios saved_terminal_mode{};
termios single_key_terminal_mode{};
bool mode_saved = false;
volatile std::sig_atomic_t wait_terminal_fd = -1;
// 1 while this run holds the terminal: the turn is this run's, the previous
// mode is saved and single-key mode is set.
volatile std::sig_atomic_t terminal_taken = 0;

// Sets the signal mask for one scope and puts the previous one back at its
// end, on every way out.
class signal_mask_scope {
 public:
  explicit signal_mask_scope(const sigset_t& mask) {
    sigprocmask(SIG_SETMASK, &mask, &previous_);
  }
  signal_mask_scope(const signal_mask_scope&) = delete;
  signal_mask_scope& operator=(const signal_mask_scope&) = delete;
  ~signal_mask_scope() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_{};
};

sigset_t all_signals() {
  sigset_t all;
  sigfillset(&all);
  return all;
}

// ---------------------------------------------------------------------------
// Terminal modes

// No line editing, no echo, no signal keys, no flow control: every key,
// Ctrl+C included, reaches the reader as it is typed.
termios single_key_mode(const termios& mode) {
  termios raw = mode;
  raw.c_lflag &= ~SINGLE_KEY_LOCAL_FLAGS;
  raw.c_iflag &= ~SINGLE_KEY_INPUT_FLAGS;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[RUN_MARK_CHARACTER] = RUN_MARK;
  return raw;
}

// What a run killed in its wait (SIGKILL) leaves behind, told by its mark
// alone: a shell that takes the terminal back may turn line editing and echo
// on again (zsh does) and leave the rest, the mark included. A raw mode of a
// live parent (cfmakeraw, a full-screen program) never has the mark.
bool is_left_by_a_run(const termios& mode) {
  return mode.c_cc[RUN_MARK_CHARACTER] == RUN_MARK;
}

// A run's single-key mode with line editing, echo, signal keys and flow
// control on again and its mark gone: the mode to leave behind when the mode
// found was a dead run's.
termios usual_mode(const termios& single_key) {
  termios usual = single_key;
  usual.c_lflag |= SINGLE_KEY_LOCAL_FLAGS;
  usual.c_iflag |= SINGLE_KEY_INPUT_FLAGS;
  usual.c_cc[RUN_MARK_CHARACTER] = _POSIX_VDISABLE;
  return usual;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         a.c_cc[RUN_MARK_CHARACTER] == b.c_cc[RUN_MARK_CHARACTER];
}

bool still_in_own_mode(int fd) {
  termios current{};
  return mode_saved && tcgetattr(fd, &current) == 0 && same_mode(current, single_key_terminal_mode);
}

// Saves the mode found, unless it is this run's own single-key mode still
// (after a stop that nobody repaired: SIGSTOP cannot be caught). A mode that
// another run set and could not restore (killed) is not saved: the usual
// mode is, in its place, so that the last run does not make it permanent.
// Any other mode, raw ones included, is saved as it was found. Called with
// every signal blocked.
void save_mode_unless_own(const termios& found) {
  if (mode_saved && same_mode(found, single_key_terminal_mode)) {
    return;
  }
  saved_terminal_mode = is_left_by_a_run(found) ? usual_mode(found) : found;
  single_key_terminal_mode = single_key_mode(saved_terminal_mode);
  mode_saved = true;
}

// TCSANOW, not TCSAFLUSH: input typed before the wait must not be lost.
bool set_terminal_mode(int fd, const termios& mode) {
  int result = 0;
  do {
    result = tcsetattr(fd, TCSANOW, &mode);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Puts the saved mode back, also from a background process group: with
// SIGTTOU blocked the change is made instead of stopping the process.
// Async-signal-safe.
void restore_saved_mode(int fd) {
  sigset_t terminal_output_stop;
  sigemptyset(&terminal_output_stop);
  sigaddset(&terminal_output_stop, SIGTTOU);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &terminal_output_stop, &previous);
  set_terminal_mode(fd, saved_terminal_mode);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

foreground_state terminal_foreground() {
  return foreground_of(wait_terminal_fd);
}

take_result take_terminal(const sigset_t& waiting_mask) {
  const int fd = wait_terminal_fd;
  {
    const signal_mask_scope waiting(waiting_mask);
    switch (wait_until_foreground(fd)) {
      case foreground_wait::reached:
        break;
      case foreground_wait::interrupted:
        return take_result::look_again;
      case foreground_wait::never:
        return take_result::unavailable;
    }
    if (wait_for_turn() == turn::interrupted) {
      return take_result::look_again;
    }
  }
  const signal_mask_scope quiet(all_signals());
  if (foreground_of(fd) != foreground_state::foreground) {  // sent back meanwhile
    give_up_turn();
    return take_result::look_again;
  }
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    give_up_turn();
    return take_result::unavailable;
  }
  save_mode_unless_own(found);
  if (!set_terminal_mode(fd, single_key_terminal_mode)) {
    give_up_turn();
    return take_result::unavailable;
  }
  terminal_taken = 1;
  return take_result::taken;
}

// "Not taken" comes before the turn is given up: a signal that ends the
// process in between must not restore this run's mode over another run's.
void give_back_terminal() {
  if (terminal_taken != 0) {
    restore_saved_mode(wait_terminal_fd);
    terminal_taken = 0;
    give_up_turn();
  }
}

void give_back_terminal_unless_changed() {
  const signal_mask_scope quiet(all_signals());
  if (terminal_taken != 0) {
    if (still_in_own_mode(wait_terminal_fd)) {
      restore_saved_mode(wait_terminal_fd);
    }
    terminal_taken = 0;
    give_up_turn();
  }
}

bool let_go_if_mode_changed() {
  const signal_mask_scope quiet(all_signals());
  termios current{};
  if (terminal_taken == 0 || tcgetattr(wait_terminal_fd, &current) != 0 ||
      same_mode(current, single_key_terminal_mode)) {
    return false;
  }
  terminal_taken = 0;
  give_up_turn();
  return true;
}

void restore_saved_mode_if_taken() {
  if (terminal_taken != 0) {
    restore_saved_mode(wait_terminal_fd);
  }
}

bool terminal_is_taken() {
  return terminal_taken != 0;
}

void look_at_terminal_again() {
  const int fd = wait_terminal_fd;
  if (terminal_taken == 0) {
    return;
  }
  if (foreground_of(fd) != foreground_state::foreground) {
    give_back_terminal_unless_changed();
    return;
  }
  const signal_mask_scope quiet(all_signals());
  termios found{};
  if (tcgetattr(fd, &found) == 0 && !same_mode(found, single_key_terminal_mode)) {
    save_mode_unless_own(found);
    set_terminal_mode(fd, single_key_terminal_mode);
  }
}

void begin_terminal_use(int fd) {
  wait_terminal_fd = fd;
  open_turn(fd);
}

void end_terminal_use() {
  wait_terminal_fd = -1;
  close_turn();
}

}  // namespace sumbench
