#include "driver/key_wait/parent_watch_posix.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <csignal>

namespace sumbench {

namespace {

pid_t watched_parent = -1;

}  // namespace

void watch_parent() {
  watched_parent = getppid();
#if defined(__linux__)
  // A parent that ends before this is armed is found by parent_has_gone.
  prctl(PR_SET_PDEATHSIG, SIGCONT);
#endif
}

void stop_watching_parent() {
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, 0);
#endif
  watched_parent = -1;
}

// getppid names the parent's process, not its thread: a parent thread that
// ends (which also sends the signal) while its process goes on is no end.
bool parent_has_gone() {
  return watched_parent > 0 && getppid() != watched_parent;
}

}  // namespace sumbench
