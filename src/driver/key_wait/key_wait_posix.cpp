// The key wait on a POSIX terminal: take the controlling terminal, switch it
// to single-key mode, read one key whole, give the terminal back.
//
// The saved mode is put back on every way out: a normal return, every signal
// that would end the process, and a stop (see signal_guard_posix.h). After
// any stop and continue the wait takes the terminal anew, saving the mode the
// user may have changed meanwhile (see terminal_modes_posix.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "driver/key_wait/key_decoder.h"
#include "driver/key_wait/key_wait.h"
#include "driver/key_wait/parent_watch_posix.h"
#include "driver/key_wait/script_background_posix.h"
#include "driver/key_wait/signal_guard_posix.h"
#include "driver/key_wait/terminal_modes_posix.h"

namespace sumbench {

namespace {

// Non-blocking: another reader of the terminal (a pager in the same
// pipeline) may take a byte between the look that saw it and the read, and
// the read must not then wait, perhaps in a line mode that reader left, for
// a whole line.
int open_controlling_terminal() {
  int fd = -1;
  do {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// While it holds the terminal, the wait looks this often whether its group
// is still in the foreground: a shell that takes the foreground back when a
// script behind the run ends sends the run no signal.
constexpr long FOREGROUND_LOOK_INTERVAL_NS = 200L * 1000 * 1000;

enum class input_wait { ready, timed_out, interrupted, failed };

// Waits for the first byte of a key with `waiting_mask` in force only while it
// waits, so that a stop or continue cannot slip in between a look at the
// terminal and the wait.
input_wait wait_for_input(int fd, const sigset_t& waiting_mask) {
  if (fd >= FD_SETSIZE) {
    return input_wait::failed;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  const timespec look_interval{0, FOREGROUND_LOOK_INTERVAL_NS};
  const int ready = pselect(fd + 1, &readable, nullptr, nullptr, &look_interval, &waiting_mask);
  if (ready > 0) {
    return input_wait::ready;
  }
  if (ready == 0) {
    return input_wait::timed_out;
  }
  return errno == EINTR ? input_wait::interrupted : input_wait::failed;
}

// The terminal as the key decoder's byte source.
struct terminal_reader {
  int fd;
  // Set when the terminal gave end of input or an error (hung up, or read
  // from the background), not merely no byte in time.
  bool failed;
};

int read_terminal_byte(void* context, int timeout_ms) {
  auto& reader = *static_cast<terminal_reader*>(context);
  pollfd ready{reader.fd, POLLIN, 0};
  int polled = 0;
  do {
    polled = poll(&ready, 1, timeout_ms);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) {
    return NO_BYTE;
  }
  unsigned char byte = 0;
  ssize_t got = 0;
  do {
    got = read(reader.fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) {
    return byte;
  }
  // A terminal in single-key mode never reads 0 bytes but when hung up.
  reader.failed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  return NO_BYTE;
}

enum class wait_step { go_on, done };

// What a failed read or a quiet interval says: in the foreground the terminal
// is gone (end of input, EIO), or another program has set its mode (the wait
// is over, and that mode stays); in the background the foreground moved on
// without a signal, and the terminal goes back to whoever holds it now.
wait_step after_lost_contact(bool read_failed) {
  switch (terminal_foreground()) {
    case foreground_state::foreground:
      return read_failed || let_go_if_mode_changed() ? wait_step::done : wait_step::go_on;
    case foreground_state::background:
      give_back_terminal_unless_changed();
      return wait_step::go_on;
    case foreground_state::gone:
      break;
  }
  return wait_step::done;
}

// The parent's end hands the terminal to the shell behind it: the terminal
// goes back at once, and nobody is left to press the key for.
bool gave_back_for_a_parent_gone() {
  if (!parent_has_gone()) {
    return false;
  }
  give_back_terminal_unless_changed();
  return true;
}

// Takes the terminal, then waits for a key; a stop or continue on the way
// sends it back to take the terminal anew. Stop and continue signals are
// blocked here except while waiting. Every pass blocks: in the wait for the
// foreground or the turn, or in the wait for input, which looks at the
// foreground a few times a second.
void wait_for_one_key(int fd, const sigset_t& waiting_mask) {
  for (;;) {
    if (!terminal_is_taken()) {
      switch (take_terminal(waiting_mask)) {
        case take_result::taken:
          break;
        case take_result::look_again:
          continue;
        case take_result::unavailable:
          return;
      }
    }
    continued_since_last_look();
    terminal_reader reader{fd, false};
    wait_step step = wait_step::go_on;
    const input_wait input = wait_for_input(fd, waiting_mask);
    if (gave_back_for_a_parent_gone()) {
      return;
    }
    switch (input) {
      case input_wait::ready:
        // Input that came in another program's mode is that program's.
        if (let_go_if_mode_changed() || consume_one_key(read_terminal_byte, &reader)) {
          return;
        }
        step = reader.failed ? after_lost_contact(true) : wait_step::go_on;
        break;
      case input_wait::timed_out:
        step = after_lost_contact(false);
        break;
      case input_wait::interrupted:
        if (continued_since_last_look()) {
          look_at_terminal_again();
        }
        break;
      case input_wait::failed:
        return;
    }
    if (step == wait_step::done) {
      return;
    }
  }
}

}  // namespace

void read_one_key_from_terminal() {
  if (started_in_a_scripts_background()) {
    return;  // the terminal is the script's and its shell's, not this run's
  }
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return;  // no controlling terminal: nothing to wait for
  }
  begin_terminal_use(fd);
  watch_parent();
  sigset_t job_control;
  sigemptyset(&job_control);
  sigaddset(&job_control, SIGTSTP);
  sigaddset(&job_control, SIGCONT);
  sigset_t waiting_mask;
  sigprocmask(SIG_BLOCK, &job_control, &waiting_mask);
  install_wait_handlers();

  wait_for_one_key(fd, waiting_mask);

  // No signal between the restore and the removal of the handlers: a
  // continue there would take the terminal again for good. A signal that
  // comes meanwhile acts once the old handlers are back.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigprocmask(SIG_BLOCK, &all_signals, nullptr);
  give_back_terminal();
  stop_watching_parent();
  restore_previous_handlers();
  end_terminal_use();
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  close(fd);
}

}  // namespace sumbench
