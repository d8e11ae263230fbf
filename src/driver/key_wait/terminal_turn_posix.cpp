#include "driver/key_wait/terminal_turn_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace sumbench {

namespace {

constexpr int STANDARD_STREAMS = 3;
// Linux numbers pseudo-terminal slaves under this major, as /dev/pts/<minor>.
constexpr unsigned PTY_SLAVE_MAJOR = 136;
constexpr std::size_t PATH_CAPACITY = 64;

// Shared with the signal handlers, which give up the turn.
volatile std::sig_atomic_t terminal_lock_fd = -1;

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

}  // namespace

void open_turn(int terminal_fd) {
  terminal_lock_fd = open_terminal_device(terminal_fd);
}

void close_turn() {
  if (terminal_lock_fd >= 0) {
    close(terminal_lock_fd);
    terminal_lock_fd = -1;
  }
}

// Blocks until no other run holds the terminal. Without a device to lock, or
// where the lock cannot be had at all, the run goes alone.
turn wait_for_turn() {
  if (terminal_lock_fd < 0) {
    return turn::alone;
  }
  if (change_terminal_lock(terminal_lock_fd, F_WRLCK, F_SETLKW)) {
    return turn::held;
  }
  if (errno == EINTR) {
    return turn::interrupted;
  }
  close(terminal_lock_fd);
  terminal_lock_fd = -1;
  return turn::alone;
}

// Async-signal-safe.
void give_up_turn() {
  if (terminal_lock_fd >= 0) {
    change_terminal_lock(terminal_lock_fd, F_UNLCK, F_SETLK);
  }
}

}  // namespace sumbench
