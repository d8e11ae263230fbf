// The key wait on a POSIX terminal: take the controlling terminal, save its
// mode, switch it to single-key mode, read one key whole, restore the mode.
//
// Taking the terminal happens only in the foreground: a run started in the
// background stops (SIGTTOU, as any terminal program does) before it looks at
// the mode, which at that moment belongs to the shell's line editor. Runs on
// one terminal take it in turn: an advisory lock on the terminal device is
// held from before the save until after the restore, so that every run saves
// the mode the terminal has between runs.
//
// The saved mode is put back on every way out: a normal return, every signal
// that would end the process (the handler restores, then the process dies of
// the signal as it would have), and a stop (SIGTSTP restores and gives up the
// terminal before the process stops). After any stop and continue the wait
// takes the terminal anew, saving the mode the user may have changed
// meanwhile. The restore itself never stops: SIGTTOU is blocked around it.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr int NO_BYTE = -1;
// The bytes of one key arrive together; a gap this long means the key is whole.
constexpr int KEY_SEQUENCE_GAP_MS = 100;
constexpr int ESCAPE = 0x1b;
constexpr int STANDARD_STREAMS = 3;
// Linux numbers pseudo-terminal slaves under this major, as /dev/pts/<minor>.
constexpr unsigned PTY_SLAVE_MAJOR = 136;
constexpr std::size_t PATH_CAPACITY = 64;

// Shared with the signal handlers. The two modes are written only while every
// signal is blocked; `terminal_taken` says whether they are in force.
termios saved_terminal_mode{};
termios single_key_terminal_mode{};
volatile std::sig_atomic_t wait_terminal_fd = -1;
volatile std::sig_atomic_t terminal_lock_fd = -1;
// 1 while this run holds the terminal: the lock is held, the previous mode is
// saved and single-key mode is set.
volatile std::sig_atomic_t terminal_taken = 0;
// Set by SIGCONT: the wait must look at the terminal again.
volatile std::sig_atomic_t continued = 0;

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

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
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

bool in_foreground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

// Returns once the process is in the terminal's foreground group. From the
// background, tcdrain (which changes nothing) stops the process with SIGTTOU
// until a shell brings it to the foreground. False when the terminal cannot be
// had: an orphaned group is refused (EIO), since no shell will ever bring it
// back. Where SIGTTOU is ignored or blocked by whoever started the process,
// nothing can stop it, and it goes on where it is.
bool wait_until_foreground(int fd) {
  while (!in_foreground(fd)) {
    if (tcdrain(fd) != 0) {
      if (errno == EINTR) {
        continue;  // continued: look again
      }
      return false;
    }
    if (!in_foreground(fd)) {
      return true;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Taking turns with other runs on the same terminal

// The lock is on the terminal device itself (/dev/tty is one node for every
// terminal, so it cannot carry it). The device is found through a standard
// stream that is the controlling terminal or, on Linux, by its number.
int open_terminal_device(int terminal_fd) {
  char path[PATH_CAPACITY] = {};
  for (int stream = 0; stream < STANDARD_STREAMS && path[0] == '\0'; ++stream) {
    if (isatty(stream) != 0 && tcgetsid(stream) == getsid(0) &&
        ttyname_r(stream, path, sizeof path) != 0) {
      path[0] = '\0';
    }
  }
#if defined(TIOCGDEV)
  unsigned int device = 0;
  if (path[0] == '\0' && ioctl(terminal_fd, TIOCGDEV, &device) == 0 &&
      major(device) == PTY_SLAVE_MAJOR) {
    std::snprintf(path, sizeof path, "/dev/pts/%u", minor(device));
  }
#else
  static_cast<void>(terminal_fd);
#endif
  if (path[0] == '\0') {
    return -1;
  }
  int fd = -1;
  do {
    fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && tcgetsid(fd) != getsid(0)) {
    close(fd);  // not our terminal after all
    fd = -1;
  }
  return fd;
}

bool change_terminal_lock(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, command, &lock) == 0;
}

// Blocks until no other run holds the terminal. False when interrupted by a
// signal (look at the terminal again) or when the lock cannot be had at all.
bool lock_terminal(int fd) {
  return fd < 0 || change_terminal_lock(fd, F_WRLCK, F_SETLKW);
}

// Async-signal-safe.
void unlock_terminal(int fd) {
  if (fd >= 0) {
    change_terminal_lock(fd, F_UNLCK, F_SETLK);
  }
}

// ---------------------------------------------------------------------------
// Taking and giving back the terminal

void block_all_signals(sigset_t& previous) {
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigprocmask(SIG_BLOCK, &all_signals, &previous);
}

// Gives the terminal back: the saved mode, then the lock. Async-signal-safe.
void give_back_terminal() {
  if (terminal_taken != 0) {
    restore_saved_mode(wait_terminal_fd);
    unlock_terminal(terminal_lock_fd);
    terminal_taken = 0;
  }
}

// Waits for the foreground and for this run's turn, saves the terminal's mode
// and switches to single-key mode. Signals are delivered while it waits (so
// that it can be stopped or ended there), with `waiting_mask`.
bool take_terminal(int fd, const sigset_t& waiting_mask) {
  for (;;) {
    sigset_t held_mask;
    sigprocmask(SIG_SETMASK, &waiting_mask, &held_mask);
    const bool foreground = wait_until_foreground(fd);
    bool locked = foreground;
    if (foreground && !lock_terminal(terminal_lock_fd)) {
      locked = errno != EINTR;  // without a lock, alone; interrupted, look again
      if (locked) {
        close(terminal_lock_fd);
        terminal_lock_fd = -1;
      }
    }
    sigset_t ignored;
    block_all_signals(ignored);
    if (!foreground) {
      sigprocmask(SIG_SETMASK, &held_mask, nullptr);
      return false;
    }
    if (!locked) {
      sigprocmask(SIG_SETMASK, &held_mask, nullptr);
      continue;
    }
    if (!in_foreground(fd)) {  // sent back meanwhile
      unlock_terminal(terminal_lock_fd);
      sigprocmask(SIG_SETMASK, &held_mask, nullptr);
      continue;
    }
    termios current{};
    bool taken = tcgetattr(fd, &current) == 0;
    if (taken) {
      // After a stop that nobody repaired (SIGSTOP cannot be caught), the
      // terminal is still in this run's own mode: the saved one stays.
      if (!same_mode(current, single_key_terminal_mode)) {
        saved_terminal_mode = current;
        single_key_terminal_mode = single_key_mode(current);
      }
      taken = set_terminal_mode(fd, single_key_terminal_mode);
    }
    if (taken) {
      terminal_taken = 1;
    } else {
      unlock_terminal(terminal_lock_fd);
    }
    sigprocmask(SIG_SETMASK, &held_mask, nullptr);
    return taken;
  }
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
  if (terminal_taken != 0) {
    restore_saved_mode(wait_terminal_fd);
  }
  // Installed with SA_RESETHAND | SA_NODEFER: the default action is back and
  // acts at once.
  raise(signal_number);
}

// Gives the terminal back, then stops as SIGTSTP would have. When the kernel
// discards the stop (an orphaned group, as when the program leads its own
// session), the handler returns at once; either way the wait then takes the
// terminal anew.
extern "C" void give_back_terminal_and_stop(int signal_number) {
  const int saved_errno = errno;
  give_back_terminal();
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

extern "C" void note_continued(int /*signal_number*/) {
  continued = 1;
}

// Static storage: no signal number is above NSIG - 1.
struct sigaction previous_actions[NSIG];
bool handler_installed[NSIG];

// No SA_RESTART: a signal must end the wait for input, so that the wait looks
// at the terminal again.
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
  install_handler(SIGTSTP, give_back_terminal_and_stop, 0);
  install_handler(SIGCONT, note_continued, 0);
}

void restore_previous_handlers() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handler_installed[signal_number]) {
      sigaction(signal_number, &previous_actions[signal_number], nullptr);
      handler_installed[signal_number] = false;
    }
  }
}

