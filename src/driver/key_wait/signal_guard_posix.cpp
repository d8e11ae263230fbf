// The key wait's signal handlers: every signal that would end the process
// gives the terminal's mode back first, and a stop gives the terminal back
// before the process stops. See signal_guard_posix.h.
#include "driver/key_wait/signal_guard_posix.h"

#include <cerrno>
#include <csignal>

#include "driver/key_wait/terminal_modes_posix.h"

namespace sumbench {

namespace {

// Set by SIGCONT: the wait must look at the terminal again.
volatile std::sig_atomic_t continued = 0;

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
  restore_saved_mode_if_taken();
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

}  // namespace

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

bool continued_since_last_look() {
  const bool was = continued != 0;
  continued = 0;
  return was;
}

}  // namespace sumbench
