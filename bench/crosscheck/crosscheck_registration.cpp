#include "crosscheck/crosscheck_registration.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <utility>

#include "cpu/cpu.h"
#include "driver/timing_blocks.h"
#include "json_output/description_json.h"
#include "json_output/kernel_table_json.h"

namespace sumbench {

namespace {

// The closed form at every remainder n mod 15, after this many blocks: its
// cost depends on the remainder, not on the blocks.
constexpr std::int32_t REMAINDER_BLOCKS[] = {6, 6666};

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

// The growing counts the description gives, with the complexity the
// kernel's design states rather than one fitted: the report gives the
// coefficient.
void growing_counts(benchmark::internal::Benchmark* family, stated_growth growth) {
  for (const std::int32_t n : GROWING_COUNTS) {
    family->Arg(n);
  }
  family->Complexity(growth == stated_growth::linear ? benchmark::oN : benchmark::o1)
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
    std::index_sequence<Kernel...> /*kernels*/) {
  return {time_kernel<KERNELS[Kernel].function>...};
}

constexpr std::array<timed_kernel, KERNEL_COUNT> KERNEL_TIMERS =
    kernel_timers(std::make_index_sequence<KERNEL_COUNT>());

}  // namespace

// Every kernel of the table at the program's counts, then at growing counts,
// then the constant ones at every remainder.
void register_kernels() {
  for (std::size_t k = 0; k < KERNEL_COUNT; ++k) {
    program_counts(
        benchmark::RegisterBenchmark(benchmark_name(KERNELS[k]).c_str(), KERNEL_TIMERS[k]));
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

}  // namespace sumbench
