#include "latency/latency_sampling.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "cpu/fenced_call.h"
#include "cpu/target.h"
#include "latency/sample_loop.h"

#if !SUMBENCH_COMPILER_GNU
#error "sumbench-latency: its chains of known cost need GCC or Clang inline assembly"
#endif

namespace sumbench {

namespace {

// The long chains: CHAIN_BLOCKS passes of CHAIN_BLOCK_LENGTH dependent
// additions or multiplications (their cycles below).
constexpr std::uint32_t CHAIN_BLOCKS = 2000;
constexpr std::uint32_t CHAIN_BLOCK_LENGTH = 50;
constexpr double CHAIN_INSTRUCTIONS = static_cast<double>(CHAIN_BLOCKS) * CHAIN_BLOCK_LENGTH;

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
constexpr int ADDITION_CYCLES = 1;
constexpr int MULTIPLICATION_CYCLES = 3;
// A simple LEA (base and displacement) takes one cycle on Intel cores since
// Sandy Bridge and on AMD's since Zen (the same tables): an instruction of
// another unit's path than the additions', of the same known cost.
constexpr int LEA_CYCLES = 1;

// A chain of Count copies of INSTRUCTION on `value`, out of line as a kernel
// is, so that it is called and timed as one.
#define SUMBENCH_SHORT_CHAIN(NAME, INSTRUCTION)                  \
  template <int Count>                                           \
  SUMBENCH_OUT_OF_LINE std::int32_t NAME(std::int32_t value) {   \
    __asm__ __volatile__(".rept %c1\n\t" INSTRUCTION "\n\t.endr" \
                         : "+r"(value)                           \
                         : "i"(Count)                            \
                         : "cc");                                \
    return value;                                                \
  }

SUMBENCH_SHORT_CHAIN(addition_chain, "addl $1, %0")
SUMBENCH_SHORT_CHAIN(multiplication_chain, "imull %0, %0")
SUMBENCH_SHORT_CHAIN(lea_chain, "leal 1(%0), %0")

// Work under the call's floor: a call with no work reads about 12 cycles
// (measured: docs/measuring.md), and so does one with 4 dependent additions.
constexpr int UNDER_FLOOR_ADDITIONS = 4;

constexpr calibration_chain CHAINS[] = {
    {"add", UNDER_FLOOR_ADDITIONS, ADDITION_CYCLES, true,
     samplers_of<addition_chain<UNDER_FLOOR_ADDITIONS>>()},
    {"add", 20, ADDITION_CYCLES, false, samplers_of<addition_chain<20>>()},
    {"add", 60, ADDITION_CYCLES, false, samplers_of<addition_chain<60>>()},
    {"add", 240, ADDITION_CYCLES, false, samplers_of<addition_chain<240>>()},
    {"imul", 5, MULTIPLICATION_CYCLES, false, samplers_of<multiplication_chain<5>>()},
    {"imul", 20, MULTIPLICATION_CYCLES, false, samplers_of<multiplication_chain<20>>()},
    {"imul", 100, MULTIPLICATION_CYCLES, false, samplers_of<multiplication_chain<100>>()},
    {"lea", 30, LEA_CYCLES, false, samplers_of<lea_chain<30>>()},
    {"lea", 120, LEA_CYCLES, false, samplers_of<lea_chain<120>>()},
};
static_assert(std::size(CHAINS) == CALIBRATION_COUNT, "the chains and their count differ");

// One pass of a long chain: CHAIN_BLOCKS blocks of CHAIN_BLOCK_LENGTH copies
// of INSTRUCTION on `value`, the loop's own count running beside them. In
// functions of the shape of a kernel, so that they are timed as one.
#define SUMBENCH_LONG_CHAIN(INSTRUCTION) \
  std::uint32_t blocks = CHAIN_BLOCKS;   \
  __asm__ __volatile__(                  \
      "1:\n\t"                           \
      ".rept %c2\n\t" INSTRUCTION        \
      "\n\t"                             \
      ".endr\n\t"                        \
      "decl %1\n\t"                      \
      "jnz 1b"                           \
      : "+r"(value), "+r"(blocks)        \
      : "i"(CHAIN_BLOCK_LENGTH)          \
      : "cc")

SUMBENCH_OUT_OF_LINE std::int32_t long_addition_chain(std::int32_t value) {
  SUMBENCH_LONG_CHAIN("addl $1, %0");
  return value;
}

SUMBENCH_OUT_OF_LINE std::int32_t long_multiplication_chain(std::int32_t value) {
  SUMBENCH_LONG_CHAIN("imull %0, %0");
  return value;
}

template <sum_kernel* Chain, stop_read Stop>
std::int64_t time_pass() {
  return fenced_call_ticks<Chain, Stop>(0);
}

struct rate_chain {
  const char* instruction;
  double cycles;
  std::int64_t (*with_rdtscp)();
  std::int64_t (*with_fences)();
};

// Additions take one cycle on every x86 core of the last twenty years and
// run on every integer unit; multiplications three, on one unit. A thread on
// the same core (the host's, on a shared machine) slows a chain of additions
// by a few per cent now and then, and a chain of multiplications less
// (measured here: the multiplications' chain took 2.92 times the additions'
// where it takes 3 times on a quiet core), so each round times both.
constexpr double ADDITION_CHAIN_CYCLES = CHAIN_INSTRUCTIONS * ADDITION_CYCLES;
constexpr double MULTIPLICATION_CHAIN_CYCLES = CHAIN_INSTRUCTIONS * MULTIPLICATION_CYCLES;

constexpr rate_chain RATE_CHAINS[] = {
    {"add", ADDITION_CHAIN_CYCLES, time_pass<long_addition_chain, stop_read::rdtscp>,
     time_pass<long_addition_chain, stop_read::fenced_rdtsc>},
    {"imul", MULTIPLICATION_CHAIN_CYCLES, time_pass<long_multiplication_chain, stop_read::rdtscp>,
     time_pass<long_multiplication_chain, stop_read::fenced_rdtsc>},
};
static_assert(std::size(RATE_CHAINS) == RATE_CHAIN_COUNT, "the rate chains and their count differ");

bool rate_chains_end_with_rdtscp = false;

}  // namespace

sampler sampler_for(const sampler_pair& pair, bool rdtscp) {
  return rdtscp ? pair.with_rdtscp : pair.with_fences;
}

const sampler_pair& kernel_sampler(std::size_t kernel) {
  return KERNEL_SAMPLERS[kernel];
}

std::span<const calibration_chain, CALIBRATION_COUNT> calibration_chains() {
  return {CHAINS};
}

void choose_rate_chain_stop(bool rdtscp) {
  rate_chains_end_with_rdtscp = rdtscp;
}

void time_rate_chains(int passes, std::span<std::int64_t, RATE_CHAIN_COUNT> fastest) {
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    const rate_chain& timed = RATE_CHAINS[chain];
    std::int64_t (*const pass)() =
        rate_chains_end_with_rdtscp ? timed.with_rdtscp : timed.with_fences;
    fastest[chain] = 0;
    for (int p = 0; p < passes; ++p) {
      const std::int64_t ticks = pass();
      if (ticks > 0 && (fastest[chain] == 0 || ticks < fastest[chain])) {
        fastest[chain] = ticks;
      }
    }
  }
}

const char* rate_chain_instruction(std::size_t chain) {
  return RATE_CHAINS[chain].instruction;
}

double chain_cycles_per_tick(std::size_t chain, double ticks) {
  return ticks > 0 ? RATE_CHAINS[chain].cycles / ticks : 0;
}

double cycles_per_tick_from(std::span<const std::int64_t, RATE_CHAIN_COUNT> fastest) {
  double rate = 0;
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    rate = std::max(rate, chain_cycles_per_tick(chain, static_cast<double>(fastest[chain])));
  }
  return rate;
}

}  // namespace sumbench
