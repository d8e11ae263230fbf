// What the latency view times and how: one sampler per kernel of the table
// and per calibration chain of known cost, each taking empty and kernel
// samples in turn with the fenced stamps inline (see cpu/fenced_call.h), and
// the long chains that give core cycles per counter tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/kernel_table.h"

namespace sumbench {

// Every sample a line keeps comes after WARM_SAMPLES more of the same
// routine at the same count, taken the same way and dropped: the figures are
// of repeated calls at the line's own count, however its samples are shared
// out. A batch's share of each copy of a kernel is a few dozen samples in a
// short run, and its first sample came cold (other copies ran since): on the
// Zen 3 guest (AMD EPYC, family 25 model 1), CPU 12, 2027-01-04, two runs
// each, 1 s read the loop form at n = 0 11.5 to 11.7 cycles and the closed
// form at n = 99 48.0 to 48.3, where 6 s read 11.4 and 47.7; with one sample
// dropped before each share, both read 11.3 and 47.6 to 47.7, and 4, 16, 64
// and 256 the same. 8 leaves a margin.
constexpr std::size_t WARM_SAMPLES = 8;

// A caller's loop makes its calls back to back, each free to overlap the one
// before: a call in a stream costs what the calls' throughput allows, not its
// latency (on the Zen 5 guest, the loop form at n = 0 about 4 to 5 cycles a
// call in a stream against 13 alone). A stream sample makes STREAM_CALLS
// calls of one copy, unfenced between them, and its figure is per call; so
// many that the first call's start and the last one's end, which the stream
// does not hide, weigh a few tenths of a cycle a call. Its calls warm the
// copy themselves: WARM_STREAM_SAMPLES are dropped before a share.
constexpr int STREAM_CALLS = 32;
constexpr std::size_t WARM_STREAM_SAMPLES = 1;

// Fills empty[i] and kernel[i] in turn: an empty sample, then one around a
// call with argument n, after WARM_SAMPLES of them dropped.
using sampler = void (*)(std::int32_t n, std::span<std::int64_t> empty,
                         std::span<std::int64_t> kernel);

// A sampler for each way of ending a sample (RDTSCP, or the fenced RDTSC
// where there is none), chosen once, before any sample, so that no branch
// stands between the stamps.
struct sampler_pair {
  sampler with_rdtscp;
  sampler with_fences;
};

sampler sampler_for(const sampler_pair& pair, bool rdtscp);

// The samplers of the kernel table, in its order.
const sampler_pair& kernel_sampler(std::size_t kernel);

// A chain of `count` dependent instructions, called like a kernel: it costs
// count * cycles_each core cycles, plus the call's own share. A chain under
// the call's floor does less work than a call with none reads (the call's
// own cycles, which its work runs beside): it reads the floor, which shows
// that single-call figures do not add.
struct calibration_chain {
  const char* instruction;  // "add", "imul", "lea"
  int count;
  int cycles_each;
  bool under_floor;
  sampler_pair sample;
};

constexpr std::size_t CALIBRATION_COUNT = 9;
std::span<const calibration_chain, CALIBRATION_COUNT> calibration_chains();

// Core cycles per counter tick, from long chains of dependent instructions
// of known latency (additions, then multiplications), each about 0.1 ms or
// more. No chain runs faster than its latency, while a busy neighbour on the
// same core can slow one: each chain's rate is a lower bound, and the highest
// of them the nearest.
constexpr std::size_t RATE_CHAIN_COUNT = 2;
// A chain's instruction, as the calibration names it ("add", "imul").
const char* rate_chain_instruction(std::size_t chain);

// Chooses how each pass ends (RDTSCP, or the fenced RDTSC), once.
void choose_rate_chain_stop(bool rdtscp);
// The fastest of `passes` timed passes of each chain, in ticks (0 where none
// was timed).
void time_rate_chains(int passes, std::span<std::int64_t, RATE_CHAIN_COUNT> fastest);
// A chain's cycles per tick for a pass of `ticks` (0 for none).
double chain_cycles_per_tick(std::size_t chain, double ticks);
// The highest of the chains' rates for these fastest passes.
double cycles_per_tick_from(std::span<const std::int64_t, RATE_CHAIN_COUNT> fastest);

}  // namespace sumbench
