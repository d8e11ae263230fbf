// A second opinion on the program's figures: Google Benchmark times the same
// routines over many calls, and each result is also given in
// time-stamp-counter ticks per call. Before the benchmarks it records what
// decides how far single-call tick figures can be trusted on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/processor_facts.h"
#include "driver/timing_blocks.h"
#include "kernels/kernel_table.h"
#include "platform/platform.h"
#include "timing/cycle_sampler.h"

using namespace sumbench;

#if !defined(SUMBENCH_VERSION)
#error "sumbench-crosscheck: SUMBENCH_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* NAME = "sumbench-crosscheck";
constexpr int EXIT_USAGE = 2;

constexpr std::size_t OVERHEAD_SAMPLES = SAMPLE_REPETITIONS + 1;
constexpr auto CALIBRATION_TIME = std::chrono::milliseconds(200);
constexpr std::size_t BRAND_CAPACITY = 64;
// The closed form at every remainder n mod 15, after this many blocks: its
// cost depends on the remainder, not on the blocks.
constexpr std::int32_t REMAINDER_BLOCKS[] = {6, 6666};

struct sample_spread {
  std::int64_t minimum;
  std::int64_t median;
};

sample_spread spread_of(std::array<std::int64_t, OVERHEAD_SAMPLES>& samples) {
  std::sort(samples.begin(), samples.end());
  return {samples.front(), samples[samples.size() / 2]};
}

// Empty samples exactly as the program takes them: CPUID then RDTSC, twice.
sample_spread cpuid_stamp_overhead() {
  std::array<std::int64_t, OVERHEAD_SAMPLES> samples{};
  for (std::int64_t& sample : samples) {
    cycle_stamp_start();
    cycle_stamp_stop();
    sample = stop_stamp - start_stamp;
  }
  return spread_of(samples);
}

// The same with LFENCE in place of CPUID.
sample_spread lfence_stamp_overhead() {
  std::array<std::int64_t, OVERHEAD_SAMPLES> samples{};
  for (std::int64_t& sample : samples) {
    cpu_load_fence();
    const std::int64_t start = cpu_read_time_stamp();
    cpu_load_fence();
    const std::int64_t stop = cpu_read_time_stamp();
    sample = stop - start;
  }
  return spread_of(samples);
}

// Counter ticks per second, against the steady clock.
double calibrate_counter_hz() {
  const auto clock_start = std::chrono::steady_clock::now();
  const std::int64_t ticks_start = cpu_read_time_stamp();
  auto clock_now = clock_start;
  while (clock_now - clock_start < CALIBRATION_TIME) {
    clock_now = std::chrono::steady_clock::now();
  }
  const std::int64_t ticks_stop = cpu_read_time_stamp();
  const double seconds = std::chrono::duration<double>(clock_now - clock_start).count();
  return static_cast<double>(ticks_stop - ticks_start) / seconds;
}

template <sum_kernel* Kernel>
void time_kernel(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::int64_t ticks_start = cpu_read_time_stamp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kernel(n));
  }
  const std::int64_t ticks_stop = cpu_read_time_stamp();
  state.SetComplexityN(state.range(0));
  // The counter read around the whole timed loop. Its real time multiplied by
  // the calibrated tsc_hz of the context gives the same figure.
  state.counters["ticks_per_call"] = benchmark::Counter(
      static_cast<double>(ticks_stop - ticks_start), benchmark::Counter::kAvgIterations);
}

// The counts the program's timing blocks time, each once.
void program_counts(benchmark::internal::Benchmark* family) {
  for (std::size_t block = 0; block < TIMING_BLOCK_COUNT; ++block) {
    if (!counted_before(block)) {
      family->Arg(TIMING_BLOCKS[block].argument);
    }
  }
  family->UseRealTime();
}

// Growing counts, with the complexity the kernel's design states rather than
// one fitted: the report gives the coefficient.
void growing_counts(benchmark::internal::Benchmark* family, stated_growth growth) {
  family->RangeMultiplier(4)
      ->Range(1 << 4, 1 << 20)
      ->Complexity(growth == stated_growth::linear ? benchmark::oN : benchmark::o1)
      ->UseRealTime();
}

