// Test-only, loaded into the program with LD_PRELOAD: the program's settling
// pause returns at once, so that an end-to-end test that does not test the
// pause need not wait for it. Every other sleep is passed on as it is. The
// program itself is unchanged; only a test's own exec of it loads this.
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "driver/benchmark_phase.h"

namespace {

using clock_nanosleep_function = int (*)(clockid_t, int, const timespec*, timespec*);

constexpr long long NANOSECONDS_PER_SECOND = 1000000000;
constexpr long long NANOSECONDS_PER_MILLISECOND = 1000000;
// The pause is the sleep on the monotonic clock to a deadline this close
// below SETTLE_PAUSE_MS from now; the key wait's sleeps are far shorter.
constexpr long long MATCH_WINDOW_MS = 1000;

bool is_settle_pause(clockid_t clock, int flags, const timespec* deadline) {
  if (clock != CLOCK_MONOTONIC || (flags & TIMER_ABSTIME) == 0 || deadline == nullptr) {
    return false;
  }
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return false;
  }
  const long long left_ns =
      (deadline->tv_sec - now.tv_sec) * NANOSECONDS_PER_SECOND + (deadline->tv_nsec - now.tv_nsec);
  const long long pause_ns =
      static_cast<long long>(sumbench::SETTLE_PAUSE_MS) * NANOSECONDS_PER_MILLISECOND;
  return left_ns <= pause_ns && left_ns > pause_ns - MATCH_WINDOW_MS * NANOSECONDS_PER_MILLISECOND;
}

clock_nanosleep_function next_clock_nanosleep() {
  void* symbol = dlsym(RTLD_NEXT, "clock_nanosleep");
  clock_nanosleep_function next = nullptr;
  static_assert(sizeof next == sizeof symbol);
  std::memcpy(&next, &symbol, sizeof next);  // dlsym's object pointer, read as a function's
  return next;
}

}  // namespace

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                               timespec* remaining) {
  if (is_settle_pause(clock, flags, request)) {
    return 0;
  }
  static const clock_nanosleep_function next = next_clock_nanosleep();
  return next != nullptr ? next(clock, flags, request, remaining) : ENOSYS;
}
