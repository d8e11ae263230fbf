#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "platform/platform.h"
#include "platform/target.h"

namespace {

constexpr int NICE_HIGH = -20;  // the strongest level short of real-time scheduling
constexpr int NICE_NORMAL = 0;
constexpr long MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;

constexpr int NO_BYTE = -1;
constexpr int WAIT_FOREVER = -1;
// The bytes of one key arrive together; a gap this long means the key is whole.
constexpr int KEY_SEQUENCE_GAP_MS = 100;
constexpr int ESCAPE = 0x1b;

// Signals that end the process by default and may arrive during the wait; the
// terminal is put back before the process dies of them.
constexpr int RESTORING_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::size_t RESTORING_SIGNAL_COUNT = std::size(RESTORING_SIGNALS);

// Shared with the signal handler; set before the handler is installed.
termios saved_terminal_mode{};
volatile std::sig_atomic_t restore_terminal_fd = -1;

extern "C" void restore_terminal_and_die(int signal_number) {
  const int fd = restore_terminal_fd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &saved_terminal_mode);
  }
  // The handler was installed with SA_RESETHAND | SA_NODEFER: the default
  // action is back and acts at once.
  raise(signal_number);
}

struct saved_signal_actions {
  struct sigaction previous[RESTORING_SIGNAL_COUNT];
  bool installed[RESTORING_SIGNAL_COUNT];
};

void install_restoring_handlers(saved_signal_actions& saved) {
  for (std::size_t i = 0; i < RESTORING_SIGNAL_COUNT; ++i) {
    saved.installed[i] = false;
    if (sigaction(RESTORING_SIGNALS[i], nullptr, &saved.previous[i]) != 0 ||
        saved.previous[i].sa_handler == SIG_IGN) {
      continue;  // an ignored signal (nohup) must stay ignored
    }
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    saved.installed[i] = sigaction(RESTORING_SIGNALS[i], &action, nullptr) == 0;
  }
}

void restore_previous_handlers(const saved_signal_actions& saved) {
  for (std::size_t i = 0; i < RESTORING_SIGNAL_COUNT; ++i) {
    if (saved.installed[i]) {
      sigaction(RESTORING_SIGNALS[i], &saved.previous[i], nullptr);
    }
  }
}

int open_controlling_terminal() {
  int fd = -1;
  do {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool set_terminal_mode(int fd, const termios& mode) {
  int result = 0;
  do {
    // TCSANOW, not TCSAFLUSH: input typed before the wait must not be lost.
    result = tcsetattr(fd, TCSANOW, &mode);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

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
// Reads byte by byte and stops at the key's last byte, so that a key typed
// after it stays queued.
void consume_escape_sequence(int fd) {
  const int introducer = read_terminal_byte(fd, KEY_SEQUENCE_GAP_MS);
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

void consume_rest_of_key(int fd, int first_byte) {
  if (first_byte == ESCAPE) {
    consume_escape_sequence(fd);
  } else {
    consume_utf8_continuation(fd, first_byte);
  }
}

}  // namespace

void pause_milliseconds(std::uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / MILLISECONDS_PER_SECOND);
  deadline.tv_nsec +=
      static_cast<long>(milliseconds % MILLISECONDS_PER_SECOND) * NANOSECONDS_PER_MILLISECOND;
  if (deadline.tv_nsec >= NANOSECONDS_PER_SECOND) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= NANOSECONDS_PER_SECOND;
  }
  // An absolute deadline: an interrupted sleep resumes without drifting.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void yield_time_slice() {
  sched_yield();
}

void set_process_priority_high() {
  setpriority(PRIO_PROCESS, 0, NICE_HIGH);
}

void set_process_priority_normal() {
  setpriority(PRIO_PROCESS, 0, NICE_NORMAL);
}

void configure_stdout_buffering(char* buffer, std::size_t size) {
  const int mode = isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF;
  std::setvbuf(stdout, buffer, mode, size);
}

void read_one_key_from_terminal() {
  const int fd = open_controlling_terminal();
  if (fd < 0) {
    return;  // no controlling terminal: nothing to wait for
  }
  if (tcgetattr(fd, &saved_terminal_mode) == 0) {
    saved_signal_actions saved_actions{};
    restore_terminal_fd = fd;
    install_restoring_handlers(saved_actions);
    if (set_terminal_mode(fd, single_key_mode(saved_terminal_mode))) {
      const int first_byte = read_terminal_byte(fd, WAIT_FOREVER);
      if (first_byte != NO_BYTE) {
        consume_rest_of_key(fd, first_byte);
      }
    }
    set_terminal_mode(fd, saved_terminal_mode);
    restore_previous_handlers(saved_actions);
    restore_terminal_fd = -1;
  }
  close(fd);
}
