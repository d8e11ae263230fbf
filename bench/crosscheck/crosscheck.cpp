// A second opinion on the program's figures: Google Benchmark times the same
// routines over many calls, and each result is also given in
// time-stamp-counter ticks per call. Before the benchmarks it records what
// decides how far single-call tick figures can be trusted on this machine.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "crosscheck/crosscheck_context.h"
#include "crosscheck/crosscheck_options.h"
#include "crosscheck/crosscheck_registration.h"
#include "crosscheck/crosscheck_reporters.h"
#include "platform/platform.h"

using namespace sumbench;

namespace {

// As the program and every companion tell it: "NAME: write error: REASON" for
// standard output; a file other than standard output is named before the
// reason.
[[nodiscard]] int write_error(const char* file = nullptr) {
  const int reason = errno != 0 ? errno : EIO;
  if (file == nullptr) {
    std::fprintf(stderr, "%s: write error: %s\n", NAME, std::strerror(reason));
  } else {
    std::fprintf(stderr, "%s: write error: %s: %s\n", NAME, file, std::strerror(reason));
  }
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  output_choice choice;
  const int own = read_own_flags(argc, argv, choice);
  if (own != 0) {
    if (own > 0) {
      return own;
    }
    errno = 0;
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_SUCCESS : write_error();
  }
  // Misuse is told before the context is measured (a fifth of a second).
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    // A flag the library did not take: unknown, or a value it cannot read.
    return usage_error("unknown argument or bad value", argv[1]);
  }
  errno = 0;
  if (!record_context()) {
    const int reason = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: cannot record the description in the context: %s\n", NAME,
                 std::strerror(reason));
    return EXIT_FAILURE;
  }
  const bool wants_file = choice.out_file != nullptr;
  if (wants_file && !output_file_can_be_written(choice.out_file)) {
    return EXIT_FAILURE;
  }
  register_kernels();
  const bool progress = stderr_is_terminal() && !stdout_is_terminal();
  bool display_written = true;
  bool file_written = true;
  const auto display = reporter_for(choice.display_format, display_written, progress,
                                    stdout_is_terminal() && !colour_declined());
  const auto file = reporter_for(choice.file_format, file_written, false, false);
  errno = 0;
  const std::size_t matched =
      benchmark::RunSpecifiedBenchmarks(display.get(), wants_file ? file.get() : nullptr);
  benchmark::Shutdown();
  if (matched == 0) {
    // The library has said why on standard error: no match, or a filter that
    // is not an expression.
    std::fprintf(stderr, "%s: no benchmark matches '%s'\n", NAME, choice.filter.c_str());
    return EXIT_USAGE;
  }
  if (!display_written || !std::cout.flush().good() || std::fflush(stdout) != 0) {
    return write_error();
  }
  if (!file_written) {
    return write_error("the --benchmark_out file");
  }
  return EXIT_SUCCESS;
}
