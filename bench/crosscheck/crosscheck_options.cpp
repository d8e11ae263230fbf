/*
 * Scans the command line once, ahead of Google Benchmark, and leaves argv unchanged so that the
 * library can parse the same flags afterwards. Requests for information are answered at once, bad
 * values end in a usage error, and the formats, filter and output path are copied into the
 * caller's output_choice. The path found there is then probed by a separate function before any
 * benchmark runs. Small text checks, which accept plain decimal digits only, decide what counts as
 * a valid number.
 */
#include "crosscheck/crosscheck_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "driver/timing_blocks.h"
#include "json_output/description_json.h"

#if !defined(SUMBENCH_VERSION)
#error "sumbench-crosscheck: SUMBENCH_VERSION must be defined by the build"
#endif

namespace sumbench {

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: %s [--benchmark_FLAG=VALUE ...]\n", NAME);
}

void print_help() {
  print_usage(stdout);
  std::printf("       %s --describe | --help | --version\n", NAME);
  // The counts are formatted from the timing blocks at run time, so the help follows a change in
  // that table. The arguments after the format string fill its conversions in order: the counts,
  // the first and last growing count, then the block length.
  char counts[BLOCK_COUNTS_TEXT_CAPACITY];
  format_block_counts(counts, sizeof counts);
  std::printf(
      "\n"
      "Times every sum kernel over many calls with Google Benchmark, and gives each\n"
      "result also in time-stamp-counter ticks per call (ticks_per_call): at the\n"
      "program's counts (%s), at growing counts from %d to %d (with the\n"
      "complexity each kernel's design states, O(N) or O(1)), and each kernel of\n"
      "constant cost at every remainder n mod %d. Before the benchmarks it records\n"
      "the machine's facts in the context: processor, compiler, version, hypervisor,\n"
      "invariant counter, the counter's rate (tsc_hz) and step, the cost of an empty\n"
      "CPUID+RDTSC sample beside an LFENCE+RDTSC one, and the description that\n"
      "--describe prints (\"description\", one JSON text), which names the kernels.\n"
      "\n"
      "Every --benchmark_* flag of Google Benchmark is accepted; those worth knowing:\n"
      "  --benchmark_filter=REGEX              run only the benchmarks that match\n"
      "  --benchmark_repetitions=N             repeat each benchmark N times\n"
      "  --benchmark_enable_random_interleaving=true\n"
      "                                        repetitions in random order\n"
      "  --benchmark_min_time=SECONDS          time each benchmark at least this long\n"
      "  --benchmark_format=console|json       the format of standard output\n"
      "  --benchmark_out=FILE                  also write the results to FILE\n"
      "  --benchmark_out_format=json|console   its format (default: json)\n"
      "  --benchmark_list_tests=true           list the benchmarks, run nothing\n"
      "  --describe                            print what is measured as JSON (the\n"
      "                                        kernel table, the program's timing\n"
      "                                        blocks, the growing counts) and exit\n"
      "  -h, --help                            print this help and exit\n"
      "  --version                             print the version and exit\n"
      "\n"
      "Progress goes to standard error when it is a terminal and standard output is\n"
      "not. A --benchmark_out file that cannot be opened, or a failure to write the\n"
      "results, is an error (status 1); misuse, status 2: among it a repetition\n"
      "count that is not from 1 to 1000, and a filter that matches no benchmark.\n",
      counts, GROWING_COUNTS[0], GROWING_COUNTS[std::size(GROWING_COUNTS) - 1], BLOCK_LENGTH);
}

// The value of `--FLAG=VALUE` when `argument` is that flag, else nullptr.
const char* flag_value(const char* argument, std::string_view flag) {
  const std::string_view text(argument);
  // The length test comes first so that the later index stays inside the text. For
  // "--benchmark_format=json" the flag has 16 characters, so '=' must stand at index 18 and the
  // value starts at 19. Requiring '=' right there keeps benchmark_out from matching
  // --benchmark_out_format. An empty value yields a pointer to the terminator, not nullptr.
  if (text.size() > flag.size() + 2 && text.substr(0, 2) == "--" &&
      text.substr(2, flag.size()) == flag && text[flag.size() + 2] == '=') {
    return argument + flag.size() + 3;
  }
  return nullptr;
}

// The match is exact and case-sensitive: "json" passes, "JSON" does not.
bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// More repetitions than this are a mistake, not a measurement: each takes the
// whole list of benchmarks again.
constexpr long MAX_REPETITIONS = 1000;

// A benchmark timed for longer than this is a mistake, not a measurement.
constexpr double MAX_MIN_TIME_S = 3600;

