#include "driver/key_wait/terminal_foreground_posix.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sumbench {

namespace {

constexpr std::size_t PATH_CAPACITY = 64;
// How often a background run that nothing can stop looks for the foreground.
constexpr long BACKGROUND_LOOK_INTERVAL_NS = 200L * 1000 * 1000;
// Process groups are short chains of parents; a longer walk is a loop.
constexpr int MAX_ANCESTORS = 64;
constexpr std::size_t STAT_CAPACITY = 512;
// /proc/PID/status is about 1.5 kB; SigIgn comes within its first 800 bytes.
constexpr std::size_t STATUS_CAPACITY = 4096;

// The parent of `pid`: this process's own from getppid, another's from
// /proc on Linux; -1 where it cannot be known.
pid_t parent_of(pid_t pid) {
  if (pid == getpid()) {
    return getppid();
  }
#if defined(__linux__)
  char path[PATH_CAPACITY] = {};
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char stat[STAT_CAPACITY] = {};
  const ssize_t length = read(fd, stat, sizeof stat - 1);
  close(fd);
  // pid (name) state parent ...; the name may hold anything, ')' included.
  const char* after_name = length > 0 ? std::strrchr(stat, ')') : nullptr;
  if (after_name == nullptr || after_name[1] != ' ' || after_name[2] == '\0' ||
      after_name[3] != ' ') {
    return -1;
  }
  char* end = nullptr;
  const long parent = std::strtol(after_name + 4, &end, 10);
  return end != after_name + 4 && *end == ' ' ? static_cast<pid_t>(parent) : -1;
#else
  return -1;
#endif
}

// The process that started this run's group: the first of this run's
// ancestors outside the group (the other members of a job are its siblings,
// with the same parent), where it is in the same session; -1 where there is
// none, and the group is orphaned: no shell can ever bring it back.
pid_t group_starter() {
  const pid_t own_group = getpgrp();
  const pid_t own_session = getsid(0);
  pid_t process = getpid();
  for (int step = 0; step < MAX_ANCESTORS; ++step) {
    const pid_t parent = parent_of(process);
    const pid_t group = parent > 0 ? getpgid(parent) : -1;
    if (group < 0) {
      return -1;
    }
    if (group != own_group) {
      return getsid(parent) == own_session ? parent : -1;
    }
    process = parent;
  }
  return -1;
}

// Whether `process` ignores SIGTTOU, as every shell with job control does
// (bash, dash, zsh, ksh and fish alike), so that it may take the terminal
// back from its jobs. A command that made a group of its own and ignores
// nothing (`timeout` under a script's `sh -c`) leaves no shell that could
// bring it to the foreground. Where it cannot be known, it is taken to be a
// shell.
bool ignores_terminal_output_stops(pid_t process) {
#if defined(__linux__)
  char path[PATH_CAPACITY] = {};
  std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(process));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return true;
  }
  char status[STATUS_CAPACITY] = {};
  const ssize_t length = read(fd, status, sizeof status - 1);
  close(fd);
  const char* ignored = length > 0 ? std::strstr(status, "\nSigIgn:") : nullptr;
  if (ignored == nullptr) {
    return true;
  }
  // A hexadecimal mask, bit N - 1 for signal N.
  char* end = nullptr;
  const unsigned long long mask = std::strtoull(ignored + std::strlen("\nSigIgn:"), &end, 16);
  return end == ignored || (mask >> (SIGTTOU - 1) & 1U) != 0;
#else
  static_cast<void>(process);
  return true;
#endif
}

}  // namespace

foreground_state foreground_of(int fd) {
  const pid_t group = tcgetpgrp(fd);
  if (group < 0) {
    return foreground_state::gone;
  }
  return group == getpgrp() ? foreground_state::foreground : foreground_state::background;
}

// Returns once the process is in the terminal's foreground group. From the
// background, tcdrain (which changes nothing) stops the process with SIGTTOU
// until a shell brings it to the foreground; an orphaned group is refused
// (EIO), since no shell will ever bring it back, and so is a group that no
// shell started (it would stop for good). Where nothing can stop the
// process (SIGTTOU ignored or blocked by whoever started it), it sleeps and
// looks again, until it is in the foreground or its group is orphaned.
// Signals are delivered meanwhile: the caller's mask is in force.
foreground_wait wait_until_foreground(int fd) {
  for (;;) {
    switch (foreground_of(fd)) {
      case foreground_state::foreground:
        return foreground_wait::reached;
      case foreground_state::gone:
        return foreground_wait::never;
      case foreground_state::background:
        break;
    }
    const pid_t starter = group_starter();
    if (starter < 0 || !ignores_terminal_output_stops(starter)) {
      return foreground_wait::never;
    }
    if (tcdrain(fd) != 0) {
      return errno == EINTR ? foreground_wait::interrupted : foreground_wait::never;
    }
    if (foreground_of(fd) == foreground_state::foreground) {
      return foreground_wait::reached;  // stopped, and continued in the foreground
    }
    if (group_starter() < 0) {
      return foreground_wait::never;
    }
    const timespec interval{0, BACKGROUND_LOOK_INTERVAL_NS};
    if (nanosleep(&interval, nullptr) != 0) {
      return foreground_wait::interrupted;
    }
  }
}

}  // namespace sumbench
