// The cross-check's command line: the project's conventions (help, version,
// the description, usage errors) around Google Benchmark's flags, read
// before the library sees them, whose bad values it would answer with its
// help and status 0.
#pragma once

#include <string>
#include <string_view>

namespace sumbench {

constexpr const char* NAME = "sumbench-crosscheck";
constexpr int EXIT_USAGE = 2;

struct output_choice {
  std::string display_format = "console";
  std::string file_format = "json";
  std::string filter = ".";  // the library's own default: every benchmark
  const char* out_file = nullptr;
};

// Reads what the project decides itself: --help, --version, --describe, the
// formats, the repetitions and the minimum time. 0 to go on; else the status
// to exit with (-1 for success after --help, --version or --describe).
int read_own_flags(int argc, char** argv, output_choice& choice);

// A usage line and "NAME: what: 'argument'" on standard error; EXIT_USAGE.
[[nodiscard]] int usage_error(const char* what, std::string_view argument);

// Whether the --benchmark_out file can be written, found before the
// benchmarks run rather than after: the library's own message names neither
// the program nor the reason. A file that was not there is not left behind.
bool output_file_can_be_written(const char* path);

// NO_COLOR set to anything but the empty string: no colour on a terminal
// either.
bool colour_declined();

}  // namespace sumbench
