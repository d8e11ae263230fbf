// The terminal's modes for the key wait: taking the terminal (in the
// foreground only, in turn with other runs on the same terminal, saving its
// mode, switching to single-key mode) and giving it back. See
// terminal_modes_posix.h.
#include "driver/key_wait/terminal_modes_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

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

void block_all_signals(sigset_t& previous) {
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigprocmask(SIG_BLOCK, &all_signals, &previous);
}

}  // namespace

// Waits for the foreground and for this run's turn, saves the terminal's mode
// and switches to single-key mode. Signals are delivered while it waits (so
// that it can be stopped or ended there), with `waiting_mask`.
bool take_terminal(const sigset_t& waiting_mask) {
  const int fd = wait_terminal_fd;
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

void give_back_terminal() {
  if (terminal_taken != 0) {
    restore_saved_mode(wait_terminal_fd);
    unlock_terminal(terminal_lock_fd);
    terminal_taken = 0;
  }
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

void begin_terminal_use(int fd) {
  wait_terminal_fd = fd;
  terminal_lock_fd = open_terminal_device(fd);
}

void end_terminal_use() {
  wait_terminal_fd = -1;
  if (terminal_lock_fd >= 0) {
    close(terminal_lock_fd);
    terminal_lock_fd = -1;
  }
}
