#include "driver/benchmark_phase.h"

#include <array>
#include <cstddef>
#include <utility>

#include "driver/output.h"
#include "driver/timing_blocks.h"
#include "kernels/sum_kernels.h"
#include "platform/platform.h"

namespace sumbench {

namespace {

constexpr std::size_t BLOCK_COUNT = std::size(TIMING_BLOCKS);

// The row's kernel and argument as template arguments: a direct call with a
// constant argument between the stamps.
template <std::size_t Block>
cycle_count measure_block() {
  return measure_call_cycles<BLOCK_KERNEL<Block>, TIMING_BLOCKS[Block].argument>();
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
    // The block has put the priority it found back before its line is printed.
    const cycle_count result = MEASURE_BLOCK[block]();
    record_print_result(
        print_cycle_report_line(stdout, TIMING_BLOCKS[block].report_format, result));
  }
}

}  // namespace sumbench
