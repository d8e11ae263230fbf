#include "driver/key_wait/script_background_posix.h"

#include <csignal>

namespace sumbench {

namespace {

// The disposition this run started with: the key wait's own handlers are
// not installed yet.
bool signal_is_ignored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

bool started_in_a_scripts_background() {
  return signal_is_ignored(SIGINT) && signal_is_ignored(SIGQUIT);
}

}  // namespace sumbench
