// The kernels at many places in memory. Where a function's code sits moves
// what one call of it costs (its branches' and its fetch's placement): the
// same build with every instruction after the loop form's entry moved by 4
// bytes read its n = 0 call 3 cycles faster. So the latency view also times a
// copy of every kernel with its entry at every byte of a 64-byte cache line,
// the same instructions each time (placed_kernels.cpp, compiled once per
// placement with the entry that many bytes in and no alignment inside), and
// gives each line's figure over all of them.
#pragma once

#include <cstddef>
#include <span>

#include "kernels/kernel_table.h"
#include "latency/latency_sampling.h"

namespace sumbench {

// Set by the build, one copy per byte of a cache line.
constexpr std::size_t PLACEMENT_COUNT = SUMBENCH_PLACEMENT_COUNT;

struct placement {
  std::size_t offset;  // of the copies' entry, in bytes, within a 64-byte line
  // The samplers of every kernel of the table at this placement, in its order.
  std::span<const sampler_pair, KERNEL_COUNT> (*samplers)();
};

std::span<const placement, PLACEMENT_COUNT> placements();

}  // namespace sumbench