// A number of seconds above 0 and at most MAX_MIN_TIME_S, in decimal digits
// with at most one point: the library takes a negative or a word as 0.5 s.
bool is_min_time(std::string_view text) {
  const auto points = std::count(text.begin(), text.end(), '.');
  // Digits and points together must account for the whole text, which rules out signs, exponents
  // and unit suffixes: "1.5" counts 2 + 1 = 3 characters and passes, "1e3" and "0.5s" do not. A
  // lone "." fails for want of a digit.
  const auto digits =
      std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (points > 1 || digits == 0 || static_cast<std::size_t>(points + digits) != text.size() ||
      text.size() > 16) {
    return false;
  }
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  const double seconds = std::strtod(copy.c_str(), nullptr);
  // Zero in any spelling, such as "0.00", has the right shape and is turned away only here.
  return seconds > 0 && seconds <= MAX_MIN_TIME_S;
}

// A whole number from 1 to MAX_REPETITIONS in decimal digits.
bool is_repetition_count(std::string_view text) {
  // At most four digits keeps the sum below 10000, so it cannot overflow. The limit counts leading
  // zeros too: "0007" is 7, "00007" is refused. The empty text needs its own test because all_of
  // is true for it.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= MAX_REPETITIONS;
}

}  // namespace

[[nodiscard]] int usage_error(const char* what, std::string_view argument) {
  print_usage(stderr);
  // The precision limits the print to the view's own length, since its data need not end in a
  // terminator; printf takes that precision as an int.
  std::fprintf(stderr, "%s: %s: '%.*s'\n", NAME, what, static_cast<int>(argument.size()),
               argument.data());
  return EXIT_USAGE;
}

// Arguments are handled from left to right and the first decisive one wins: a bad value before
// --help gives the usage error, one after it is never looked at. When a flag is repeated, the last
// value stays in the choice. Arguments not recognised here pass without comment, for the library
// to judge.
int read_own_flags(int argc, char** argv, output_choice& choice) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      print_help();
      // Not an exit status: it tells the caller to flush standard output and to report success
      // only if that worked.
      return -1;
    }
    if (argument == "--version") {
      std::printf("%s %s\n", NAME, SUMBENCH_VERSION);
      return -1;
    }
    if (argument == "--describe") {
      json_writer json = json_on(stdout);
      write_description(json);
      return -1;
    }
    if (const char* value = flag_value(argv[i], "benchmark_format")) {
      if (!one_of(value, {"console", "json"})) {
        return usage_error("not a format (console or json)", argument);
      }
      choice.display_format = value;
    }
    if (const char* value = flag_value(argv[i], "benchmark_out_format")) {
      if (!one_of(value, {"console", "json"})) {
        return usage_error("not a format (console or json)", argument);
      }
      choice.file_format = value;
    }
    if (const char* value = flag_value(argv[i], "benchmark_repetitions")) {
      // Checked but not stored, as the library reads the number from argv itself.
      if (!is_repetition_count(value)) {
        return usage_error("not a repetition count from 1 to 1000", argument);
      }
    }
    if (const char* value = flag_value(argv[i], "benchmark_min_time")) {
      if (!is_min_time(value)) {
        return usage_error("not a time above 0 and at most 3600 seconds", argument);
      }
    }
    if (const char* value = flag_value(argv[i], "benchmark_filter")) {
      // Kept for the caller's message when nothing matches; the library takes the filter from
      // argv.
      choice.filter = value;
    }
    if (const char* value = flag_value(argv[i], "benchmark_out")) {
      // Points into argv rather than copying, so it is valid as long as that string is. An empty
      // value counts as no file and also cancels a path given earlier.
      choice.out_file = *value != '\0' ? value : nullptr;
    }
  }
  return 0;
}

bool output_file_can_be_written(const char* path) {
  std::FILE* existing = std::fopen(path, "rb");
  const bool existed = existing != nullptr;
  if (existing != nullptr) {
    std::fclose(existing);
  }
  // The probe above may have left an error for a file that is simply absent; clearing it keeps the
  // message below about this open.
  errno = 0;
  // Append mode creates a missing file yet keeps the contents of an existing one, where write mode
  // would empty it before a single result exists.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", NAME, path, std::strerror(errno != 0 ? errno : EIO));
    return false;
  }
  std::fclose(file);
  if (!existed) {
    std::remove(path);
  }
  return true;
}

bool colour_declined() {
  const char* no_colour = std::getenv("NO_COLOR");
  // The value itself is not interpreted, so NO_COLOR=0 declines colour as well.
  return no_colour != nullptr && *no_colour != '\0';
}

}  // namespace sumbench
