// A second opinion on the program's figures: Google Benchmark times the same
// two routines over many calls, and each result is also given in
// time-stamp-counter ticks per call. Before the benchmarks it records what
// decides how far single-call tick figures can be trusted on this machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "kernels/sum_kernels.h"
#include "platform/cpu.h"
#include "timing/cycle_sampler.h"

namespace {

constexpr std::uint32_t LEAF_FEATURES = 1;
constexpr std::uint32_t LEAF_EXTENDED_MAX = 0x80000000U;
constexpr std::uint32_t LEAF_BRAND_FIRST = 0x80000002U;
constexpr std::uint32_t LEAF_BRAND_LAST = 0x80000004U;
constexpr std::uint32_t LEAF_POWER_MANAGEMENT = 0x80000007U;
constexpr std::uint32_t HYPERVISOR_PRESENT_ECX_BIT = 31;
constexpr std::uint32_t INVARIANT_TSC_EDX_BIT = 8;
constexpr std::size_t OVERHEAD_SAMPLES = 1001;
constexpr auto CALIBRATION_TIME = std::chrono::milliseconds(200);

std::string processor_brand() {
  if (cpu_identify(LEAF_EXTENDED_MAX).eax < LEAF_BRAND_LAST) {
    return "unknown";
  }
  std::string brand;
  for (std::uint32_t leaf = LEAF_BRAND_FIRST; leaf <= LEAF_BRAND_LAST; ++leaf) {
    const cpuid_registers r = cpu_identify(leaf);
    for (const std::uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
      for (unsigned shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<char>((word >> shift) & 0xFFU);
        if (c != '\0') {
          brand.push_back(c);
        }
      }
    }
  }
  const std::size_t first = brand.find_first_not_of(' ');
  return first == std::string::npos ? "unknown" : brand.substr(first);
}

bool hypervisor_present() {
  return ((cpu_identify(LEAF_FEATURES).ecx >> HYPERVISOR_PRESENT_ECX_BIT) & 1U) != 0;
}

bool invariant_counter() {
  if (cpu_identify(LEAF_EXTENDED_MAX).eax < LEAF_POWER_MANAGEMENT) {
    return false;
  }
  return ((cpu_identify(LEAF_POWER_MANAGEMENT).edx >> INVARIANT_TSC_EDX_BIT) & 1U) != 0;
}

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

// The smallest step the counter is seen to take between two back-to-back
// reads: 1 on a counter that resolves single ticks, more on a coarse one.
std::int64_t smallest_counter_step() {
  constexpr int READS = 100000;
  std::int64_t smallest = 0;
  std::int64_t previous = cpu_read_time_stamp();
  for (int i = 0; i < READS; ++i) {
    const std::int64_t now = cpu_read_time_stamp();
    const std::int64_t step = now - previous;
    if (step > 0 && (smallest == 0 || step < smallest)) {
      smallest = step;
    }
    previous = now;
  }
  return smallest;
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

// A range for the complexity fit (which needs counts above 0).
void growing_counts(benchmark::internal::Benchmark* family) {
  family->RangeMultiplier(4)->Range(1 << 4, 1 << 20)->Complexity(benchmark::oAuto)->UseRealTime();
}

void BM_sum_multiples_looped(benchmark::State& state) {
  time_kernel<sum_multiples_looped>(state);
}
void BM_sum_multiples_closed(benchmark::State& state) {
  time_kernel<sum_multiples_closed>(state);
}

BENCHMARK(BM_sum_multiples_looped)->Apply(program_counts);
BENCHMARK(BM_sum_multiples_closed)->Apply(program_counts);
BENCHMARK(BM_sum_multiples_looped)->Apply(growing_counts);
BENCHMARK(BM_sum_multiples_closed)->Apply(growing_counts);

std::string describe(const sample_spread& spread) {
  return "min " + std::to_string(spread.minimum) + ", median " + std::to_string(spread.median) +
         " ticks (of 1001)";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("processor", processor_brand());
  benchmark::AddCustomContext("hypervisor_present", hypervisor_present() ? "yes" : "no");
  benchmark::AddCustomContext("invariant_tsc", invariant_counter() ? "yes" : "no");
  benchmark::AddCustomContext("tsc_hz", std::to_string(calibrate_counter_hz()));
  benchmark::AddCustomContext("tsc_smallest_step", std::to_string(smallest_counter_step()));
  benchmark::AddCustomContext("empty_sample_cpuid_rdtsc", describe(cpuid_stamp_overhead()));
  benchmark::AddCustomContext("empty_sample_lfence_rdtsc", describe(lfence_stamp_overhead()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
