// The kernels at many places in memory. Where a function's code sits moves
// what one call of it costs (its branches' and its fetch's placement): the
// same build with every instruction after the loop form's entry moved by 4
// bytes read its n = 0 call 3 cycles faster. So the latency view also times a
// copy of every kernel with its entry at every byte of a 64-byte cache line,
// the same instructions each time (placed_kernels.cpp, compiled once per
// placement with the entry that many bytes in and no alignment inside), and
// gives each line's figure over all of them. Where a routine's loops land
// moves it too, and the other way round from one alignment to the next: so
// the copies are also compiled with their loops aligned in turn to each of a
// few alignments, none and the compiler's own among them, and each
// alignment's copies, spread over the line, give a figure of their own.
#pragma once

#include <cstddef>
#include <span>

#include "kernels/kernel_table.h"
#include "latency/latency_sampling.h"

namespace sumbench {

// Set by the build, one copy per byte of a cache line.
constexpr std::size_t PLACEMENT_COUNT = SUMBENCH_PLACEMENT_COUNT;

// A copy's loops aligned as the compiler aligns them without being told,
// as in the program itself.
constexpr std::size_t COMPILER_LOOP_ALIGNMENT = 0;
// No more alignments than this among the copies.
constexpr std::size_t MAX_LAYOUT_GROUPS = 8;

struct placement {
  std::size_t offset;  // of the copies' entry, in bytes, within a 64-byte line
  // What the copies' loops (and, under GCC, jump targets) are aligned to, in
  // bytes, or COMPILER_LOOP_ALIGNMENT.
  std::size_t loop_alignment;
  // The samplers of every kernel of the table at this placement, in its
  // order: of one call at a time, and of calls in a stream.
  std::span<const sampler_pair, KERNEL_COUNT> (*samplers)();
  std::span<const sampler_pair, KERNEL_COUNT> (*stream_samplers)();
};

std::span<const placement, PLACEMENT_COUNT> placements();

}  // namespace sumbench
