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
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sumbench {

namespace {

constexpr int STANDARD_STREAMS = 3;
// Linux numbers pseudo-terminal slaves under this major, as /dev/pts/<minor>.
constexpr unsigned PTY_SLAVE_MAJOR = 136;
constexpr std::size_t PATH_CAPACITY = 64;
// How often a background run that nothing can stop looks for the foreground.
constexpr long BACKGROUND_LOOK_INTERVAL_NS = 200L * 1000 * 1000;
// Process groups are short chains of parents; a longer walk is a loop.
constexpr int MAX_ANCESTORS = 64;
constexpr std::size_t STAT_CAPACITY = 512;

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
volatile std::sig_atomic_t terminal_lock_fd = -1;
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

// What single_key_mode makes of any mode, mark included: what a run killed
// in its wait (SIGKILL) leaves behind. A raw mode of a live parent
// (cfmakeraw, a full-screen program) has the flags but not the mark.
bool is_left_by_a_run(const termios& mode) {
  return (mode.c_lflag & SINGLE_KEY_LOCAL_FLAGS) == 0 &&
         (mode.c_iflag & SINGLE_KEY_INPUT_FLAGS) == 0 && mode.c_cc[VMIN] == 1 &&
         mode.c_cc[VTIME] == 0 && mode.c_cc[RUN_MARK_CHARACTER] == RUN_MARK;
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

// ---------------------------------------------------------------------------
// The foreground

foreground_state foreground_of(int fd) {
  const pid_t group = tcgetpgrp(fd);
  if (group < 0) {
    return foreground_state::gone;
  }
  return group == getpgrp() ? foreground_state::foreground : foreground_state::background;
}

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

// Whether no shell can ever bring this run's group back: no process of the
// group has a parent in another group of the same session. Walks this run's
// ancestors within the group (the other members of a job are its siblings,
// with the same parent). Used where SIGTTOU cannot stop the run, so that the
// kernel's own answer (EIO for an orphaned group) cannot be had.
bool group_is_orphaned() {
  const pid_t own_group = getpgrp();
  const pid_t own_session = getsid(0);
  pid_t process = getpid();
  for (int step = 0; step < MAX_ANCESTORS; ++step) {
    const pid_t parent = parent_of(process);
    const pid_t group = parent > 0 ? getpgid(parent) : -1;
    if (group < 0) {
      return true;
    }
    if (group != own_group) {
      return getsid(parent) != own_session;
    }
    process = parent;
  }
  return true;
}

enum class foreground_wait { reached, interrupted, never };

// Returns once the process is in the terminal's foreground group. From the
// background, tcdrain (which changes nothing) stops the process with SIGTTOU
// until a shell brings it to the foreground; an orphaned group is refused
// (EIO), since no shell will ever bring it back. Where nothing can stop the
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
    if (tcdrain(fd) != 0) {
      return errno == EINTR ? foreground_wait::interrupted : foreground_wait::never;
    }
    if (foreground_of(fd) == foreground_state::foreground) {
      return foreground_wait::reached;  // stopped, and continued in the foreground
    }
    if (group_is_orphaned()) {
      return foreground_wait::never;
    }
    const timespec interval{0, BACKGROUND_LOOK_INTERVAL_NS};
    if (nanosleep(&interval, nullptr) != 0) {
      return foreground_wait::interrupted;
    }
  }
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

enum class turn { held, alone, interrupted };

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

void give_back_terminal_from_background() {
  const signal_mask_scope quiet(all_signals());
  if (terminal_taken != 0) {
    if (still_in_own_mode(wait_terminal_fd)) {
      restore_saved_mode(wait_terminal_fd);
    }
    terminal_taken = 0;
    give_up_turn();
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
  if (terminal_taken == 0) {
    return;
  }
  if (foreground_of(fd) != foreground_state::foreground) {
    give_back_terminal_from_background();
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
  terminal_lock_fd = open_terminal_device(fd);
}

void end_terminal_use() {
  wait_terminal_fd = -1;
  if (terminal_lock_fd >= 0) {
    close(terminal_lock_fd);
    terminal_lock_fd = -1;
  }
}

}  // namespace sumbench
