#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace sumbench {

namespace {

constexpr long MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr long NANOSECONDS_PER_SECOND = 1000000000;

}  // namespace

// Nice values: -20 is the strongest level short of real-time scheduling.
const long PROCESS_PRIORITY_HIGH = -20;
const long PROCESS_PRIORITY_NORMAL = 0;

void pause_milliseconds(std::uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / MILLISECONDS_PER_SECOND);
  // 2500 ms adds 2 s above and 500000000 ns here.
  deadline.tv_nsec +=
      static_cast<long>(milliseconds % MILLISECONDS_PER_SECOND) * NANOSECONDS_PER_MILLISECOND;
  // Both parts are below one second, so a single carry is enough; clock_nanosleep refuses a
  // nanosecond field of a full second or more.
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

namespace {

// The nice value found by the last raise, to put back after the block.
int priority_before_raise = static_cast<int>(PROCESS_PRIORITY_NORMAL);

}  // namespace

bool set_process_priority_high() {
  // -1 is a nice value too: only errno tells a failure.
  errno = 0;
  const int found = getpriority(PRIO_PROCESS, 0);
  // Recorded even if the raise below fails. A second raise without a restore between them would
  // record -20 as the level to go back to.
  priority_before_raise =
      found == -1 && errno != 0 ? static_cast<int>(PROCESS_PRIORITY_NORMAL) : found;
  return setpriority(PRIO_PROCESS, 0, static_cast<int>(PROCESS_PRIORITY_HIGH)) == 0;
}

void restore_process_priority() {
  setpriority(PRIO_PROCESS, 0, priority_before_raise);
}

void configure_stdout_buffering(char* buffer, std::size_t size) {
  const int mode = isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF;
  // The stream keeps using the buffer, so it must outlive all output, and this call must come
  // before the first print.
  std::setvbuf(stdout, buffer, mode, size);
}

void release_standard_output() {
  if (isatty(STDOUT_FILENO) == 1) {
    return;
  }
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device < 0) {
    return;  // the output stays open until the exit, as it would have
  }
  dup2(null_device, STDOUT_FILENO);
  close(null_device);
}

bool stderr_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
  return isatty(STDOUT_FILENO) == 1;
}

#if defined(__linux__)
namespace {

// The calling thread's processors before its first pin, to go back to.
cpu_set_t processors_before_pin{};
bool pinned = false;

}  // namespace
#endif

const char* pin_to_processor(unsigned processor) {
#if defined(__linux__)
  if (processor >= CPU_SETSIZE) {
    return "no such processor";
  }
  cpu_set_t before{};
  if (!pinned && sched_getaffinity(0, sizeof before, &before) != 0) {
    return std::strerror(errno);
  }
  cpu_set_t one{};
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    return std::strerror(errno);
  }
  // Saved only once a first pin has succeeded. Allowed 0 to 3, pinned to 1 and then to 2, the
  // thread still goes back to 0 to 3.
  if (!pinned) {
    processors_before_pin = before;
    pinned = true;
  }
  return nullptr;
#else
  static_cast<void>(processor);
  return "pinning to a processor is not supported on this system";
#endif
}

void unpin_from_processor() {
#if defined(__linux__)
  if (pinned) {
    sched_setaffinity(0, sizeof processors_before_pin, &processors_before_pin);
    pinned = false;
  }
#endif
}

std::size_t allowed_processors(std::span<unsigned> processors) {
  std::size_t written = 0;
#if defined(__linux__)
  cpu_set_t allowed{};
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return 0;
  }
  // With 0, 2 and 3 allowed and room for two, this writes 0 and 2 and returns 2.
  for (unsigned processor = 0; processor < CPU_SETSIZE && written < processors.size();
       ++processor) {
    if (CPU_ISSET(processor, &allowed)) {
      processors[written++] = processor;
    }
  }
#else
  static_cast<void>(processors);
#endif
  return written;
}

}  // namespace sumbench