// n = 15k + r for r = 0 to 14: for a kernel of constant cost, the remainder
// integers are the only cost that varies.
void every_remainder(benchmark::internal::Benchmark* family) {
  for (const std::int32_t blocks : REMAINDER_BLOCKS) {
    for (std::int32_t remainder = 0; remainder < BLOCK_LENGTH; ++remainder) {
      family->Arg(blocks * BLOCK_LENGTH + remainder);
    }
  }
  family->UseRealTime();
}

using timed_kernel = void (*)(benchmark::State&);

template <std::size_t... Kernel>
constexpr std::array<timed_kernel, sizeof...(Kernel)> kernel_timers(
    std::index_sequence<Kernel...>) {
  return {time_kernel<KERNELS[Kernel].function>...};
}

constexpr std::array<timed_kernel, KERNEL_COUNT> KERNEL_TIMERS =
    kernel_timers(std::make_index_sequence<KERNEL_COUNT>());

// A kernel's benchmarks are named after its function, without its namespace
// or parameters: BM_ and the function's own name.
std::string benchmark_name(const kernel_entry& kernel) {
  std::string_view function(kernel.symbol);
  function = function.substr(0, function.find('('));
  const std::size_t scope = function.rfind("::");
  if (scope != std::string_view::npos) {
    function.remove_prefix(scope + 2);
  }
  std::string name("BM_");
  name.append(function);
  return name;
}

// Every kernel of the table at the program's counts, then at growing counts,
// then the constant ones at every remainder.
void register_kernels() {
  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    benchmark::RegisterBenchmark(benchmark_name(KERNELS[k]).c_str(), KERNEL_TIMERS[k])
        ->Apply(program_counts);
  }
  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    growing_counts(
        benchmark::RegisterBenchmark(benchmark_name(KERNELS[k]).c_str(), KERNEL_TIMERS[k]),
        KERNELS[k].growth);
  }
  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    if (KERNELS[k].growth == stated_growth::constant) {
      benchmark::RegisterBenchmark(benchmark_name(KERNELS[k]).append("_by_remainder").c_str(),
                                   KERNEL_TIMERS[k])
          ->Apply(every_remainder);
    }
  }
}

// Each context value is one number or one word, so that a reader of the JSON
// takes it as it is; the processor and the compiler are names.
void add_context(const char* key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  benchmark::AddCustomContext(key, text);
}

void add_context(const char* key, std::int64_t value) {
  benchmark::AddCustomContext(key, std::to_string(value));
}

void add_context(const char* key, bool value) {
  benchmark::AddCustomContext(key, value ? "yes" : "no");
}

// The kernel table, for the scripts: "kernels" lists the names (one word,
// comma-separated), and each name has its label and its benchmarks' name.
void add_kernel_context() {
  std::string names;
  for (const kernel_entry& kernel : KERNELS) {
    if (!names.empty()) {
      names.push_back(',');
    }
    names.append(kernel.name);
    benchmark::AddCustomContext(std::string("kernel_label_").append(kernel.name), kernel.label);
    benchmark::AddCustomContext(std::string("kernel_benchmark_").append(kernel.name),
                                benchmark_name(kernel));
  }
  benchmark::AddCustomContext("kernels", names);
}

}  // namespace

// ---------------------------------------------------------------------------
// The command line: the project's conventions around the library's flags

namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out, "usage: %s [--benchmark_FLAG=VALUE ...]\n", NAME);
}

