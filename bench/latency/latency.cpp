// sumbench-latency: what one call of each sum kernel costs, resolved below
// the counter's step, with a 95% interval, in ticks and in core cycles.
//
// A sample is the difference of two stamps: LFENCE, RDTSC, LFENCE before the
// call (nothing of the call starts before the counter is read); RDTSCP then
// LFENCE after it (LFENCE, RDTSC, LFENCE where there is no RDTSCP). Empty
// samples (the two stamps alone) and kernel samples (one call between them)
// are taken in turn, so that drift and interruptions hit both alike. The
// statistics are in latency_statistics.h.
//
// Every run also times chains of dependent additions of known cost with the
// same stamps and statistics: the view's own check of its accuracy on the
// machine at hand. And it spreads its batches over time, with pauses between
// them, so that its interval covers the host's changing states and not only
// one stretch of them.
//
// A tick is one step of the time-stamp counter, which runs at a fixed rate: a
// slice of time, not a core cycle. Cycles per tick are measured in the same
// run, by timing a long chain of dependent single-cycle additions once a
// round.
#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/optimiser_barrier.h"
#include "cpu/processor_facts.h"
#include "cpu/target.h"
#include "kernels/kernel_table.h"
#include "latency/latency_statistics.h"
#include "platform/platform.h"

#if !SUMBENCH_COMPILER_GNU
#error "sumbench-latency: its addition chains need GCC or Clang inline assembly"
#endif

#if !defined(SUMBENCH_VERSION)
#error "sumbench-latency: SUMBENCH_VERSION must be defined by the build"
#endif

namespace {

using namespace sumbench;
using seconds = std::chrono::duration<double>;

constexpr const char* NAME = "sumbench-latency";
constexpr int EXIT_USAGE = 2;
constexpr std::size_t DEFAULT_SAMPLES = 4000000;
constexpr std::size_t MIN_SAMPLES = 1000;
constexpr std::size_t MAX_SAMPLES = 100000000;
// The batches are spread over this long by default: on a shared host whose
// speed steps between levels every few seconds, five runs of 40 s agree
// within a few per cent where contiguous runs of 2 s differ by 13-25%.
constexpr double DEFAULT_DURATION_S = 40;
constexpr double MIN_DURATION_S = 0.1;
constexpr double MAX_DURATION_S = 3600;
// One round (a batch of every line) every this long, so that a run of the
// default length has 80 batches a line; never fewer than MIN_ROUNDS.
constexpr double ROUND_INTERVAL_S = 0.5;
constexpr std::size_t MIN_ROUNDS = DEFAULT_BATCHES;
// Below this spread the interval covers one stretch of the host, not its
// changes over time, and the table says so.
constexpr double SHORT_DURATION_S = 20;
// Samples per line for the windows, before the batches.
constexpr std::size_t PILOT_SAMPLES = 20001;
constexpr std::size_t MAX_COUNTS = 16;
constexpr std::int32_t DEFAULT_COUNTS[] = {0, 99};
// The addition chain for cycles per tick: CHAIN_BLOCKS passes of
// CHAIN_BLOCK_ADDS dependent additions, each one cycle on every x86 core of
// the last twenty years.
constexpr std::uint32_t CHAIN_BLOCKS = 2000;
constexpr std::uint32_t CHAIN_BLOCK_ADDS = 50;
// Each round times this many passes (about 0.1 ms each) and keeps the
// fastest, which no interruption has lengthened; the core wakes from a pause
// with this many more, untimed.
constexpr int CHAIN_PASSES_PER_ROUND = 5;
constexpr int CHAIN_WAKE_PASSES = 20;
// A calibration chain from this many additions on must read within
// CALIBRATION_TOLERANCE of its expected ticks; shorter ones are shown only.
constexpr int CALIBRATION_CHECKED_ADDS = 60;
constexpr double CALIBRATION_TOLERANCE = 0.10;
constexpr std::size_t BRAND_CAPACITY = 64;
constexpr std::size_t TEXT_CAPACITY = 64;

struct options {
  std::int32_t counts[MAX_COUNTS];
  std::size_t count_total;
  std::size_t samples;
  double duration_s;
  bool pin;
  unsigned processor;
  bool json;
};

void print_usage(std::FILE* out) {
  std::fprintf(out,
               "usage: %s [--counts N[,N...]] [--samples K] [--duration SECONDS] [--cpu C] "
               "[--json]\n",
               NAME);
}

void print_help() {
  print_usage(stdout);
  std::printf("       %s --help | --version\n", NAME);
  std::printf(
      "\n"
      "Times single calls of every sum kernel at each count, resolving below the\n"
      "time-stamp counter's step: the difference of the mean kernel and empty samples\n"
      "(each within a window around its median), with a 95%% interval from batch\n"
      "means, in ticks and in core cycles. The batches are spread over the run with\n"
      "pauses between them, so that the interval covers the host's changing states.\n"
      "Chains of 20, 60 and 240 dependent additions, timed the same way, check the\n"
      "method against a known cost in every run.\n"
      "\n"
      "options:\n"
      "  --counts N[,N...]   the counts n to time, 0 to 2147483647 (default: 0,99)\n"
      "  --samples K         empty and kernel samples per line, %zu to %zu\n"
      "                      (default: %zu)\n"
      "  --duration SECONDS  spread the batches over this long, %g to %g\n"
      "                      (default: %g); the lines take their batches in turn\n"
      "  --cpu C             run on processor C only (numbered from 0)\n"
      "  --json              print one JSON object instead of the table\n"
      "  -h, --help          print this help and exit\n"
      "  --version           print the version and exit\n",
      MIN_SAMPLES, MAX_SAMPLES, DEFAULT_SAMPLES, MIN_DURATION_S, MAX_DURATION_S,
      DEFAULT_DURATION_S);
}

[[nodiscard]] int usage_error(const char* what, const char* argument) {
  print_usage(stderr);
  std::fprintf(stderr, "%s: %s: '%s'\n", NAME, what, argument);
  return EXIT_USAGE;
}

// A whole number in ASCII digits, at most `limit`.
bool parse_whole(const char* text, std::size_t length, unsigned long long limit,
                 unsigned long long& value) {
  if (length == 0) {
    return false;
  }
  value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
    if (value > limit) {
      return false;
    }
  }
  return true;
}

