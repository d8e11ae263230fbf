/*
 * Holds the state that the sampling loops share, and the out-of-line stamps whose difference makes
 * one sample.
 */
#include "timing/cycle_sampler.h"

#include "cpu/cpu.h"
#include "cpu/target.h"

namespace sumbench {

volatile std::int64_t start_stamp = 0;
volatile std::int64_t stop_stamp = 0;
volatile cycle_count overhead_min = 0;
volatile cycle_count measured_min = 0;
volatile std::int32_t sample_counter = 0;
volatile std::int32_t repetitions = 0;

SUMBENCH_OUT_OF_LINE void cycle_stamp_start() {
  cpu_serialise();
  start_stamp = cpu_read_time_stamp();
}

SUMBENCH_OUT_OF_LINE void cycle_stamp_stop() {
  // Serialising first makes the timed call's work finish before the counter is read.
  cpu_serialise();
  stop_stamp = cpu_read_time_stamp();
}

SUMBENCH_OUT_OF_LINE void serialiser_warm_up() {
  cpu_serialise();
  cpu_serialise();
  cpu_serialise();
}

}  // namespace sumbench
