// The latency view's command line: its options, their defaults and limits,
// its usage and help.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sumbench {

constexpr const char* NAME = "sumbench-latency";
constexpr int EXIT_USAGE = 2;
constexpr std::size_t MAX_COUNTS = 16;
// The most runs --merge judges together.
constexpr std::size_t MAX_MERGED_RUNS = 64;

struct options {
  std::int32_t counts[MAX_COUNTS];
  std::size_t count_total;
  std::size_t samples;
  bool samples_chosen;  // --samples given: the run takes as long as they need
  double duration_s;
  bool pin;
  unsigned processor;
  bool json;
  // --merge: the runs to judge together, each one process's JSON.
  bool merge;
  // --levels: split sets of values read from standard input, and time nothing.
  bool levels;
  std::size_t merge_total;
  char** merge_files;
};

// Reads the command line into `chosen`: 0 when it was read; else the status
// to exit with, after a usage line on standard error (-1: --help or
// --version was printed, and the run ends with success).
int parse_options(int argc, char** argv, options& chosen);

}  // namespace sumbench
