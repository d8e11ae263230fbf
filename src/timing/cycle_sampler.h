// Times one call of a sum kernel in time-stamp-counter ticks.
//
// A sample is the difference of two stamps, each a serialising CPUID followed
// by RDTSC. A timing block keeps the minimum of 1001 empty samples (the cost
// of taking the stamps) and the minimum of 1001 samples around one kernel
// call, and returns the second minus the first. The figure counts counter
// ticks, not core clock cycles; a call cheaper than the spread of the empty
// samples can come out as 0 or below.
#pragma once

#include <cstdint>

#include "cpu/optimiser_barrier.h"
#include "kernels/sum_kernels.h"
#include "platform/platform.h"

namespace sumbench {

using cycle_count = std::int64_t;

constexpr std::int32_t SAMPLE_REPETITIONS = 1000;
// Where each minimum starts: above any sample (two billion ticks is most of a
// second at today's counter rates), and within the signed 32 bits that the
// report prints, should no sample ever come below it.
constexpr cycle_count MIN_SENTINEL = 2000000000;

// The measurement state. Volatile: the sampling loops read and write it in
// memory on every pass, so no pass is folded away or kept in registers.
extern volatile std::int64_t start_stamp;
extern volatile std::int64_t stop_stamp;
extern volatile cycle_count overhead_min;
extern volatile cycle_count measured_min;
extern volatile std::int32_t sample_counter;
extern volatile std::int32_t repetitions;

// CPUID leaf 0, then RDTSC into start_stamp (stop_stamp); nothing else. These
// are real calls, never inlined: their cost is what the empty samples measure.
void cycle_stamp_start();
void cycle_stamp_stop();

// Three CPUID leaf-0 executions in a row, results discarded.
void serialiser_warm_up();

namespace cycle_sampler_detail {

// Compares the pass counter with the loop bound, then advances it: from 0
// with a bound of 1000 the loop makes 1001 passes.
inline bool another_pass_follows() {
  const bool follows = sample_counter < repetitions;
  sample_counter = sample_counter + 1;
  return follows;
}

inline void keep_smaller(volatile cycle_count& minimum) {
  const cycle_count sample = stop_stamp - start_stamp;
  if (sample < minimum) {
    minimum = sample;
  }
}

}  // namespace cycle_sampler_detail

// One timing block for Kernel(Argument). Both are template arguments so that
// between the two stamps there is only a direct call with a constant argument.
template <sum_kernel* Kernel, std::int32_t Argument>
cycle_count measure_call_cycles() {
  using cycle_sampler_detail::another_pass_follows;
  using cycle_sampler_detail::keep_smaller;

  overhead_min = MIN_SENTINEL;
  measured_min = MIN_SENTINEL;
  repetitions = SAMPLE_REPETITIONS;
  set_process_priority_high();
  serialiser_warm_up();
  yield_time_slice();

  sample_counter = 0;
  do {
    cycle_stamp_start();
    cycle_stamp_stop();
    keep_smaller(overhead_min);
  } while (another_pass_follows());

  yield_time_slice();

  sample_counter = 0;
  do {
    cycle_stamp_start();
    // The result is kept in the register it is returned in, so that the call
    // stays, in this loop, even where the compiler can see the kernel is pure.
    SUMBENCH_KEEP_VALUE(Kernel(Argument));
    cycle_stamp_stop();
    keep_smaller(measured_min);
  } while (another_pass_follows());

  measured_min = measured_min - overhead_min;
  restore_process_priority();
  return measured_min;
}

}  // namespace sumbench
