// sumbench-latency: what one call of each sum kernel costs, resolved below
// the counter's step, with a 95% interval, in ticks and in core cycles.
//
// A sample is the difference of two stamps: LFENCE then RDTSC before the
// call; RDTSCP then LFENCE after it (LFENCE, RDTSC, LFENCE where there is no
// RDTSCP). Empty samples (the two stamps alone) and kernel samples (one call
// between them) are taken in turn, so that drift and interruptions hit both
// alike. The statistics are in latency_statistics.h.
//
// A tick is one step of the time-stamp counter, which runs at a fixed rate: a
// slice of time, not a core cycle. Cycles per tick are measured in the same
// run, by timing a long chain of dependent single-cycle additions.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

#include "common/machine_facts.h"
#include "cpu/cpu.h"
#include "cpu/optimiser_barrier.h"
#include "cpu/target.h"
#include "kernels/sum_kernels.h"
#include "latency/latency_statistics.h"
#include "platform/platform.h"

#if !SUMBENCH_COMPILER_GNU
#error "sumbench-latency: its addition chain needs GCC or Clang inline assembly"
#endif

#if !defined(SUMBENCH_VERSION)
#error "sumbench-latency: SUMBENCH_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* NAME = "sumbench-latency";
constexpr int EXIT_USAGE = 2;
constexpr std::size_t DEFAULT_SAMPLES = 4000000;
constexpr std::size_t MIN_SAMPLES = 1000;
constexpr std::size_t MAX_SAMPLES = 100000000;
// Samples per line for the windows, before the batches.
constexpr std::size_t PILOT_SAMPLES = 20001;
constexpr std::size_t MAX_COUNTS = 16;
constexpr std::int32_t DEFAULT_COUNTS[] = {0, 99};
// The addition chain: CHAIN_BLOCKS passes of CHAIN_BLOCK_ADDS dependent
// additions, each one cycle on every x86 core of the last twenty years.
constexpr std::uint32_t CHAIN_BLOCKS = 20000;
constexpr std::uint32_t CHAIN_BLOCK_ADDS = 50;
constexpr int CHAIN_RUNS = 15;
constexpr std::size_t BRAND_CAPACITY = 64;

struct options {
  std::int32_t counts[MAX_COUNTS];
  std::size_t count_total;
  std::size_t samples;
  bool pin;
  unsigned processor;
  bool json;
};

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: %s [--counts N[,N...]] [--samples K] [--cpu C] [--json]\n", NAME);
}

