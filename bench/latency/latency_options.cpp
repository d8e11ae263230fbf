/*
 * Turns the command line into an options record, or prints what was asked for and tells the caller
 * to stop. parse_options sets the defaults, then lets each option overwrite its own as getopt_long
 * finds it, checking single values on the spot. Which options may stand together is checked after
 * the loop, since they can come in any order. A misuse returns at once and may leave the record
 * half filled, so it is to be read only after a return of 0.
 */
#include "latency/latency_options.h"

#include "driver/timing_blocks.h"
#include "json_output/description_json.h"
#include "platform/platform.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(SUMBENCH_VERSION)
#error "sumbench-latency: SUMBENCH_VERSION must be defined by the build"
#endif

namespace sumbench {

namespace {

// The samples where the run's pace cannot be measured; elsewhere, where none
// were chosen, as many as fill the duration.
constexpr std::size_t DEFAULT_SAMPLES = 4000000;
// The help prints these two limits from the constants, but the error message for --samples spells
// them out in digits: change both together.
constexpr std::size_t MIN_SAMPLES = 1000;
constexpr std::size_t MAX_SAMPLES = 100000000;
// The batches fill this long by default: on a shared host whose
// speed steps between levels every few seconds, five runs of 40 s agree
// within a few per cent where contiguous runs of 2 s differ by 13-25%.
constexpr double DEFAULT_DURATION_S = 40;
// Spelled out in the error message for --duration too, as the sample limits are in theirs.
constexpr double MIN_DURATION_S = 0.1;
constexpr double MAX_DURATION_S = 3600;

// A misuse gets the first line, the help all of them.
void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s [--counts N[,N...]] [--samples K] [--duration SECONDS] [--cpu C] "
               "[--json]\n",
               NAME);
}

void print_help() {
  print_usage(stdout);
  std::printf("       %s --merge [--json] FILE...\n       %s --levels\n", NAME, NAME);
  char counts[BLOCK_COUNTS_TEXT_CAPACITY];
  format_block_counts(counts, sizeof counts);
  // The arguments after the text must keep the order and types of its conversions: name, default
  // counts, two %zu limits, then three %g durations. A literal per cent sign is written twice.
  std::printf(
      "       %s --describe | --help | --version\n"
      "\n"
      "Times single calls of every sum kernel at each count, resolving below the\n"
      "time-stamp counter's step: the difference of the mean kernel and empty samples\n"
      "(each within a window around its median), with a 95%% interval from batch\n"
      "means, in core cycles and in ticks. The batches fill the run, one round of\n"
      "them after another, and with four processors or more allowed each round runs\n"
      "on the next of them, so that the interval covers the host's changing states.\n"
      "Chains of dependent additions (20, 60, 240), multiplications (5, 20, 100) and\n"
      "LEAs (30, 120), timed the same way and fitted against their cost, check the\n"
      "method against a known cost in every run; 4 additions, under a call's floor,\n"
      "show that single-call figures do not add. Each kernel line is timed on 64\n"
      "copies of its code, their entries at every byte of a cache line and their\n"
      "loops aligned in turn to none, 8, 16, 32 bytes and the compiler's own, and\n"
      "both as an isolated call and per call in a stream of 32 calls back to back.\n"
      "\n"
      "options:\n"
      "  --counts N[,N...]   the counts n to time, at most 16 of them, each 0 to\n"
      "                      2147483647 (default: the program's, %s)\n"
      "  --samples K         empty and kernel samples per line, %zu to %zu\n"
      "                      (default: as many as fill the duration); the run\n"
      "                      then takes as long as they need\n"
      "  --duration SECONDS  fill this long with batches, %g to %g (default: %g),\n"
      "                      about the run's length, a round of batches for every\n"
      "                      half second and at least 20; the lines take their\n"
      "                      batches in turn\n"
      "  --cpu C             run on processor C only (numbered from 0; default: every\n"
      "                      processor allowed in turn, a round on each)\n"
      "  --json              print one JSON object instead of the table\n"
      "  --merge FILE...     judge runs of this build together instead of timing:\n"
      "                      each FILE one process's --json output (at most 64);\n"
      "                      each figure their mean, its interval Student's over\n"
      "                      them, the chains and comparisons judged again\n"
      "  --levels            split each line of standard input (numbers) into two\n"
      "                      levels by the rule the view splits its batches by:\n"
      "                      one JSON object a line, the cut (the upper level's\n"
      "                      first value, sorted) and the levels' separation, or\n"
      "                      null for one level\n"
      "  --describe          print what is measured as JSON (the kernel table, the\n"
      "                      program's timing blocks, the growing counts) and exit\n"
      "  -h, --help          print this help and exit\n"
      "  --version           print the version and exit\n",
      NAME, counts, MIN_SAMPLES, MAX_SAMPLES, MIN_DURATION_S, MAX_DURATION_S, DEFAULT_DURATION_S);
}

