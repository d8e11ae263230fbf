// sumbench: compares two ways of summing the integers below n that are
// divisible by 3 or 5, first by their results for n = 0 to 99, then by the
// time-stamp-counter ticks one call costs at n = 0 and n = 99.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/benchmark_phase.h"
#include "driver/key_wait/key_wait.h"
#include "driver/output.h"
#include "kernels/sum_kernels.h"
#include "platform/platform.h"

namespace sumbench {
namespace {

constexpr std::int32_t TABLE_ROWS = 100;

void print_comparison_table() {
  for (std::int32_t i = 0; i < TABLE_ROWS; ++i) {
    const std::int32_t closed = sum_multiples_closed(i);
    const std::int32_t looped = sum_multiples_looped(i);
    record_print_result(std::printf("%d:\t%d\t%d\n", i, looped, closed));
  }
}

void wait_for_key() {
  read_one_key_from_terminal();
}

}  // namespace
}  // namespace sumbench

int main() {
  using namespace sumbench;
  configure_standard_output();
  print_comparison_table();
  run_benchmark_phase();
  // Flushed before the wait, so that a file or pipe has the whole output while
  // the program still waits for its key, and a pipe its end.
  const bool output_written = flush_standard_output();
  release_standard_output();
  wait_for_key();
  return output_written ? EXIT_SUCCESS : EXIT_FAILURE;
}
