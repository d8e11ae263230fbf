#include "driver/output.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace sumbench {

namespace {

constexpr std::size_t OUTPUT_BUFFER_BYTES = 4096;
char output_buffer[OUTPUT_BUFFER_BYTES];

// errno of the first failed print; 0 while every print has succeeded.
int first_write_errno = 0;

void remember_write_failure() {
  if (first_write_errno == 0) {
    first_write_errno = errno != 0 ? errno : EIO;
  }
}

}  // namespace

void configure_standard_output() {
  configure_stdout_buffering(output_buffer, sizeof output_buffer);
  errno = 0;
}

void record_print_result(int printed) {
  // Some C runtimes (Wine's among them) report a failed write only through
  // errno and the stream's error indicator, while printf returns success.
  if (printed < 0 || std::ferror(stdout) != 0) {
    remember_write_failure();
  }
  // Whatever errno says at the next check, the next print said it.
  errno = 0;
}

bool flush_standard_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    remember_write_failure();
  }
  if (first_write_errno == 0) {
    return true;
  }
  std::fprintf(stderr, "sumbench: write error: %s\n", std::strerror(first_write_errno));
  return false;
}

}  // namespace sumbench