bool parse_counts(const char* text, options& chosen) {
  chosen.count_total = 0;
  const char* part = text;
  for (;;) {
    const char* comma = std::strchr(part, ',');
    const std::size_t length =
        comma != nullptr ? static_cast<std::size_t>(comma - part) : std::strlen(part);
    unsigned long long value = 0;
    if (chosen.count_total == MAX_COUNTS || !parse_whole(part, length, INT32_MAX, value)) {
      return false;
    }
    chosen.counts[chosen.count_total++] = static_cast<std::int32_t>(value);
    if (comma == nullptr) {
      return true;
    }
    part = comma + 1;
  }
}

// A decimal number of seconds, digits and at most one point.
bool parse_seconds(const char* text, double& value) {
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
  if (digits == 0 || points > 1) {
    return false;
  }
  char* end = nullptr;
  value = std::strtod(text, &end);
  return *end == '\0' && value >= MIN_DURATION_S && value <= MAX_DURATION_S;
}

enum option_code {
  OPTION_COUNTS = 256,
  OPTION_SAMPLES,
  OPTION_DURATION,
  OPTION_CPU,
  OPTION_JSON,
  OPTION_VERSION
};

constexpr option LONG_OPTIONS[] = {
    {"counts", required_argument, nullptr, OPTION_COUNTS},
    {"samples", required_argument, nullptr, OPTION_SAMPLES},
    {"duration", required_argument, nullptr, OPTION_DURATION},
    {"cpu", required_argument, nullptr, OPTION_CPU},
    {"json", no_argument, nullptr, OPTION_JSON},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

// 0 when the options were read; else the status to exit with (after --help
// or --version, EXIT_SUCCESS, passed on as -1).
int parse_options(int argc, char** argv, options& chosen) {
  chosen.count_total = 0;
  for (const std::int32_t n : DEFAULT_COUNTS) {
    chosen.counts[chosen.count_total++] = n;
  }
  chosen.samples = DEFAULT_SAMPLES;
  chosen.duration_s = DEFAULT_DURATION_S;
  chosen.pin = false;
  chosen.processor = 0;
  chosen.json = false;
  opterr = 0;  // the messages below, in the project's form
  for (;;) {
    const int previous_index = optind;
    const int code = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
    if (code == -1) {
      break;
    }
    unsigned long long value = 0;
    switch (code) {
      case 'h':
        print_help();
        return -1;
      case OPTION_VERSION:
        std::printf("%s %s\n", NAME, SUMBENCH_VERSION);
        return -1;
      case OPTION_JSON:
        chosen.json = true;
        break;
      case OPTION_COUNTS:
        if (!parse_counts(optarg, chosen)) {
          return usage_error("not a list of at most 16 counts from 0 to 2147483647", optarg);
        }
        break;
      case OPTION_SAMPLES:
        if (!parse_whole(optarg, std::strlen(optarg), MAX_SAMPLES, value) || value < MIN_SAMPLES) {
          return usage_error("not a sample count from 1000 to 100000000", optarg);
        }
        chosen.samples = static_cast<std::size_t>(value);
        break;
      case OPTION_DURATION:
        if (!parse_seconds(optarg, chosen.duration_s)) {
          return usage_error("not a duration from 0.1 to 3600 seconds", optarg);
        }
        break;
      case OPTION_CPU:
        if (!parse_whole(optarg, std::strlen(optarg), UINT32_MAX, value)) {
          return usage_error("not a processor number", optarg);
        }
        chosen.pin = true;
        chosen.processor = static_cast<unsigned>(value);
        break;
      case ':':
        return usage_error("missing a value after", argv[optind - 1]);
      default:
        return usage_error("unknown argument", argv[std::min(previous_index, argc - 1)]);
    }
  }
  if (optind < argc) {
    return usage_error("unknown argument", argv[optind]);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stamps and samples

volatile std::int64_t latency_start_stamp = 0;
volatile std::int64_t latency_stop_stamp = 0;
// Decided once, before any sample; the same branch in every sample.
bool stop_with_rdtscp = false;

// Real calls, never inlined, as in the program: their cost is what the empty
// samples measure.
SUMBENCH_OUT_OF_LINE void latency_stamp_start() {
  latency_start_stamp = cpu_fenced_time_stamp();
}

SUMBENCH_OUT_OF_LINE void latency_stamp_stop() {
  latency_stop_stamp = cpu_fenced_time_stamp_end(stop_with_rdtscp);
}

std::int64_t stamped_difference() {
  return latency_stop_stamp - latency_start_stamp;
}

// Between the stamps of a kernel sample there is only the argument load and
// a direct call; its result stays in its register.
template <sum_kernel* Kernel>
void take_samples(std::int32_t n, std::span<std::int64_t> empty, std::span<std::int64_t> kernel) {
  for (std::size_t i = 0; i < empty.size(); ++i) {
    latency_stamp_start();
    latency_stamp_stop();
    empty[i] = stamped_difference();
    latency_stamp_start();
    SUMBENCH_KEEP_VALUE(Kernel(n));
    latency_stamp_stop();
    kernel[i] = stamped_difference();
  }
}

using sampler = void (*)(std::int32_t, std::span<std::int64_t>, std::span<std::int64_t>);

template <std::size_t... Kernel>
constexpr std::array<sampler, sizeof...(Kernel)> kernel_samplers(std::index_sequence<Kernel...>) {
  return {take_samples<KERNELS[Kernel].function>...};
}

constexpr std::array<sampler, KERNEL_COUNT> KERNEL_SAMPLERS =
    kernel_samplers(std::make_index_sequence<KERNEL_COUNT>());

// A calibration chain: Adds dependent one-cycle additions, called like a
// kernel, so that it costs Adds cycles plus what any call costs.
template <int Adds>
SUMBENCH_OUT_OF_LINE std::int32_t addition_chain(std::int32_t value) {
  __asm__ __volatile__(
      ".rept %c1\n\t"
      "addl $1, %0\n\t"
      ".endr"
      : "+r"(value)
      : "i"(Adds)
      : "cc");
  return value;
}

struct calibration_chain {
  int adds;
  sampler sample;
};

constexpr calibration_chain CALIBRATION_CHAINS[] = {
    {20, take_samples<addition_chain<20>>},
    {CALIBRATION_CHECKED_ADDS, take_samples<addition_chain<CALIBRATION_CHECKED_ADDS>>},
    {240, take_samples<addition_chain<240>>},
};
constexpr std::size_t CALIBRATION_COUNT = std::size(CALIBRATION_CHAINS);

// One pass of the long addition chain: CHAIN_BLOCKS * CHAIN_BLOCK_ADDS
// additions, each waiting for the one before; the loop's own count runs
// beside them.
SUMBENCH_OUT_OF_LINE void run_addition_chain() {
  std::uint32_t value = 0;
  std::uint32_t blocks = CHAIN_BLOCKS;
  __asm__ __volatile__(
      "1:\n\t"
      ".rept %c2\n\t"
      "addl $1, %0\n\t"
      ".endr\n\t"
      "decl %1\n\t"
      "jnz 1b"
      : "+r"(value), "+r"(blocks)
      : "i"(CHAIN_BLOCK_ADDS)
      : "cc");
  SUMBENCH_KEEP_VALUE(value);
}

// The fastest of a few timed passes of the long chain, in ticks.
std::int64_t time_addition_chain(int passes) {
  std::int64_t fastest = 0;
  for (int pass = 0; pass < passes; ++pass) {
    latency_stamp_start();
    run_addition_chain();
    latency_stamp_stop();
    const std::int64_t ticks = stamped_difference();
    if (ticks > 0 && (fastest == 0 || ticks < fastest)) {
      fastest = ticks;
    }
  }
  return fastest;
}

// Core cycles per counter tick over the run: the fastest of a few passes of
// the long chain each round, so that the figure follows the host's states as
// the lines' batches do (a busy neighbour slows the chain as it slows the
// kernels), averaged over the rounds.
constexpr double CHAIN_CYCLES = static_cast<double>(CHAIN_BLOCKS) * CHAIN_BLOCK_ADDS;

double cycles_per_tick_of(std::span<const std::int64_t> fastest_passes) {
  double sum = 0;
  double count = 0;
  for (const std::int64_t ticks : fastest_passes) {
    if (ticks > 0) {
      sum += static_cast<double>(ticks);
      count += 1;
    }
  }
  return count > 0 ? CHAIN_CYCLES / (sum / count) : 0;
}

// One round's cycles per tick, from its own pass; 0 where none was timed.
double round_cycles_per_tick(std::int64_t fastest_pass) {
  return fastest_pass > 0 ? CHAIN_CYCLES / static_cast<double>(fastest_pass) : 0;
}

// ---------------------------------------------------------------------------
// The run: one record per timed line, rendered by each printer

enum class line_kind { kernel, calibration };

struct timed_line {
  line_kind kind;
  const char* name;   // kernel name, or "chain"
  const char* label;  // for people
  std::int32_t n;     // the count, or the chain's additions
  sampler sample;
  latency_accumulator sums;
  latency_estimate estimate;
  cycles_estimate cycles;
};

struct comparison_line {
  std::int32_t n;
  const char* reference;  // the first kernel of the table
  const char* other;
  latency_comparison result;
};

struct machine {
  double quantum_ticks;
  double cycles_per_tick;
  bool hypervisor;
  char processor[BRAND_CAPACITY];
};

struct run_plan {
  std::size_t rounds;
  std::size_t batch_samples;
  double duration_s;
};

struct run_report {
  machine facts;
  run_plan plan;
  double spread_s;  // from the first batch to the last
  std::size_t line_total;
  timed_line lines[KERNEL_COUNT * MAX_COUNTS + CALIBRATION_COUNT];
  std::size_t comparison_total;
  comparison_line comparisons[(KERNEL_COUNT - 1) * MAX_COUNTS];
  double worst_calibration_error;          // of the checked chains, as a fraction
  std::int64_t chain_passes[MAX_BATCHES];  // one pass of the long chain a round
  double round_cycles_per_tick[MAX_BATCHES];
};

double expected_chain_ticks(const run_report& report, const timed_line& chain) {
  return report.facts.cycles_per_tick > 0 ? chain.n / report.facts.cycles_per_tick : 0;
}

bool calibration_is_off(const run_report& report) {
  return report.worst_calibration_error > CALIBRATION_TOLERANCE;
}

void show_progress(bool on_terminal, std::size_t done, std::size_t total, double left_s) {
  if (!on_terminal) {
    return;
  }
  if (done == total) {
    std::fprintf(stderr, "\r\033[K");
  } else {
    std::fprintf(stderr, "\r\033[K%s: batch %zu of %zu, %.0f s left", NAME, done + 1, total,
                 std::max(left_s, 0.0));
  }
  std::fflush(stderr);
}

// Samples every line in turn, a batch each round, with a pause after each
// round so that the rounds spread over the planned duration.
void take_rounds(run_report& report, std::span<std::int64_t> empty,
                 std::span<std::int64_t> kernel) {
  const bool on_terminal = stderr_is_terminal();
  const run_plan& plan = report.plan;
  const auto started = std::chrono::steady_clock::now();
  const double interval_s = plan.duration_s / static_cast<double>(plan.rounds);
  for (std::size_t round = 0; round < plan.rounds; ++round) {
    const double elapsed_s = seconds(std::chrono::steady_clock::now() - started).count();
    show_progress(on_terminal, round, plan.rounds, plan.duration_s - elapsed_s);
    const double wait_s = static_cast<double>(round) * interval_s - elapsed_s;
    if (wait_s > 0) {
      pause_milliseconds(static_cast<std::uint32_t>(std::lround(wait_s * 1000)));
    }
    // After a pause the core is idle and slow to come up: passes of the long
    // chain wake it before any line's batch, and a few more, timed after the
    // batches, give the round's cycles per tick.
    static_cast<void>(time_addition_chain(CHAIN_WAKE_PASSES));
    for (std::size_t i = 0; i < report.line_total; ++i) {
      timed_line& line = report.lines[i];
      const auto empty_part = empty.first(plan.batch_samples);
      const auto kernel_part = kernel.first(plan.batch_samples);
      line.sample(line.n, empty_part, kernel_part);
      add_batch(line.sums, empty_part, kernel_part);
    }
    report.chain_passes[round] = time_addition_chain(CHAIN_PASSES_PER_ROUND);
  }
  report.spread_s = seconds(std::chrono::steady_clock::now() - started).count();
  report.facts.cycles_per_tick = cycles_per_tick_of(std::span(report.chain_passes, plan.rounds));
  for (std::size_t round = 0; round < plan.rounds; ++round) {
    report.round_cycles_per_tick[round] = round_cycles_per_tick(report.chain_passes[round]);
  }
  show_progress(on_terminal, plan.rounds, plan.rounds, 0);
}

void add_line(run_report& report, line_kind kind, const char* name, const char* label,
              std::int32_t n, sampler sample) {
  report.lines[report.line_total++] = {kind, name, label, n, sample, {}, {}, {}};
}

void finish_report(run_report& report, std::size_t counts) {
  for (std::size_t i = 0; i < report.line_total; ++i) {
    timed_line& line = report.lines[i];
    line.estimate = finish_estimate(line.sums);
    line.cycles = estimate_cycles(
        line.sums, std::span<const double>(report.round_cycles_per_tick, report.plan.rounds));
    if (line.kind == line_kind::calibration && line.n >= CALIBRATION_CHECKED_ADDS) {
      const double expected = expected_chain_ticks(report, line);
      const double error = line.estimate.valid && expected > 0
                               ? std::fabs(line.estimate.mean_difference_ticks / expected - 1)
                               : 1;
      report.worst_calibration_error = std::max(report.worst_calibration_error, error);
    }
  }
  // Every kernel against the first of the table, at each count; the lines of
  // kernel k at count c are at k * counts + c.
  for (std::size_t k = 1; k < KERNEL_COUNT; ++k) {
    for (std::size_t c = 0; c < counts; ++c) {
      const timed_line& reference = report.lines[c];
      const timed_line& other = report.lines[k * counts + c];
      report.comparisons[report.comparison_total++] = {reference.n, reference.name, other.name,
                                                       compare_lines(reference.sums, other.sums)};
    }
  }
}

// ---------------------------------------------------------------------------
// Printers

// `text` as the inside of a JSON string.
void print_json_text(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (*c == '"' || *c == '\\') {
      std::printf("\\%c", *c);
    } else if (byte < 0x20) {
      std::printf("\\u%04x", byte);
    } else {
      std::putchar(*c);
    }
  }
}

// A number, or null where there is none.
void print_json_number(bool valid, double value, const char* format = "%.3f") {
  if (valid && std::isfinite(value)) {
    std::printf(format, value);
  } else {
    std::printf("null");
  }
}

// [low, high], or null where there is none.
void print_json_interval(bool valid, double low, double high) {
  if (valid) {
    std::printf("[%.3f, %.3f]", low, high);
  } else {
    std::printf("null");
  }
}

void print_json_line(const timed_line& line) {
  const latency_estimate& e = line.estimate;
  std::printf("\"samples\": %zu, \"batches\": %zu, \"skipped_batches\": %zu, ", e.samples,
              e.batches, e.skipped_batches);
  std::printf("\"min_difference_ticks\": ");
  if (e.valid) {
    std::printf("%lld", static_cast<long long>(e.min_difference_ticks));
  } else {
    std::printf("null");
  }
  std::printf(", \"mean_difference_ticks\": ");
  print_json_number(e.valid, e.mean_difference_ticks);
  std::printf(", \"ci95_ticks\": ");
  print_json_interval(e.valid, e.ci95_low_ticks, e.ci95_high_ticks);
  std::printf(", \"cycles\": ");
  print_json_number(line.cycles.valid, line.cycles.mean_cycles);
  std::printf(", \"ci95_cycles\": ");
  print_json_interval(line.cycles.valid, line.cycles.ci95_low_cycles, line.cycles.ci95_high_cycles);
  std::printf(", \"batch_p10_ticks\": ");
  print_json_number(e.valid, e.batch_p10_ticks);
  std::printf(", \"batch_p90_ticks\": ");
  print_json_number(e.valid, e.batch_p90_ticks);
  std::printf(", \"unstable\": %s", e.valid && e.unstable ? "true" : "false");
}

void print_json(const run_report& report) {
  const machine& facts = report.facts;
  std::printf("{\"quantum_ticks\": %.4f, \"cycles_per_tick\": %.4f, \"hypervisor\": %s,\n",
              facts.quantum_ticks, facts.cycles_per_tick, facts.hypervisor ? "true" : "false");
  std::printf(" \"processor\": \"");
  print_json_text(facts.processor);
  std::printf("\", \"compiler\": \"");
  print_json_text(compiler_name());
  std::printf("\", \"version\": \"%s\",\n", SUMBENCH_VERSION);
  std::printf(
      " \"duration_s\": %.1f, \"spread_s\": %.1f, \"batches\": %zu, \"batch_samples\": %zu,\n",
      report.plan.duration_s, report.spread_s, report.plan.rounds, report.plan.batch_samples);
  std::printf(" \"kernels\": [");
  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    std::printf("%s{\"name\": \"%s\", \"label\": \"", k == 0 ? "" : ", ", KERNELS[k].name);
    print_json_text(KERNELS[k].label);
    std::printf("\"}");
  }
  std::printf("],\n \"lines\": [");
  bool first = true;
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::kernel) {
      continue;
    }
    std::printf("%s\n  {\"kernel\": \"%s\", \"label\": \"", first ? "" : ",", line.name);
    print_json_text(line.label);
    std::printf("\", \"n\": %d, ", line.n);
    print_json_line(line);
    std::printf("}");
    first = false;
  }
  std::printf("\n ],\n \"calibration\": [");
  first = true;
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::calibration) {
      continue;
    }
    std::printf("%s\n  {\"adds\": %d, \"expected_ticks\": %.3f, ", first ? "" : ",", line.n,
                expected_chain_ticks(report, line));
    print_json_line(line);
    std::printf("}");
    first = false;
  }
  std::printf("\n ],\n \"calibration_off_by\": %.3f, \"calibration_warning\": ",
              report.worst_calibration_error);
  if (calibration_is_off(report)) {
    std::printf("\"calibration off by %.0f%%: figures below are not reliable here\"",
                100 * report.worst_calibration_error);
  } else {
    std::printf("null");
  }
  std::printf(",\n \"comparisons\": [");
  for (std::size_t i = 0; i < report.comparison_total; ++i) {
    const comparison_line& c = report.comparisons[i];
    std::printf("%s\n  {\"n\": %d, \"kernels\": [\"%s\", \"%s\"], \"faster\": ", i == 0 ? "" : ",",
                c.n, c.reference, c.other);
    if (c.result.valid) {
      std::printf("\"%s\", \"ratio\": %.4f, \"ci95\": [%.4f, %.4f]}",
                  c.result.first_faster ? c.reference : c.other, c.result.ratio, c.result.ci95_low,
                  c.result.ci95_high);
    } else {
      std::printf("null, \"ratio\": null, \"ci95\": null}");
    }
  }
  std::printf("\n ]}\n");
}