// Gives back the exit status so that a caller can report and return in one statement; nodiscard
// catches a call that would print the message and parse on.
[[nodiscard]] int usage_error(const char* what, const char* argument) {
  print_usage(stderr);
  std::fprintf(stderr, "%s: %s: '%s'\n", NAME, what, argument);
  return EXIT_USAGE;
}

// A whole number in ASCII digits, at most `limit`.
bool parse_whole(const char* text, std::size_t length, unsigned long long limit,
                 unsigned long long& value) {
  // An empty part is refused here, which is how parse_counts turns down "8,,16" and an empty list.
  if (length == 0) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
    // Checked after every digit, so value never grows past ten times the limit plus nine and
    // cannot wrap for the 32-bit limits used here. With INT32_MAX, "2147483648" passes as far as
    // 214748364 and fails on its last digit.
    if (value > limit) {
      return false;
    }
  }
  return true;
}

bool parse_counts(const char* text, options& chosen) {
  // A list replaces the default counts, and a second --counts replaces the first.
  chosen.count_total = 0;
  const char* part = text;
  for (;;) {
    const char* comma = std::strchr(part, ',');
    const std::size_t length =
        comma != nullptr ? static_cast<std::size_t>(comma - part) : std::strlen(part);
    unsigned long long value = 0;
    // The total is tested before the part is read, so a count too many is refused before it could
    // be stored past the array's end. The INT32_MAX limit makes the cast below lossless.
    if (chosen.count_total == MAX_COUNTS || !parse_whole(part, length, INT32_MAX, value)) {
      return false;
    }
    chosen.counts[chosen.count_total++] = static_cast<std::int32_t>(value);
    if (comma == nullptr) {
      return true;
    }
    // After a trailing comma this points at the terminator: the next part has length 0 and the
    // list is refused.
    part = comma + 1;
  }
}

// A decimal number of seconds, digits and at most one point.
bool parse_seconds(const char* text, double& value) {
  // The characters are checked by hand because strtod alone would also take signs, leading spaces,
  // exponents, hexadecimal and "inf".
  std::size_t points = 0;
  std::size_t digits = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.') {
      ++points;
    } else if (*c >= '0' && *c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  // A lone "." has no digit and "1.2.3" has two points, so both fail; ".5" and "5." pass.
  if (digits == 0 || points > 1) {
    return false;
  }
  char* end = nullptr;
  value = std::strtod(text, &end);
  // The end test refuses a text that strtod read only in part, as it would under a locale with
  // another decimal point. A number too large for a double reads as infinity and fails the upper
  // limit.
  return *end == '\0' && value >= MIN_DURATION_S && value <= MAX_DURATION_S;
}

// As many processors as a system may give a process to run on.
constexpr std::size_t MAX_ALLOWED_PROCESSORS = 4096;

// Whether the process may run on `processor`; true where the system does not
// say, and the pin itself then tells.
bool may_run_on(unsigned processor) {
  // Static to keep an array of this size off the stack; each call fills it again.
  static unsigned allowed[MAX_ALLOWED_PROCESSORS];
  const std::size_t total = allowed_processors(allowed);
  return total == 0 || std::find(allowed, allowed + total, processor) != allowed + total;
}

// The codes start above every character value, so none can be mistaken for the 'h', ':' or '?'
// that getopt_long also returns.
enum option_code {
  OPTION_COUNTS = 256,
  OPTION_SAMPLES,
  OPTION_DURATION,
  OPTION_CPU,
  OPTION_JSON,
  OPTION_MERGE,
  OPTION_LEVELS,
  OPTION_DESCRIBE,
  OPTION_VERSION
};