// Continued after a stop that did not go through the handler (SIGSTOP): in
// the foreground, the mode is saved anew if the user changed it meanwhile; in
// the background, the turn is given up without touching the mode, which is
// the shell's now, and taken again from the foreground.
void look_at_terminal_again(int fd) {
  sigset_t previous;
  block_all_signals(previous);
  if (terminal_taken != 0 && in_foreground(fd)) {
    termios current{};
    if (tcgetattr(fd, &current) == 0 && !same_mode(current, single_key_terminal_mode)) {
      saved_terminal_mode = current;
      single_key_terminal_mode = single_key_mode(current);
      set_terminal_mode(fd, single_key_terminal_mode);
    }
  } else if (terminal_taken != 0) {
    unlock_terminal(terminal_lock_fd);
    terminal_taken = 0;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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

enum class input_wait { ready, interrupted, failed };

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
  if (pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waiting_mask) > 0) {
    return input_wait::ready;
  }
  return errno == EINTR ? input_wait::interrupted : input_wait::failed;
}

// One byte from the terminal, or NO_BYTE when none comes within timeout_ms or
// the read fails or meets end of file.
int read_terminal_byte(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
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

// Reads the key whose first byte is waiting. False when it was not there.
bool read_one_key(int fd) {
  const int first_byte = read_terminal_byte(fd, 0);
  if (first_byte == ESCAPE) {
    consume_escape_sequence(fd);
  } else if (first_byte != NO_BYTE) {
    consume_utf8_continuation(fd, first_byte);
  }
  return first_byte != NO_BYTE;
}

// Takes the terminal, then waits for a key; a stop or continue on the way
// sends it back to take the terminal anew. Stop and continue signals are
// blocked here except while waiting.
void wait_for_one_key(int fd, const sigset_t& waiting_mask) {
  for (;;) {
    if (terminal_taken == 0 && !take_terminal(fd, waiting_mask)) {
      return;
    }
    continued = 0;
    switch (wait_for_input(fd, waiting_mask)) {
      case input_wait::ready:
        if (read_one_key(fd)) {
          return;
        }
        break;  // the byte went elsewhere: wait on
      case input_wait::interrupted:
        if (continued != 0) {
          look_at_terminal_again(fd);
        }
        break;
      case input_wait::failed:
        return;
    }
  }
}

}  // namespace

void read_one_key_from_terminal() {
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return;  // no controlling terminal: nothing to wait for
  }
  wait_terminal_fd = fd;
  terminal_lock_fd = open_terminal_device(fd);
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
  sigset_t ignored;
  block_all_signals(ignored);
  give_back_terminal();
  restore_previous_handlers();
  wait_terminal_fd = -1;
  if (terminal_lock_fd >= 0) {
    close(terminal_lock_fd);
    terminal_lock_fd = -1;
  }
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  close(fd);
}
