#include "driver/key_wait/script_background_posix.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool standard_input_is_the_null_device() {
  struct stat input {};
  struct stat null_device {};
  return fstat(STDIN_FILENO, &input) == 0 && stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(input.st_mode) && S_ISCHR(null_device.st_mode) &&
         input.st_rdev == null_device.st_rdev;
}

}  // namespace

bool started_in_a_scripts_background() {
  return signal_is_ignored(SIGINT) && signal_is_ignored(SIGQUIT) &&
         standard_input_is_the_null_device();
}

}  // namespace sumbench
