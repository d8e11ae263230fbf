// The key wait on a POSIX terminal: open the controlling terminal, save its
// mode, switch it to single-key mode, read one key whole, restore the mode.
//
// The saved mode is put back on every way out: a normal return, every signal
// that would end the process (the handler restores, then the process dies of
// the signal as it would have), and a stop (SIGTSTP restores before the
// process stops; SIGCONT switches back if the wait is still going on). The
// restore itself never stops: SIGTTOU is blocked around it, so that a process
// in a background group still gets the terminal back and dies when told to.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "platform/target.h"

namespace {

constexpr int NO_BYTE = -1;
constexpr int WAIT_FOREVER = -1;
// The bytes of one key arrive together; a gap this long means the key is whole.
constexpr int KEY_SEQUENCE_GAP_MS = 100;
constexpr int ESCAPE = 0x1b;

// Shared with the signal handlers; set before they are installed.
termios saved_terminal_mode{};
termios single_key_terminal_mode{};
volatile std::sig_atomic_t wait_terminal_fd = -1;

// ---------------------------------------------------------------------------
// Terminal modes

// No line editing, no echo, no signal keys, no flow control: every key,
// Ctrl+C included, reaches the reader as it is typed.
termios single_key_mode(const termios& mode) {
  termios raw = mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// TCSANOW, not TCSAFLUSH: input typed before the wait must not be lost. From a
// background process group this may stop the process (SIGTTOU), as any
// terminal program is stopped there; it goes on when continued.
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

// ---------------------------------------------------------------------------
// Signals during the wait

// Whether a signal's default action ends the process and a handler may catch
// it: everything but SIGKILL and SIGSTOP (never caught), the job-control
// signals (handled apart, or stops that restore nothing) and the signals that
// are ignored by default.
bool ends_process_by_default(int signal_number) {
  switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

extern "C" void restore_terminal_and_die(int signal_number) {
  const int fd = wait_terminal_fd;
  if (fd >= 0) {
    restore_saved_mode(fd);
  }
  // Installed with SA_RESETHAND | SA_NODEFER: the default action is back and
  // acts at once.
  raise(signal_number);
}

extern "C" void restore_terminal_and_stop(int signal_number) {
  const int saved_errno = errno;
  const int fd = wait_terminal_fd;
  if (fd >= 0) {
    restore_saved_mode(fd);
  }
  struct sigaction stop_now {};
  stop_now.sa_handler = SIG_DFL;
  sigemptyset(&stop_now.sa_mask);
  struct sigaction this_handler {};
  sigaction(signal_number, &stop_now, &this_handler);
  sigset_t stop_signal;
  sigemptyset(&stop_signal);
  sigaddset(&stop_signal, signal_number);
  sigset_t previous;
  sigprocmask(SIG_UNBLOCK, &stop_signal, &previous);
  raise(signal_number);  // stops here until continued
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(signal_number, &this_handler, nullptr);
  errno = saved_errno;
}

// Continued (after SIGTSTP, or SIGSTOP, which cannot be caught): back to
// single-key mode, when in the foreground. From the background the read
// stops the process again (SIGTTIN) until it is brought to the foreground,
// which continues it once more.
extern "C" void resume_single_key_mode(int /*signal_number*/) {
  const int saved_errno = errno;
  const int fd = wait_terminal_fd;
  if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) {
    set_terminal_mode(fd, single_key_terminal_mode);
  }
  errno = saved_errno;
}

// Static storage: no signal number is above NSIG - 1.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];

void install_handler(int signal_number, void (*handler)(int), int flags) {
  handler_installed[signal_number] = false;
  if (sigaction(signal_number, nullptr, &previous_actions[signal_number]) != 0 ||
      previous_actions[signal_number].sa_handler == SIG_IGN) {
    return;  // an ignored signal (nohup) stays ignored
  }
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  handler_installed[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
}

void install_wait_handlers() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (ends_process_by_default(signal_number)) {
      // Some numbers are reserved by the C library; sigaction refuses them.
      install_handler(signal_number, restore_terminal_and_die,
                      static_cast<int>(SA_RESETHAND | SA_NODEFER));
    }
  }
  install_handler(SIGTSTP, restore_terminal_and_stop, SA_RESTART);
  install_handler(SIGCONT, resume_single_key_mode, SA_RESTART);
}

void restore_previous_handlers() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handler_installed[signal_number]) {
      sigaction(signal_number, &previous_actions[signal_number], nullptr);
      handler_installed[signal_number] = false;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading one key

int open_controlling_terminal() {
  int fd = -1;
  do {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One byte from the terminal, or NO_BYTE when none comes within timeout_ms
// (WAIT_FOREVER blocks) or the read fails or meets end of file.
int read_terminal_byte(int fd, int timeout_ms) {
  if (timeout_ms != WAIT_FOREVER) {
    pollfd ready{fd, POLLIN, 0};
    int polled = 0;
    do {
      polled = poll(&ready, 1, timeout_ms);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) {
      return NO_BYTE;
    }
  }
  unsigned char byte = 0;
  ssize_t got = 0;
  do {
    got = read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? byte : NO_BYTE;
}

int utf8_continuation_count(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 3;
  }
  return 0;
}

void consume_utf8_continuation(int fd, int lead) {
  for (int i = utf8_continuation_count(lead); i > 0; --i) {
    const int byte = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
    if (byte < 0x80 || byte > 0xBF) {
      return;
    }
  }
}

// After ESC: a CSI sequence (ESC [ parameters final), an SS3 sequence
// (ESC O final), Alt with one character, or nothing at all for Escape alone.
// A second ESC first is Alt (meta) with the key that follows, as some
// terminals send Alt+Up: ESC ESC [ A. Reads byte by byte and stops at the
// key's last byte, so that a key typed after it stays queued.
void consume_escape_sequence(int fd) {
  int introducer = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
  if (introducer == ESCAPE) {
    introducer = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
  }
  if (introducer == '[') {
    int byte = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
    if (byte == '[') {  // the Linux console's F1 to F5: ESC [ [ letter
      read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
      return;
    }
    // Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes, then the final byte.
    while (byte >= 0x20 && byte <= 0x3F) {
      byte = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
    }
    return;
  }
  if (introducer == 'O') {
    read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
    return;
  }
  consume_utf8_continuation(fd, introducer);
}

void read_one_key(int fd) {
  const int first_byte = read_terminal_byte(fd, WAIT_FOREVER);
  if (first_byte == ESCAPE) {
    consume_escape_sequence(fd);
  } else if (first_byte != NO_BYTE) {
    consume_utf8_continuation(fd, first_byte);
  }
}

}  // namespace

void read_one_key_from_terminal() {
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return;  // no controlling terminal: nothing to wait for
  }
  if (tcgetattr(fd, &saved_terminal_mode) == 0) {
    single_key_terminal_mode = single_key_mode(saved_terminal_mode);
    wait_terminal_fd = fd;
    install_wait_handlers();
    if (set_terminal_mode(fd, single_key_terminal_mode)) {
      read_one_key(fd);
    }
    // No signal between the restore and the removal of the handlers: a
    // continue there would switch back to single-key mode for good. A signal
    // that comes meanwhile acts once the old handlers are back.
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &all_signals, &previous_mask);
    restore_saved_mode(fd);
    restore_previous_handlers();
    wait_terminal_fd = -1;
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  }
  close(fd);
}
