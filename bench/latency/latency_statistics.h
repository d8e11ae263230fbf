// The statistics of the latency view: one call's duration from many samples
// of a counter that moves in steps, each sample a whole number of steps.
//
// The minimum of such samples can only say "0 or 1 step". But where the
// samples start at random phases of the step, a quantised sample's mean is the
// true duration's mean: the mean resolves below the step. The estimate is
// therefore a difference of means: of the kernel samples less the empty ones,
// each over the samples within a few steps of its median (found on a pilot
// run), so that an interruption (thousands of ticks) counts for nothing while
// every step of the main mass counts in full.
//
// The 95% interval comes from batch means: the samples are taken in
// INTERVAL_BATCHES consecutive batches, and the spread of the batches'
// estimates gives the interval. That holds where samples drift or come in
// runs, as timing samples do, which the spread of single samples would not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Samples within this many counter steps of their median count.
constexpr double WINDOW_STEPS = 4;
constexpr std::size_t INTERVAL_BATCHES = 20;
// Student's t for 95% and INTERVAL_BATCHES - 1 degrees of freedom.
constexpr double T_95_BATCHES = 2.093;

struct sample_window {
  double low;
  double high;
};

struct latency_windows {
  sample_window empty;
  sample_window kernel;
};

// Sums over the batches taken so far.
struct latency_accumulator {
  latency_windows windows;
  std::size_t samples;
  std::size_t batches;
  std::int64_t min_empty;
  std::int64_t min_kernel;
  double empty_sum;
  double empty_count;
  double kernel_sum;
  double kernel_count;
  double batch_differences[INTERVAL_BATCHES];
};

struct latency_estimate {
  std::size_t samples;
  std::int64_t min_difference_ticks;  // smallest kernel sample less smallest empty one
  double mean_difference_ticks;
  double ci95_low_ticks;
  double ci95_high_ticks;
};

// The windows, from pilot samples: `empty` and `kernel` of equal length;
// `scratch` holds as many values.
latency_windows windows_from_pilot(std::span<const std::int64_t> empty,
                                   std::span<const std::int64_t> kernel, double quantum_ticks,
                                   std::span<std::int64_t> scratch);

latency_accumulator start_accumulating(const latency_windows& windows);

// One batch: empty[i] was taken just before kernel[i]. At most
// INTERVAL_BATCHES batches count.
void add_batch(latency_accumulator& sums, std::span<const std::int64_t> empty,
               std::span<const std::int64_t> kernel);

latency_estimate finish_estimate(const latency_accumulator& sums);

// All in one, on samples held in full: windows from the samples themselves,
// then INTERVAL_BATCHES consecutive batches.
latency_estimate estimate_latency(std::span<const std::int64_t> empty,
                                  std::span<const std::int64_t> kernel, double quantum_ticks,
                                  std::span<std::int64_t> scratch);
