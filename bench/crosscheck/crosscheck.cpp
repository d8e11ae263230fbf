// A second opinion on the program's figures: Google Benchmark times the same
// two routines over many calls, and each result is also given in
// time-stamp-counter ticks per call. Before the benchmarks it records what
// decides how far single-call tick figures can be trusted on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/machine_facts.h"
#include "cpu/cpu.h"
#include "kernels/sum_kernels.h"
#include "timing/cycle_sampler.h"

namespace {

constexpr std::size_t OVERHEAD_SAMPLES = SAMPLE_REPETITIONS + 1;
constexpr auto CALIBRATION_TIME = std::chrono::milliseconds(200);
constexpr std::size_t BRAND_CAPACITY = 64;
constexpr std::int32_t BLOCK_LENGTH = 15;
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

// The two counts the program times.
void program_counts(benchmark::internal::Benchmark* family) {
  family->Arg(0)->Arg(99)->UseRealTime();
}

// Growing counts, with the complexity stated rather than fitted (a fit on
// noisy times picks N log N now and then): the report gives the coefficient.
void growing_counts(benchmark::internal::Benchmark* family, benchmark::BigO complexity) {
  family->RangeMultiplier(4)->Range(1 << 4, 1 << 20)->Complexity(complexity)->UseRealTime();
}

void linear_in_blocks(benchmark::internal::Benchmark* family) {
  growing_counts(family, benchmark::oN);
}

void constant(benchmark::internal::Benchmark* family) {
  growing_counts(family, benchmark::o1);
}

// n = 15k + r for r = 0 to 14: the remainder integers are the closed form's
// only cost that varies.
void every_remainder(benchmark::internal::Benchmark* family) {
  for (const std::int32_t blocks : REMAINDER_BLOCKS) {
    for (std::int32_t remainder = 0; remainder < BLOCK_LENGTH; ++remainder) {
      family->Arg(blocks * BLOCK_LENGTH + remainder);
    }
  }
  family->UseRealTime();
}

void BM_sum_multiples_looped(benchmark::State& state) {
  time_kernel<sum_multiples_looped>(state);
}
void BM_sum_multiples_closed(benchmark::State& state) {
  time_kernel<sum_multiples_closed>(state);
}
void BM_sum_multiples_closed_by_remainder(benchmark::State& state) {
  time_kernel<sum_multiples_closed>(state);
}

BENCHMARK(BM_sum_multiples_looped)->Apply(program_counts);
BENCHMARK(BM_sum_multiples_closed)->Apply(program_counts);
BENCHMARK(BM_sum_multiples_looped)->Apply(linear_in_blocks);
BENCHMARK(BM_sum_multiples_closed)->Apply(constant);
BENCHMARK(BM_sum_multiples_closed_by_remainder)->Apply(every_remainder);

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

}  // namespace

int main(int argc, char** argv) {
  char brand[BRAND_CAPACITY];
  processor_brand(brand, sizeof brand);
  benchmark::AddCustomContext("processor", brand);
  benchmark::AddCustomContext("compiler", compiler_name());
  benchmark::AddCustomContext("sumbench_version", SUMBENCH_VERSION);
  add_context("hypervisor_present", hypervisor_present());
  add_context("invariant_tsc", invariant_counter());
  add_context("tsc_hz", calibrate_counter_hz());
  add_context("tsc_step_ticks", measure_counter_step_ticks());
  const sample_spread cpuid = cpuid_stamp_overhead();
  add_context("empty_cpuid_rdtsc_min_ticks", cpuid.minimum);
  add_context("empty_cpuid_rdtsc_median_ticks", cpuid.median);
  const sample_spread lfence = lfence_stamp_overhead();
  add_context("empty_lfence_rdtsc_min_ticks", lfence.minimum);
  add_context("empty_lfence_rdtsc_median_ticks", lfence.median);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
