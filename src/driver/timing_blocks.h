// The program's timing blocks, in the order it runs and prints them: each a
// kernel of the kernel table, its argument, and its report line's format,
// whose fixed count names the argument. One table, which the program runs,
// the companions describe and take their counts from, and the disassembly
// check reads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

#include "kernels/kernel_table.h"

namespace sumbench {

// The report formats. The count in each line is fixed text, which must name
// its block's argument (checked below); the empty line before each kernel's
// pair comes from the leading "\n".
inline constexpr const char* REPORT_FORMAT_AT_0 = "\n0\t%d cycles\n";
inline constexpr const char* REPORT_FORMAT_AT_99 = "99\t%d cycles\n";

// A block is its kernel, one of the kernel table's functions, and its
// argument; its format names the argument in fixed text, which the check
// below holds to the row.
struct timing_block {
  sum_kernel* kernel;
  std::int32_t argument;
  const char* report_format;
};

inline constexpr timing_block TIMING_BLOCKS[] = {
    {sum_multiples_looped, 0, REPORT_FORMAT_AT_0},
    {sum_multiples_looped, 99, REPORT_FORMAT_AT_99},
    {sum_multiples_closed, 0, REPORT_FORMAT_AT_0},
    {sum_multiples_closed, 99, REPORT_FORMAT_AT_99},
};
inline constexpr std::size_t TIMING_BLOCK_COUNT = std::size(TIMING_BLOCKS);

// Whether a format's leading count (after the newline that opens a pair) is
// `argument`, written in decimal, up to the tab.
constexpr bool format_names_argument(const char* format, std::int32_t argument) {
  const char* c = format;
  if (*c == '\n') {
    ++c;
  }
  std::int64_t value = 0;
  const char* digits = c;
  for (; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + (*c - '0');
  }
  return c != digits && *c == '\t' && value == argument;
}

constexpr bool every_format_names_its_argument() {
  return std::ranges::all_of(TIMING_BLOCKS, [](const timing_block& block) {
    return format_names_argument(block.report_format, block.argument);
  });
}

static_assert(every_format_names_its_argument(),
              "a timing block's report format names another argument than its row");

// Whether two functions are one, as a constant: their identity as template
// arguments. (Comparing the addresses is no constant expression under GCC's
// null-pointer sanitizer.)
template <sum_kernel* First, sum_kernel* Second>
inline constexpr bool same_function = std::is_same_v<std::integral_constant<sum_kernel*, First>,
                                                     std::integral_constant<sum_kernel*, Second>>;

template <sum_kernel* Kernel, std::size_t... Position>
constexpr std::size_t find_kernel(std::index_sequence<Position...> /*positions*/) {
  std::size_t found = KERNEL_COUNT;
  ((found = (found == KERNEL_COUNT && same_function<KERNELS[Position].function, Kernel>) ? Position
                                                                                         : found),
   ...);
  return found;
}

// A kernel's place in the kernel table; KERNEL_COUNT where it is not there.
template <sum_kernel* Kernel>
inline constexpr std::size_t KERNEL_POSITION =
    find_kernel<Kernel>(std::make_index_sequence<KERNEL_COUNT>());

template <std::size_t... Block>
constexpr std::array<std::size_t, sizeof...(Block)> kernel_positions(
    std::index_sequence<Block...> /*blocks*/) {
  return {KERNEL_POSITION<TIMING_BLOCKS[Block].kernel>...};
}

// Each block's kernel, as its place in the kernel table.
inline constexpr std::array<std::size_t, TIMING_BLOCK_COUNT> BLOCK_KERNEL_POSITION =
    kernel_positions(std::make_index_sequence<TIMING_BLOCK_COUNT>());

// The report's lines carry no kernel's name, so its order is what says which
// line is which: the kernels of the table in its order, each kernel's counts
// rising.
constexpr bool blocks_follow_the_kernel_table() {
  for (std::size_t b = 0; b < TIMING_BLOCK_COUNT; ++b) {
    const std::size_t position = BLOCK_KERNEL_POSITION[b];
    if (position == KERNEL_COUNT) {
      return false;
    }
    if (b > 0) {
      const std::size_t before = BLOCK_KERNEL_POSITION[b - 1];
      if (position < before ||
          (position == before && TIMING_BLOCKS[b].argument <= TIMING_BLOCKS[b - 1].argument)) {
        return false;
      }
    }
  }
  return true;
}

static_assert(blocks_follow_the_kernel_table(),
              "the timing blocks must time kernels of the kernel table, in its order, each "
              "kernel's counts rising");

// The kernel block `Block` times, as a template argument takes it.
template <std::size_t Block>
inline constexpr sum_kernel* BLOCK_KERNEL = TIMING_BLOCKS[Block].kernel;

// The name the kernel table gives block `block`'s kernel.
constexpr const char* block_kernel_name(std::size_t block) {
  return KERNELS[BLOCK_KERNEL_POSITION[block]].name;
}

// Whether `n` is the argument of an earlier block than `block`: the counts
// the blocks time, each once, are the blocks' arguments in first order.
constexpr bool counted_before(std::size_t block) {
  for (std::size_t b = 0; b < block; ++b) {
    if (TIMING_BLOCKS[b].argument == TIMING_BLOCKS[block].argument) {
      return true;
    }
  }
  return false;
}

// The counts the blocks time, each once, as a comma-separated list ("0,99"),
// for help texts; cut short where `capacity` ends.
inline constexpr std::size_t BLOCK_COUNTS_TEXT_CAPACITY = 64;
inline void format_block_counts(char* text, std::size_t capacity) {
  std::size_t used = 0;
  text[0] = '\0';
  for (std::size_t block = 0; block < TIMING_BLOCK_COUNT && used < capacity; ++block) {
    if (!counted_before(block)) {
      const int written = std::snprintf(text + used, capacity - used, "%s%d", used == 0 ? "" : ",",
                                        static_cast<int>(TIMING_BLOCKS[block].argument));
      used += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
  }
}

}  // namespace sumbench
