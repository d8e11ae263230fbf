#include "driver/benchmark_phase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "driver/output.h"
#include "kernels/kernel_table.h"
#include "kernels/sum_kernels.h"
#include "platform/platform.h"

namespace sumbench {

namespace {

// A block is its kernel and argument; its format names the argument in
// fixed text, which the check below holds to the row.
struct timing_block {
  sum_kernel* kernel;
  std::int32_t argument;
  const char* report_format;
};

constexpr timing_block TIMING_BLOCKS[] = {
    {sum_multiples_looped, 0, REPORT_FORMAT_AT_0},
    {sum_multiples_looped, 99, REPORT_FORMAT_AT_99},
    {sum_multiples_closed, 0, REPORT_FORMAT_AT_0},
    {sum_multiples_closed, 99, REPORT_FORMAT_AT_99},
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

// A block's kernel's place in the kernel table; KERNEL_COUNT where it is not there.
constexpr std::size_t kernel_position(sum_kernel* kernel) {
  std::size_t position = 0;
  while (position < KERNEL_COUNT && KERNELS[position].function != kernel) {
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

constexpr std::size_t BLOCK_COUNT = std::size(TIMING_BLOCKS);

// The row's kernel and argument as template arguments: a direct call with a
// constant argument between the stamps.
template <std::size_t Block>
cycle_count measure_block() {
  return measure_call_cycles<TIMING_BLOCKS[Block].kernel, TIMING_BLOCKS[Block].argument>();
}

template <std::size_t... Block>
constexpr std::array<cycle_count (*)(), sizeof...(Block)> block_measurers(
    std::index_sequence<Block...> /*blocks*/) {
  return {measure_block<Block>...};
}

constexpr std::array<cycle_count (*)(), BLOCK_COUNT> MEASURE_BLOCK =
    block_measurers(std::make_index_sequence<BLOCK_COUNT>());

}  // namespace

std::int32_t narrow_cycle_count(cycle_count result) {
  // Conversion to a narrower signed type keeps the low bits (defined since C++20).
  return static_cast<std::int32_t>(result);
}

int print_cycle_report_line(std::FILE* out, const char* format, cycle_count result) {
  return std::fprintf(out, format, narrow_cycle_count(result));
}

void run_benchmark_phase() {
  pause_milliseconds(SETTLE_PAUSE_MS);
  for (std::size_t block = 0; block < BLOCK_COUNT; ++block) {
    // The block has set the priority back to normal before its line is printed.
    const cycle_count result = MEASURE_BLOCK[block]();
    record_print_result(
        print_cycle_report_line(stdout, TIMING_BLOCKS[block].report_format, result));
  }
}

}  // namespace sumbench