// With a null flag pointer, getopt_long returns the entry's code. --help shares 'h' with the short
// option and so needs one case only, and the entry of zeros ends the table.
constexpr option LONG_OPTIONS[] = {
    {"counts", required_argument, nullptr, OPTION_COUNTS},
    {"samples", required_argument, nullptr, OPTION_SAMPLES},
    {"duration", required_argument, nullptr, OPTION_DURATION},
    {"cpu", required_argument, nullptr, OPTION_CPU},
    {"json", no_argument, nullptr, OPTION_JSON},
    {"merge", no_argument, nullptr, OPTION_MERGE},
    {"levels", no_argument, nullptr, OPTION_LEVELS},
    {"describe", no_argument, nullptr, OPTION_DESCRIBE},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int parse_options(int argc, char** argv, options& chosen) {
  // By default, the counts the program's timing blocks time.
  chosen.count_total = 0;
  for (std::size_t block = 0; block < TIMING_BLOCK_COUNT; ++block) {
    // Past MAX_COUNTS further blocks are left out of the default instead of overrunning the array.
    if (!counted_before(block) && chosen.count_total < MAX_COUNTS) {
      chosen.counts[chosen.count_total++] = TIMING_BLOCKS[block].argument;
    }
  }
  chosen.samples = DEFAULT_SAMPLES;
  chosen.samples_chosen = false;
  chosen.duration_s = DEFAULT_DURATION_S;
  chosen.pin = false;
  chosen.processor = 0;
  chosen.json = false;
  chosen.merge = false;
  chosen.levels = false;
  chosen.merge_total = 0;
  chosen.merge_files = nullptr;
  // The last timing option seen, kept so that the checks after the loop can name it: "--cpu 2
  // --merge run.json" is refused with "--cpu" in the message. processor_text likewise keeps the
  // processor as it was typed.
  const char* timing_option = nullptr;
  const char* processor_text = nullptr;
  opterr = 0;  // the messages below, in the project's form
  for (;;) {
    // Taken before the call, which may move optind past the argument it reads; the default case
    // indexes argv with it.
    const int previous_index = optind;
    // The leading colon makes a missing value come back as ':' and not as '?', so that it gets a
    // message of its own.
    const int code = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    unsigned long long value = 0;
    switch (code) {
      // Help, version and description act as soon as they are met: what follows them is not read,
      // while a misuse before them has already returned. The caller takes -1 as done and checks
      // only that the output was written.
      case 'h':
        print_help();
        return -1;
      case OPTION_VERSION:
        std::printf("%s %s\n", NAME, SUMBENCH_VERSION);
        return -1;
      case OPTION_DESCRIBE: {
        json_writer json = json_on(stdout);
        write_description(json);
        return -1;
      }
      case OPTION_JSON:
        chosen.json = true;
        break;
      case OPTION_MERGE:
        chosen.merge = true;
        break;
      case OPTION_LEVELS:
        chosen.levels = true;
        break;
      case OPTION_COUNTS:
        timing_option = "--counts";
        if (!parse_counts(optarg, chosen)) {
          return usage_error("not a list of at most 16 counts from 0 to 2147483647", optarg);
        }
        break;
      case OPTION_SAMPLES:
        timing_option = "--samples";
        // parse_whole holds the upper limit only, so the lower one is tested here.
        if (!parse_whole(optarg, std::strlen(optarg), MAX_SAMPLES, value) || value < MIN_SAMPLES) {
          return usage_error("not a sample count from 1000 to 100000000", optarg);
        }
        chosen.samples = static_cast<std::size_t>(value);
        chosen.samples_chosen = true;
        break;
      case OPTION_DURATION:
        timing_option = "--duration";
        // Writes straight into the record, even a value out of range; the return keeps that from
        // being used.
        if (!parse_seconds(optarg, chosen.duration_s)) {
          return usage_error("not a duration from 0.1 to 3600 seconds", optarg);
        }
        break;
      case OPTION_CPU:
        timing_option = "--cpu";
        // Only the number's form is checked here; whether the process may run there waits until
        // after the loop.
        if (!parse_whole(optarg, std::strlen(optarg), UINT32_MAX, value)) {
          return usage_error("not a processor number", optarg);
        }
        chosen.pin = true;
        chosen.processor = static_cast<unsigned>(value);
        processor_text = optarg;
        break;
      case ':':
        // getopt_long has already stepped past the option that lacks its value, so it is the
        // argument before optind.
        return usage_error("missing a value after", argv[optind - 1]);
      default:
        return usage_error("unknown argument", argv[std::min(previous_index, argc - 1)]);
    }
  }
  // Tested ahead of --merge, so the two together are refused with the message of --levels.
  if (chosen.levels) {
    if (timing_option != nullptr || chosen.merge || chosen.json || optind < argc) {
      return usage_error("--levels reads standard input and takes nothing else",
                         optind < argc ? argv[optind] : "--levels");
    }
    return 0;
  }
  if (chosen.merge) {
    if (timing_option != nullptr) {
      return usage_error("--merge times nothing: no timing option with it", timing_option);
    }
    // getopt_long by default moves arguments that are not options to the end, so the files lie
    // together from optind on, even in "--merge a.json --json b.json". The message writes the
    // limit as 64 and must follow MAX_MERGED_RUNS.
    if (optind == argc || static_cast<std::size_t>(argc - optind) > MAX_MERGED_RUNS) {
      return usage_error("--merge needs 1 to 64 files of runs",
                         optind == argc ? "--merge" : argv[optind]);
    }
    chosen.merge_total = static_cast<std::size_t>(argc - optind);
    // Points into argv and copies nothing: the record is good for as long as argv is.
    chosen.merge_files = argv + optind;
    return 0;
  }
  // Only --merge takes bare arguments; in a timing run a stray one is a misuse.
  if (optind < argc) {
    return usage_error("unknown argument", argv[optind]);
  }
  // Done last, so only the final --cpu counts: "--cpu 0 --cpu 3" asks about processor 3 alone.
  if (chosen.pin && !may_run_on(chosen.processor)) {
    return usage_error("not a processor this process may run on", processor_text);
  }
  return 0;
}

}  // namespace sumbench
