/*
 * Measures the machine and the build once and passes each fact to Google Benchmark as a key with a
 * text value. Overhead and calibration functions return numbers, small overloads turn them into
 * text, and one entry point calls them in turn. The description goes first among the steps that
 * can fail, so a failure there ends the run before the slower measurements.
 */
#include "crosscheck/crosscheck_context.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cpu/cpu.h"
#include "cpu/processor_facts.h"
#include "json_output/description_json.h"
#include "kernels/kernel_table.h"
#include "machine_facts/compiler_name.h"
#include "machine_facts/counter_step.h"
#include "timing/cycle_sampler.h"

#if !defined(SUMBENCH_VERSION)
#error "sumbench-crosscheck: SUMBENCH_VERSION must be defined by the build"
#endif

namespace sumbench {

namespace {

constexpr std::size_t OVERHEAD_SAMPLES = SAMPLE_REPETITIONS + 1;
constexpr auto CALIBRATION_TIME = std::chrono::milliseconds(200);
// The CPUID brand string spans three leaves of 16 bytes, 48 in total, so it fits with its
// terminator.
constexpr std::size_t BRAND_CAPACITY = 64;

struct sample_spread {
  std::int64_t minimum;
  std::int64_t median;
};

// Sorts the caller's array in place, so the order of sampling is lost. With 1001 samples the
// median is index 500, with 500 values on either side; an even count would give the upper of the
// two middle values.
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
    // Both stamps are shared variables that the next pass overwrites, so the difference is taken
    // before another sample starts.
    sample = stop_stamp - start_stamp;
  }
  return spread_of(samples);
}

// The same with LFENCE in place of CPUID.
sample_spread lfence_stamp_overhead() {
  std::array<std::int64_t, OVERHEAD_SAMPLES> samples{};
  for (std::int64_t& sample : samples) {
    // The fence holds the counter read back until earlier instructions have completed; without it
    // the read could drift out of place.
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
  // Each tick read directly follows a clock read, so the small delays at the two ends largely
  // cancel. The divisor is the time really elapsed, at least 0.2 s and so never zero: 600,000,000
  // ticks in 0.2 s give 3e9.
  const std::int64_t ticks_start = cpu_read_time_stamp();
  auto clock_now = clock_start;
  while (clock_now - clock_start < CALIBRATION_TIME) {
    clock_now = std::chrono::steady_clock::now();
  }
  const std::int64_t ticks_stop = cpu_read_time_stamp();
  const double seconds = std::chrono::duration<double>(clock_now - clock_start).count();
  return static_cast<double>(ticks_stop - ticks_start) / seconds;
}

// Each context value is one number or one word, so that a reader of the JSON
// takes it as it is; the processor and the compiler are names.
void add_context(const char* key, double value) {
  // Ten significant digits keep a rate such as 2999999999 whole; from 1e10 on the text turns to
  // exponent form.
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

// What --describe prints, as one value: the results name their kernels and
// their benchmarks as the build describes them, wherever they are read.
bool add_description_context() {
  std::FILE* text = std::tmpfile();
  if (text == nullptr) {
    return false;
  }
  json_writer json = json_on(text);
  write_description(json);
  std::string description;
  // A stream that was written must be flushed or repositioned before it is read, and reading has
  // to begin at the first byte.
  bool read =
      std::fflush(text) == 0 && std::ferror(text) == 0 && std::fseek(text, 0, SEEK_SET) == 0;
  char chunk[512];
  while (read) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, text);
    description.append(chunk, got);
    // A short chunk ends the loop: 1200 bytes arrive as 512, 512 and 176. At exactly 1024 bytes a
    // third read returns 0 and appends nothing.
    read = got == sizeof chunk;
  }
  // A short read can mean the end or an error, and only the stream can tell which, so it is asked
  // before it is closed.
  const bool whole = std::ferror(text) == 0;
  std::fclose(text);
  if (whole) {
    benchmark::AddCustomContext("description", description);
  }
  return whole;
}

}  // namespace

bool record_context() {
  char brand[BRAND_CAPACITY];
  processor_brand(brand, sizeof brand);
  benchmark::AddCustomContext("processor", brand);
  benchmark::AddCustomContext("compiler", compiler_name());
  benchmark::AddCustomContext("sumbench_version", SUMBENCH_VERSION);
  if (!add_description_context()) {
    return false;
  }
  add_context("hypervisor_present", hypervisor_present());
  add_context("invariant_tsc", invariant_counter());
  // The cast picks the integer overload; a plain int would be ambiguous between double, int64_t
  // and bool.
  add_context("block_length", static_cast<std::int64_t>(BLOCK_LENGTH));
  add_context("tsc_hz", calibrate_counter_hz());
  add_context("tsc_step_ticks", measure_counter_step_ticks());
  // Kept in a local so that minimum and median describe the same run of samples.
  const sample_spread cpuid = cpuid_stamp_overhead();
  add_context("empty_cpuid_rdtsc_min_ticks", cpuid.minimum);
  add_context("empty_cpuid_rdtsc_median_ticks", cpuid.median);
  const sample_spread lfence = lfence_stamp_overhead();
  add_context("empty_lfence_rdtsc_min_ticks", lfence.minimum);
  add_context("empty_lfence_rdtsc_median_ticks", lfence.median);
  return true;
}

}  // namespace sumbench
