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

#include "driver/key_wait/key_decoder.h"
#include "driver/key_wait/key_wait.h"
#include "driver/key_wait/signal_guard_posix.h"
#include "driver/key_wait/terminal_modes_posix.h"

namespace {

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

// The terminal as the key decoder's byte source; the context is the fd.
int read_terminal_byte(void* context, int timeout_ms) {
  const int fd = *static_cast<const int*>(context);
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

// Takes the terminal, then waits for a key; a stop or continue on the way
// sends it back to take the terminal anew. Stop and continue signals are
// blocked here except while waiting.
void wait_for_one_key(int fd, const sigset_t& waiting_mask) {
  for (;;) {
    if (!terminal_is_taken() && !take_terminal(waiting_mask)) {
      return;
    }
    continued_since_last_look();
    switch (wait_for_input(fd, waiting_mask)) {
      case input_wait::ready:
        if (consume_one_key(read_terminal_byte, &fd)) {
          return;
        }
        break;  // the byte went elsewhere: wait on
      case input_wait::interrupted:
        if (continued_since_last_look()) {
          look_at_terminal_again();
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
  begin_terminal_use(fd);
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
  restore_previous_handlers();
  end_terminal_use();
  sigprocmask(SIG_SETMASK, &waiting_mask, nullptr);
  close(fd);
}