void print_help() {
  print_usage(stdout);
  std::printf("       %s --help | --version\n", NAME);
  std::printf(
      "\n"
      "Times single calls of both sum kernels at each count, resolving below the\n"
      "time-stamp counter's step: the difference of the mean kernel and empty samples\n"
      "(each within %g counter steps of its median), with a 95%% interval from %zu\n"
      "batch means, in ticks and in core cycles.\n"
      "\n"
      "options:\n"
      "  --counts N[,N...]  the counts n to time, 0 to 2147483647 (default: 0,99)\n"
      "  --samples K        empty and kernel samples per line, %zu to %zu\n"
      "                     (default: %zu, a few seconds in all); the lines\n"
      "                     take their batches in turn\n"
      "  --cpu C            run on processor C only (numbered from 0)\n"
      "  --json             print one JSON object instead of the table\n"
      "  --help             print this help and exit\n"
      "  --version          print the version and exit\n",
      WINDOW_STEPS, INTERVAL_BATCHES, MIN_SAMPLES, MAX_SAMPLES, DEFAULT_SAMPLES);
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

// 0 when the options were read; else the status to exit with (after --help
// or --version, EXIT_SUCCESS, passed on as -1).
int parse_options(int argc, char** argv, options& chosen) {
  chosen.count_total = 0;
  for (const std::int32_t n : DEFAULT_COUNTS) {
    chosen.counts[chosen.count_total++] = n;
  }
  chosen.samples = DEFAULT_SAMPLES;
  chosen.pin = false;
  chosen.processor = 0;
  chosen.json = false;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const bool takes_value = std::strcmp(option, "--counts") == 0 ||
                             std::strcmp(option, "--samples") == 0 ||
                             std::strcmp(option, "--cpu") == 0;
    if (takes_value && i + 1 == argc) {
      return usage_error("missing a value after", option);
    }
    unsigned long long value = 0;
    if (std::strcmp(option, "--help") == 0) {
      print_help();
      return -1;
    } else if (std::strcmp(option, "--version") == 0) {
      std::printf("%s %s\n", NAME, SUMBENCH_VERSION);
      return -1;
    } else if (std::strcmp(option, "--json") == 0) {
      chosen.json = true;
    } else if (std::strcmp(option, "--counts") == 0) {
      if (!parse_counts(argv[++i], chosen)) {
        return usage_error("not a list of at most 16 counts from 0 to 2147483647", argv[i]);
      }
    } else if (std::strcmp(option, "--samples") == 0) {
      const char* text = argv[++i];
      if (!parse_whole(text, std::strlen(text), MAX_SAMPLES, value) || value < MIN_SAMPLES) {
        return usage_error("not a sample count from 1000 to 100000000", text);
      }
      chosen.samples = static_cast<std::size_t>(value);
    } else if (std::strcmp(option, "--cpu") == 0) {
      const char* text = argv[++i];
      if (!parse_whole(text, std::strlen(text), UINT32_MAX, value)) {
        return usage_error("not a processor number", text);
      }
      chosen.pin = true;
      chosen.processor = static_cast<unsigned>(value);
    } else {
      return usage_error("unknown argument", option);
    }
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
  cpu_load_fence();
  latency_start_stamp = cpu_read_time_stamp();
}

SUMBENCH_OUT_OF_LINE void latency_stamp_stop() {
  if (stop_with_rdtscp) {
    latency_stop_stamp = cpu_read_time_stamp_rdtscp();
    cpu_load_fence();
  } else {
    cpu_load_fence();
    latency_stop_stamp = cpu_read_time_stamp();
    cpu_load_fence();
  }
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

// One pass of the addition chain: CHAIN_BLOCKS * CHAIN_BLOCK_ADDS additions,
// each waiting for the one before; the loop's own count runs beside them.
SUMBENCH_OUT_OF_LINE void run_addition_chain() {
  std::uint32_t value = 0;
  std::uint32_t blocks = CHAIN_BLOCKS;
  __asm__ __volatile__(
      "1:\n\t"
      ".rept 50\n\t"
      "addl $1, %0\n\t"
      ".endr\n\t"
      "decl %1\n\t"
      "jnz 1b"
      : "+r"(value), "+r"(blocks)
      :
      : "cc");
  static_assert(CHAIN_BLOCK_ADDS == 50, "the chain's .rept count");
  SUMBENCH_KEEP_VALUE(value);
}

// Core cycles per counter tick: the fastest of several passes of the chain.
double measure_cycles_per_tick() {
  std::int64_t fastest = 0;
  for (int run = 0; run < CHAIN_RUNS; ++run) {
    latency_stamp_start();
    run_addition_chain();
    latency_stamp_stop();
    const std::int64_t ticks = stamped_difference();
    if (ticks > 0 && (fastest == 0 || ticks < fastest)) {
      fastest = ticks;
    }
  }
  constexpr double CHAIN_CYCLES = static_cast<double>(CHAIN_BLOCKS) * CHAIN_BLOCK_ADDS;
  return fastest > 0 ? CHAIN_CYCLES / static_cast<double>(fastest) : 0;
}

// ---------------------------------------------------------------------------
// The run

struct line {
  const char* kernel;
  std::int32_t n;
  latency_estimate estimate;
};

struct machine {
  double quantum_ticks;
  double cycles_per_tick;
  bool hypervisor;
  char processor[BRAND_CAPACITY];
};

void show_progress(bool on_terminal, std::size_t done, std::size_t total) {
  if (!on_terminal) {
    return;
  }
  if (done == total) {
    std::fprintf(stderr, "\r\033[K");
  } else {
    std::fprintf(stderr, "\r%s: batch %zu of %zu", NAME, done + 1, total);
  }
  std::fflush(stderr);
}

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

void print_json(const machine& facts, const line* lines, std::size_t total) {
  std::printf("{\"quantum_ticks\": %.4f, \"cycles_per_tick\": %.4f, \"hypervisor\": %s,\n",
              facts.quantum_ticks, facts.cycles_per_tick, facts.hypervisor ? "true" : "false");
  std::printf(" \"processor\": \"");
  print_json_text(facts.processor);
  std::printf("\", \"compiler\": \"");
  print_json_text(compiler_name());
  std::printf("\", \"version\": \"%s\",\n \"lines\": [", SUMBENCH_VERSION);
  for (std::size_t i = 0; i < total; ++i) {
    const latency_estimate& e = lines[i].estimate;
    std::printf(
        "%s\n  {\"kernel\": \"%s\", \"n\": %d, \"samples\": %zu, "
        "\"min_difference_ticks\": %lld, \"mean_difference_ticks\": %.3f, "
        "\"ci95_ticks\": [%.3f, %.3f], \"cycles\": %.3f}",
        i == 0 ? "" : ",", lines[i].kernel, lines[i].n, e.samples,
        static_cast<long long>(e.min_difference_ticks), e.mean_difference_ticks, e.ci95_low_ticks,
        e.ci95_high_ticks, e.mean_difference_ticks * facts.cycles_per_tick);
  }
  std::printf("\n ]}\n");
}

void print_table(const machine& facts, const line* lines, std::size_t total) {
  std::printf("%s %s: %s, %s%s\n", NAME, SUMBENCH_VERSION, facts.processor, compiler_name(),
              facts.hypervisor ? ", under a hypervisor" : "");
  std::printf("counter step %.2f ticks; %.3f core cycles per tick; %zu samples per line\n\n",
              facts.quantum_ticks, facts.cycles_per_tick, lines[0].estimate.samples);
  std::printf("%-7s %10s  %-22s %-20s %8s\n", "kernel", "n", "ticks (95% interval)",
              "min difference", "cycles");
  for (std::size_t i = 0; i < total; ++i) {
    const latency_estimate& e = lines[i].estimate;
    char interval[48];
    std::snprintf(interval, sizeof interval, "%.1f +- %.1f", e.mean_difference_ticks,
                  (e.ci95_high_ticks - e.ci95_low_ticks) / 2);
    char minimum[48];
    std::snprintf(minimum, sizeof minimum, "%lld (%.1f steps)",
                  static_cast<long long>(e.min_difference_ticks),
                  facts.quantum_ticks > 0
                      ? static_cast<double>(e.min_difference_ticks) / facts.quantum_ticks
                      : 0.0);
    std::printf("%-7s %10d  %-22s %-20s %8.1f\n", lines[i].kernel, lines[i].n, interval, minimum,
                e.mean_difference_ticks * facts.cycles_per_tick);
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
  machine facts{};
  processor_brand(facts.processor, sizeof facts.processor);
  facts.hypervisor = hypervisor_present();

  // The lines take their batches in turn, so that every line sees the same
  // stretches of time: a host whose speed changes from one second to the
  // next changes every line alike.
  const std::size_t batch = chosen.samples / INTERVAL_BATCHES;
  const std::size_t buffer = std::max(batch, PILOT_SAMPLES);
  std::vector<std::int64_t> empty(buffer);
  std::vector<std::int64_t> kernel(buffer);
  std::vector<std::int64_t> scratch(buffer);
  line lines[2 * MAX_COUNTS] = {};
  latency_accumulator sums[2 * MAX_COUNTS] = {};
  std::size_t total = 0;
  for (const char* name : {"looped", "closed"}) {
    for (std::size_t i = 0; i < chosen.count_total; ++i) {
      lines[total++] = {name, chosen.counts[i], {}};
    }
  }

  const bool on_terminal = stderr_is_terminal();
  set_process_priority_high();
  facts.quantum_ticks = measure_counter_step_ticks();
  facts.cycles_per_tick = measure_cycles_per_tick();
  const auto sample = [&](const line& one, std::size_t count) {
    const std::span empty_part = std::span(empty).first(count);
    const std::span kernel_part = std::span(kernel).first(count);
    if (std::strcmp(one.kernel, "looped") == 0) {
      take_samples<sum_multiples_looped>(one.n, empty_part, kernel_part);
    } else {
      take_samples<sum_multiples_closed>(one.n, empty_part, kernel_part);
    }
  };
  for (std::size_t i = 0; i < total; ++i) {
    sample(lines[i], PILOT_SAMPLES);
    sums[i] = start_accumulating(windows_from_pilot(std::span(empty).first(PILOT_SAMPLES),
                                                    std::span(kernel).first(PILOT_SAMPLES),
                                                    facts.quantum_ticks, scratch));
  }
  for (std::size_t b = 0; b < INTERVAL_BATCHES; ++b) {
    show_progress(on_terminal, b, INTERVAL_BATCHES);
    for (std::size_t i = 0; i < total; ++i) {
      sample(lines[i], batch);
      add_batch(sums[i], std::span(empty).first(batch), std::span(kernel).first(batch));
    }
  }
  show_progress(on_terminal, INTERVAL_BATCHES, INTERVAL_BATCHES);
  set_process_priority_normal();
  for (std::size_t i = 0; i < total; ++i) {
    lines[i].estimate = finish_estimate(sums[i]);
  }

  if (chosen.json) {
    print_json(facts, lines, total);
  } else {
    print_table(facts, lines, total);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", NAME, std::strerror(errno != 0 ? errno : EIO));
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
