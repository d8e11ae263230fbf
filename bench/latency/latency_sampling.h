// What the latency view times and how: one sampler per kernel of the table
// and per calibration chain of known cost, each taking empty and kernel
// samples in turn with the fenced stamps inline (see cpu/fenced_call.h), and
// the long addition chain that gives core cycles per counter tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/kernel_table.h"

namespace sumbench {

// Fills empty[i] and kernel[i] in turn: an empty sample, then one around a
// call with argument n.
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
// count * cycles_each core cycles, plus the call's own share.
struct calibration_chain {
  const char* instruction;  // "add", "imul"
  int count;
  int cycles_each;
  sampler_pair sample;
};

constexpr std::size_t CALIBRATION_COUNT = 6;
std::span<const calibration_chain, CALIBRATION_COUNT> calibration_chains();

// Core cycles per counter tick from the long addition chain: the fastest of
// `passes` timed passes, in ticks (0 where none was timed), and the rate of
// such passes.
void choose_long_chain_stop(bool rdtscp);
std::int64_t time_long_chain(int passes);
double cycles_per_tick_of(std::span<const std::int64_t> fastest_passes);
double round_cycles_per_tick(std::int64_t fastest_pass);

}  // namespace sumbench
