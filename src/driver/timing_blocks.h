// The program's timing blocks, in the order it runs and prints them: each a
// kernel of the kernel table, its argument, and its report line's format,
// whose fixed count names the argument. One table, which the program runs,
// the companions describe and take their counts from, and the disassembly
// check reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "driver/benchmark_phase.h"
#include "kernels/kernel_table.h"

namespace sumbench {

// A block is its kernel, named as the kernel table names it, and its
// argument; its format names the argument in fixed text, which the check
// below holds to the row.
struct timing_block {
  const char* kernel;
  std::int32_t argument;
  const char* report_format;
};

inline constexpr timing_block TIMING_BLOCKS[] = {
    {"looped", 0, REPORT_FORMAT_AT_0},
    {"looped", 99, REPORT_FORMAT_AT_99},
    {"closed", 0, REPORT_FORMAT_AT_0},
    {"closed", 99, REPORT_FORMAT_AT_99},
};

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

// A kernel's place in the kernel table, by its name; KERNEL_COUNT where it is
// not there. (By name: a comparison of two functions' addresses is not a
// constant everywhere, under the sanitizers for one.)
constexpr std::size_t kernel_position(std::string_view name) {
  std::size_t position = 0;
  while (position < KERNEL_COUNT && std::string_view(KERNELS[position].name) != name) {
    ++position;
  }
  return position;
}

// The report's lines carry no kernel's name, so its order is what says which
// line is which: the kernels in the table's order, each kernel's counts
// rising.
constexpr bool blocks_follow_the_kernel_table() {
  for (std::size_t b = 0; b < std::size(TIMING_BLOCKS); ++b) {
    const std::size_t position = kernel_position(TIMING_BLOCKS[b].kernel);
    if (position == KERNEL_COUNT) {
      return false;
    }
    if (b > 0) {
      const std::size_t before = kernel_position(TIMING_BLOCKS[b - 1].kernel);
      if (position < before ||
          (position == before && TIMING_BLOCKS[b].argument <= TIMING_BLOCKS[b - 1].argument)) {
        return false;
      }
    }
  }
  return true;
}

static_assert(blocks_follow_the_kernel_table(),
              "the timing blocks must take the kernels in the kernel table's order, each "
              "kernel's counts rising");

inline constexpr std::size_t TIMING_BLOCK_COUNT = std::size(TIMING_BLOCKS);

// The kernel block `Block` times, as a template argument takes it.
template <std::size_t Block>
inline constexpr sum_kernel* BLOCK_KERNEL =
    KERNELS[kernel_position(TIMING_BLOCKS[Block].kernel)].function;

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
