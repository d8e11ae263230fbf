#include "driver/benchmark_phase.h"

#include "driver/output.h"
#include "kernels/sum_kernels.h"
#include "platform/platform.h"

namespace {

struct timing_block {
  cycle_count (*measure)();
  const char* report_format;
};

// Kernel and count of each block are fixed at compile time.
constexpr timing_block TIMING_BLOCKS[] = {
    {measure_call_cycles<sum_multiples_looped, 0>, REPORT_FORMAT_AT_0},
    {measure_call_cycles<sum_multiples_looped, 99>, REPORT_FORMAT_AT_99},
    {measure_call_cycles<sum_multiples_closed, 0>, REPORT_FORMAT_AT_0},
    {measure_call_cycles<sum_multiples_closed, 99>, REPORT_FORMAT_AT_99},
};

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
  for (const timing_block& block : TIMING_BLOCKS) {
    // The block has set the priority back to normal before its line is printed.
    const cycle_count result = block.measure();
    record_print_result(print_cycle_report_line(stdout, block.report_format, result));
  }
}