// "mean +- half-interval", or "no estimate".
void format_interval(char* text, std::size_t capacity, bool valid, double mean, double low,
                     double high) {
  if (valid) {
    std::snprintf(text, capacity, "%.1f +- %.1f", mean, (high - low) / 2);
  } else {
    std::snprintf(text, capacity, "no estimate");
  }
}

void format_cycles(char* text, std::size_t capacity, const cycles_estimate& c) {
  format_interval(text, capacity, c.valid, c.mean_cycles, c.ci95_low_cycles, c.ci95_high_cycles);
}

void format_estimate(char* text, std::size_t capacity, const latency_estimate& e) {
  format_interval(text, capacity, e.valid, e.mean_difference_ticks, e.ci95_low_ticks,
                  e.ci95_high_ticks);
}

void print_table(const run_report& report) {
  const machine& facts = report.facts;
  std::printf("%s %s: %s, %s%s\n", NAME, SUMBENCH_VERSION, facts.processor, compiler_name(),
              facts.hypervisor ? ", under a hypervisor" : "");
  std::printf("counter step %.2f ticks; %.3f core cycles per tick\n", facts.quantum_ticks,
              facts.cycles_per_tick);
  std::printf("%zu samples per line in %zu batches, spread over %.0f s\n",
              report.plan.batch_samples * report.plan.rounds, report.plan.rounds, report.spread_s);
  if (report.spread_s < SHORT_DURATION_S) {
    std::printf("a short run: each interval covers only these %.1f s of the host\n",
                report.spread_s);
  }
  std::printf("\n%-7s %10s  %-22s %-20s %-20s %s\n", "kernel", "n", "ticks (95% interval)",
              "batches p10..p90", "min difference", "cycles (95% interval)");
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::kernel) {
      continue;
    }
    const latency_estimate& e = line.estimate;
    char interval[TEXT_CAPACITY];
    format_estimate(interval, sizeof interval, e);
    char levels[TEXT_CAPACITY];
    std::snprintf(levels, sizeof levels, "%.1f..%.1f%s", e.batch_p10_ticks, e.batch_p90_ticks,
                  e.unstable ? " unstable" : "");
    char minimum[TEXT_CAPACITY];
    std::snprintf(minimum, sizeof minimum, "%lld (%.1f steps)",
                  static_cast<long long>(e.min_difference_ticks),
                  facts.quantum_ticks > 0
                      ? static_cast<double>(e.min_difference_ticks) / facts.quantum_ticks
                      : 0.0);
    char cycles[TEXT_CAPACITY];
    format_cycles(cycles, sizeof cycles, line.cycles);
    std::printf("%-7s %10d  %-22s %-20s %-20s %s\n", line.name, line.n, interval,
                e.valid ? levels : "", e.valid ? minimum : "", cycles);
  }
  std::printf("\n");
  for (std::size_t i = 0; i < report.comparison_total; ++i) {
    const comparison_line& c = report.comparisons[i];
    if (!c.result.valid) {
      std::printf("%s and %s at n = %d: no comparison\n", c.reference, c.other, c.n);
      continue;
    }
    std::printf("%s is %.2fx faster than %s at n = %d (95%% interval %.2f-%.2f)\n",
                c.result.first_faster ? c.reference : c.other, c.result.ratio,
                c.result.first_faster ? c.other : c.reference, c.n, c.result.ci95_low,
                c.result.ci95_high);
  }
  std::printf("\ncalibration: chains of dependent additions, expected adds / cycles per tick\n");
  std::printf("%-7s %10s  %-22s %10s  %s\n", "adds", "expected", "ticks (95% interval)", "off by",
              "cycles (95% interval)");
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::calibration) {
      continue;
    }
    const double expected = expected_chain_ticks(report, line);
    char interval[TEXT_CAPACITY];
    format_estimate(interval, sizeof interval, line.estimate);
    char cycles[TEXT_CAPACITY];
    format_cycles(cycles, sizeof cycles, line.cycles);
    std::printf("%-7d %10.1f  %-22s %9.1f%%  %s\n", line.n, expected, interval,
                expected > 0 ? 100 * (line.estimate.mean_difference_ticks / expected - 1) : 0.0,
                cycles);
  }
  if (calibration_is_off(report)) {
    std::printf("calibration off by %.0f%%: figures below are not reliable here\n",
                100 * report.worst_calibration_error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  options chosen{};
  const int parsed = parse_options(argc, argv, chosen);
  if (parsed != 0) {
    return parsed < 0 ? (std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE) : parsed;
  }
  if (chosen.pin) {
    const char* reason = pin_to_processor(chosen.processor);
    if (reason != nullptr) {
      std::fprintf(stderr, "%s: cannot run on CPU %u only: %s\n", NAME, chosen.processor, reason);
      return EXIT_FAILURE;
    }
  }
  stop_with_rdtscp = rdtscp_available();
  static run_report report{};
  processor_brand(report.facts.processor, sizeof report.facts.processor);
  report.facts.hypervisor = hypervisor_present();
  const auto rounds = static_cast<std::size_t>(chosen.duration_s / ROUND_INTERVAL_S);
  report.plan.rounds = std::clamp(rounds, MIN_ROUNDS, MAX_BATCHES);
  report.plan.batch_samples = std::max<std::size_t>(1, chosen.samples / report.plan.rounds);
  report.plan.duration_s = chosen.duration_s;

  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    for (std::size_t c = 0; c < chosen.count_total; ++c) {
      add_line(report, line_kind::kernel, KERNELS[k].name, KERNELS[k].label, chosen.counts[c],
               KERNEL_SAMPLERS[k]);
    }
  }
  for (const calibration_chain& chain : CALIBRATION_CHAINS) {
    add_line(report, line_kind::calibration, "chain", "dependent additions", chain.adds,
             chain.sample);
  }

  const std::size_t buffer = std::max(report.plan.batch_samples, PILOT_SAMPLES);
  std::vector<std::int64_t> empty(buffer);
  std::vector<std::int64_t> kernel(buffer);
  std::vector<std::int64_t> scratch(buffer);
  set_process_priority_high();
  report.facts.quantum_ticks = measure_counter_step_ticks();
  for (std::size_t i = 0; i < report.line_total; ++i) {
    timed_line& line = report.lines[i];
    const auto empty_pilot = std::span(empty).first(PILOT_SAMPLES);
    const auto kernel_pilot = std::span(kernel).first(PILOT_SAMPLES);
    line.sample(line.n, empty_pilot, kernel_pilot);
    line.sums = start_accumulating(
        windows_from_pilot(empty_pilot, kernel_pilot, report.facts.quantum_ticks, scratch));
  }
  take_rounds(report, empty, kernel);
  set_process_priority_normal();
  finish_report(report, chosen.count_total);

  if (chosen.json) {
    print_json(report);
  } else {
    print_table(report);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", NAME, std::strerror(errno != 0 ? errno : EIO));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
