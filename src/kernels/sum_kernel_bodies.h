// The sum kernels' bodies, inline: each of the program's kernels is one of
// them out of line (sum_kernels.cpp), and the latency view compiles them
// again at other places in memory (bench/latency/placed_kernels.cpp), the
// same instructions elsewhere.
#pragma once

#include <cstdint>

#include "cpu/optimiser_barrier.h"
#include "cpu/target.h"
#include "kernels/sum_kernels.h"

namespace sumbench::kernel_bodies {

// Inline in every build, so that a copy of a kernel holds all of its code.
SUMBENCH_ALWAYS_INLINE constexpr bool counts_towards_sum(std::uint32_t j) {
  if (j % 3 == 0) {
    return true;
  }
  return j % 5 == 0;
}

// A block must repeat the pattern of multiples: its length a multiple of 15,
// the period of "divisible by 3 or by 5".
static_assert(BLOCK_LENGTH > 0 && BLOCK_LENGTH % 15 == 0,
              "a block must be a whole number of periods of the pattern (a multiple of 15)");

constexpr auto BLOCK = static_cast<std::uint32_t>(BLOCK_LENGTH);

// The integers of block k, L*k .. L*k + L - 1, hold the same multiples as
// block 0, each moved up by L*k: they sum to BLOCK_GROWTH * k + BLOCK_BASE_SUM.
constexpr std::uint32_t multiples_in_a_block() {
  std::uint32_t count = 0;
  for (std::uint32_t j = 0; j < BLOCK; ++j) {
    count += counts_towards_sum(j) ? 1U : 0U;
  }
  return count;
}

constexpr std::uint32_t sum_of_first_block() {
  std::uint32_t sum = 0;
  for (std::uint32_t j = 0; j < BLOCK; ++j) {
    sum += counts_towards_sum(j) ? j : 0U;
  }
  return sum;
}

constexpr std::uint32_t BLOCK_GROWTH = multiples_in_a_block() * BLOCK;
constexpr std::uint32_t BLOCK_BASE_SUM = sum_of_first_block();
static_assert(BLOCK != 15 || (BLOCK_GROWTH == 105 && BLOCK_BASE_SUM == 45),
              "blocks of fifteen hold seven multiples, 105k + 45");

// Sums wrap modulo 2^32 by design; they are kept unsigned so that the
// wrap-around is defined, and only the final bits are read as signed.
SUMBENCH_ALWAYS_INLINE std::int32_t looped(std::int32_t n) {
  const std::int32_t remainder = n % BLOCK_LENGTH;
  const std::int32_t base = n - remainder;
  std::uint32_t sum = 0;
  if (base > 0) {
    const std::int32_t blocks = base / BLOCK_LENGTH;
    std::uint32_t addend = 0;
    for (std::int32_t k = 0; k < blocks; ++k) {
      sum += addend + BLOCK_BASE_SUM;
      // One addition per block at run time: without this, a compiler may
      // replace the running sum by its closed form, or vectorise the loop.
      forget_value(sum);
      addend += BLOCK_GROWTH;
    }
  }
  for (std::int32_t j = base; j < n; ++j) {
    if (counts_towards_sum(static_cast<std::uint32_t>(j))) {
      sum += static_cast<std::uint32_t>(j);
    }
  }
  return static_cast<std::int32_t>(sum);
}

SUMBENCH_ALWAYS_INLINE std::int32_t closed(std::int32_t n) {
  const auto count = static_cast<std::uint32_t>(n);
  const std::uint32_t remainder = count % BLOCK_LENGTH;
  const std::uint32_t base = count - remainder;
  const std::uint32_t blocks = base / BLOCK_LENGTH;
  // blocks * (blocks - 1) / 2, exact modulo 2^32: one of the two factors is
  // even, and it is halved before the product can wrap. Chosen by arithmetic,
  // not a branch, so that the cost is the same for every count of blocks.
  const std::uint32_t blocks_odd = blocks & 1U;
  const std::uint32_t even_half = (blocks - blocks_odd) / 2;
  const std::uint32_t other_factor = blocks - 1 + blocks_odd;
  const std::uint32_t half_product = even_half * other_factor;
  std::uint32_t sum = half_product * BLOCK_GROWTH + BLOCK_BASE_SUM * blocks;
  for (std::uint32_t j = base; j != count; ++j) {
    if (counts_towards_sum(j)) {
      sum += j;
    }
  }
  return static_cast<std::int32_t>(sum);
}

}  // namespace sumbench::kernel_bodies
