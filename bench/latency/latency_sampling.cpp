#include "latency/latency_sampling.h"

#include <array>
#include <utility>

#include "cpu/fenced_call.h"
#include "cpu/target.h"

#if !SUMBENCH_COMPILER_GNU
#error "sumbench-latency: its chains of known cost need GCC or Clang inline assembly"
#endif

namespace sumbench {

namespace {

// The long chain: CHAIN_BLOCKS passes of CHAIN_BLOCK_ADDS dependent
// additions, each one cycle on every x86 core of the last twenty years.
constexpr std::uint32_t CHAIN_BLOCKS = 2000;
constexpr std::uint32_t CHAIN_BLOCK_ADDS = 50;
constexpr double CHAIN_CYCLES = static_cast<double>(CHAIN_BLOCKS) * CHAIN_BLOCK_ADDS;

template <sum_kernel* Function, stop_read Stop>
void take_samples(std::int32_t n, std::span<std::int64_t> empty, std::span<std::int64_t> kernel) {
  for (std::size_t i = 0; i < empty.size(); ++i) {
    empty[i] = fenced_empty_ticks<Stop>();
    kernel[i] = fenced_call_ticks<Function, Stop>(n);
  }
}

template <sum_kernel* Function>
constexpr sampler_pair samplers_of() {
  return {take_samples<Function, stop_read::rdtscp>,
          take_samples<Function, stop_read::fenced_rdtsc>};
}

template <std::size_t... Kernel>
constexpr std::array<sampler_pair, sizeof...(Kernel)> kernel_samplers(
    std::index_sequence<Kernel...> /*kernels*/) {
  return {samplers_of<KERNELS[Kernel].function>()...};
}

constexpr std::array<sampler_pair, KERNEL_COUNT> KERNEL_SAMPLERS =
    kernel_samplers(std::make_index_sequence<KERNEL_COUNT>());

// Additions take one cycle on every x86 core of the last twenty years;
// 32-bit multiplications (IMUL r32, r32) three on current Intel and AMD cores
// (the latency tables of Agner Fog and of uops.info): a chain of the slower
// instruction shows whether a call of some length reads short.
template <int Count>
SUMBENCH_OUT_OF_LINE std::int32_t addition_chain(std::int32_t value) {
  __asm__ __volatile__(
      ".rept %c1\n\t"
      "addl $1, %0\n\t"
      ".endr"
      : "+r"(value)
      : "i"(Count)
      : "cc");
  return value;
}

template <int Count>
SUMBENCH_OUT_OF_LINE std::int32_t multiplication_chain(std::int32_t value) {
  __asm__ __volatile__(
      ".rept %c1\n\t"
      "imull %0, %0\n\t"
      ".endr"
      : "+r"(value)
      : "i"(Count)
      : "cc");
  return value;
}

constexpr calibration_chain CHAINS[] = {
    {"add", 20, 1, samplers_of<addition_chain<20>>()},
    {"add", 60, 1, samplers_of<addition_chain<60>>()},
    {"add", 240, 1, samplers_of<addition_chain<240>>()},
    {"imul", 5, 3, samplers_of<multiplication_chain<5>>()},
    {"imul", 20, 3, samplers_of<multiplication_chain<20>>()},
    {"imul", 100, 3, samplers_of<multiplication_chain<100>>()},
};
static_assert(std::size(CHAINS) == CALIBRATION_COUNT, "the chains and their count differ");

// One pass of the long chain, the shape of a kernel so that it is timed as
// one; the loop's own count runs beside the additions.
SUMBENCH_OUT_OF_LINE std::int32_t long_addition_chain(std::int32_t value) {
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
  return value;
}

template <stop_read Stop>
std::int64_t time_long_chain_once() {
  return fenced_call_ticks<long_addition_chain, Stop>(0);
}

std::int64_t (*time_long_chain_pass)() = time_long_chain_once<stop_read::fenced_rdtsc>;

}  // namespace

sampler sampler_for(const sampler_pair& pair, bool rdtscp) {
  return rdtscp ? pair.with_rdtscp : pair.with_fences;
}

const sampler_pair& kernel_sampler(std::size_t kernel) {
  return KERNEL_SAMPLERS[kernel];
}

std::span<const calibration_chain, CALIBRATION_COUNT> calibration_chains() {
  return std::span<const calibration_chain, CALIBRATION_COUNT>(CHAINS);
}

void choose_long_chain_stop(bool rdtscp) {
  time_long_chain_pass = rdtscp ? time_long_chain_once<stop_read::rdtscp>
                                : time_long_chain_once<stop_read::fenced_rdtsc>;
}

std::int64_t time_long_chain(int passes) {
  std::int64_t fastest = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const std::int64_t ticks = time_long_chain_pass();
    if (ticks > 0 && (fastest == 0 || ticks < fastest)) {
      fastest = ticks;
    }
  }
  return fastest;
}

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

double round_cycles_per_tick(std::int64_t fastest_pass) {
  return fastest_pass > 0 ? CHAIN_CYCLES / static_cast<double>(fastest_pass) : 0;
}

}  // namespace sumbench