void print_help() {
  char counts[BLOCK_COUNTS_TEXT_CAPACITY];
  format_block_counts(counts, sizeof counts);
  print_usage(stdout);
  std::printf("       %s --help | --version\n", NAME);
  std::printf(
      "\n"
      "Times every sum kernel over many calls with Google Benchmark, and gives each\n"
      "result also in time-stamp-counter ticks per call (ticks_per_call): at the\n"
      "program's counts (%s), at growing counts from 16 to 1048576 (with the\n"
      "complexity each kernel's design states, O(N) or O(1)), and each kernel of\n"
      "constant cost at every remainder n mod %d. Before the benchmarks it records\n"
      "the machine's facts in the context: processor, compiler, version, hypervisor,\n"
      "invariant counter, the counter's rate (tsc_hz) and step, the cost of an empty\n"
      "CPUID+RDTSC sample beside an LFENCE+RDTSC one, and the kernels (their names,\n"
      "labels and benchmark names).\n"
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
      "  -h, --help                            print this help and exit\n"
      "  --version                             print the version and exit\n"
      "\n"
      "Progress goes to standard error when it is a terminal and standard output is\n"
      "not. A --benchmark_out file that cannot be opened, or a failure to write the\n"
      "results, is an error (status 1); misuse, status 2: among it a repetition\n"
      "count that is not from 1 to 1000, and a filter that matches no benchmark.\n",
      counts, BLOCK_LENGTH);
}

[[nodiscard]] int usage_error(const char* what, std::string_view argument) {
  print_usage(stderr);
  std::fprintf(stderr, "%s: %s: '%.*s'\n", NAME, what, static_cast<int>(argument.size()),
               argument.data());
  return EXIT_USAGE;
}

// The value of `--FLAG=VALUE` when `argument` is that flag, else nullptr.
const char* flag_value(const char* argument, std::string_view flag) {
  const std::string_view text(argument);
  if (text.size() > flag.size() + 2 && text.substr(0, 2) == "--" &&
      text.substr(2, flag.size()) == flag && text[flag.size() + 2] == '=') {
    return argument + flag.size() + 3;
  }
  return nullptr;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// More repetitions than this are a mistake, not a measurement: each takes the
// whole list of benchmarks again.
constexpr long MAX_REPETITIONS = 1000;

struct output_choice {
  std::string display_format = "console";
  std::string file_format = "json";
  std::string filter = ".";  // the library's own default: every benchmark
  const char* out_file = nullptr;
};

// A benchmark timed for longer than this is a mistake, not a measurement.
constexpr double MAX_MIN_TIME_S = 3600;

// A number of seconds above 0 and at most MAX_MIN_TIME_S, in decimal digits
// with at most one point: the library takes a negative or a word as 0.5 s.
bool is_min_time(std::string_view text) {
  const auto points = std::count(text.begin(), text.end(), '.');
  const auto digits =
      std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (points > 1 || digits == 0 || static_cast<std::size_t>(points + digits) != text.size() ||
      text.size() > 16) {
    return false;
  }
  const std::string copy(text);
  const double seconds = std::strtod(copy.c_str(), nullptr);
  return seconds > 0 && seconds <= MAX_MIN_TIME_S;
}

// A whole number from 1 to MAX_REPETITIONS in decimal digits.
bool is_repetition_count(std::string_view text) {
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

// Reads what the project decides itself before the library sees the flags:
// --help, --version and the formats, whose bad values the library answers
// with its help and status 0. 0 to go on; else the status to exit with
// (-1 for success after --help or --version).
int read_own_flags(int argc, char** argv, output_choice& choice) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      print_help();
      return -1;
    }
    if (argument == "--version") {
      std::printf("%s %s\n", NAME, SUMBENCH_VERSION);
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
      choice.filter = value;
    }
    if (const char* value = flag_value(argv[i], "benchmark_out")) {
      choice.out_file = *value != '\0' ? value : nullptr;
    }
  }
  return 0;
}

// Whether the --benchmark_out file can be written, found before the
// benchmarks run rather than after: the library's own message names neither
// the program nor the reason. A file that was not there is not left behind.
bool output_file_can_be_written(const char* path) {
  std::FILE* existing = std::fopen(path, "rb");
  const bool existed = existing != nullptr;
  if (existing != nullptr) {
    std::fclose(existing);
  }
  errno = 0;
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

// What the library says of itself when it was built unoptimised, and what
// that means here: the loop around each timed call is the library's header
// code, compiled into this program with its optimisation; the library's own
// code runs only between batches of millions of calls.
constexpr const char* DEBUG_LIBRARY_WARNING = "Library was built as DEBUG";
constexpr const char* DEBUG_LIBRARY_NOTE =
    "(The warning above is about Google Benchmark's own code, which runs between batches of\n"
    "calls. The loop around each timed call is compiled into sumbench-crosscheck with its\n"
    "build's optimisation, so the figures per call are not those of a debug build.)\n";

// A reporter of the library's kind that notes in `written` whether its stream
// took every byte, and shows progress on standard error where asked.
template <typename Reporter>
class checked_reporter : public Reporter {
 public:
  template <typename... Arguments>
  checked_reporter(bool& written, bool progress, Arguments... arguments)
      : Reporter(arguments...), written_(written), progress_(progress) {}

  void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
    Reporter::ReportRuns(runs);
    if (progress_ && !runs.empty()) {
      std::fprintf(stderr, "\r\033[K%s: %s", NAME, runs.back().benchmark_name().c_str());
      std::fflush(stderr);
    }
  }

  // Debian's library is built unoptimised, and its console reporter says so
  // among the machine's facts; what that means for these figures is said
  // beside it.
  bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override {
    std::ostream& errors = this->GetErrorStream();
    std::ostringstream facts;
    this->SetErrorStream(&facts);
    const bool reported = Reporter::ReportContext(context);
    this->SetErrorStream(&errors);
    errors << facts.str();
    if (facts.str().find(DEBUG_LIBRARY_WARNING) != std::string::npos) {
      errors << DEBUG_LIBRARY_NOTE;
    }
    return reported;
  }

  void Finalize() override {
    Reporter::Finalize();
    this->GetOutputStream().flush();
    written_ = this->GetOutputStream().good();
    if (progress_) {
      const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started_;
      std::fprintf(stderr, "\r\033[K%s: the benchmarks took %.0f s\n", NAME, taken.count());
      std::fflush(stderr);
    }
  }

 private:
  bool& written_;
  bool progress_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The reporter for `format`; whether everything it wrote was written goes to
// `written`.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(const std::string& format, bool& written,
                                                           bool progress, bool colour) {
  if (format == "json") {
    return std::make_unique<checked_reporter<benchmark::JSONReporter>>(written, progress);
  }
  const auto options =
      colour ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
  return std::make_unique<checked_reporter<benchmark::ConsoleReporter>>(written, progress, options);
}

[[nodiscard]] int write_error(const char* what) {
  const int reason = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: write error: %s: %s\n", NAME, what, std::strerror(reason));
  return EXIT_FAILURE;
}

// NO_COLOR set to anything but the empty string: no colour on a terminal
// either.
bool colour_declined() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour != nullptr && *no_colour != '\0';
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
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? EXIT_SUCCESS
                                                                : write_error("standard output");
  }
  char brand[BRAND_CAPACITY];
  processor_brand(brand, sizeof brand);
  benchmark::AddCustomContext("processor", brand);
  benchmark::AddCustomContext("compiler", compiler_name());
  benchmark::AddCustomContext("sumbench_version", SUMBENCH_VERSION);
  add_kernel_context();
  add_context("hypervisor_present", hypervisor_present());
  add_context("invariant_tsc", invariant_counter());
  add_context("block_length", static_cast<std::int64_t>(BLOCK_LENGTH));
  add_context("tsc_hz", calibrate_counter_hz());
  add_context("tsc_step_ticks", measure_counter_step_ticks());
  const sample_spread cpuid = cpuid_stamp_overhead();
  add_context("empty_cpuid_rdtsc_min_ticks", cpuid.minimum);
  add_context("empty_cpuid_rdtsc_median_ticks", cpuid.median);
  const sample_spread lfence = lfence_stamp_overhead();
  add_context("empty_lfence_rdtsc_min_ticks", lfence.minimum);
  add_context("empty_lfence_rdtsc_median_ticks", lfence.median);
  const bool wants_file = choice.out_file != nullptr;
  if (wants_file && !output_file_can_be_written(choice.out_file)) {
    return EXIT_FAILURE;
  }
  register_kernels();
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    // A flag the library did not take: unknown, or a value it cannot read.
    return usage_error("unknown argument or bad value", argv[1]);
  }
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
    return write_error("standard output");
  }
  if (!file_written) {
    return write_error("the --benchmark_out file");
  }
  return EXIT_SUCCESS;
}
