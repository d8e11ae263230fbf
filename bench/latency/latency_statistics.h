// The statistics of the latency view: one call's duration from many samples
// of a counter that moves in steps, each sample a whole number of steps.
//
// The minimum of such samples can only say "0 or 1 step". But where the
// samples start at random phases of the step, a quantised sample's mean is the
// true duration's mean: the mean resolves below the step. The estimate is
// therefore a difference of means: of the kernel samples less the empty ones,
// each over the samples within a window around its median (found on a pilot
// run), so that an interruption (thousands of ticks) counts for nothing while
// every step of the main mass counts in full.
//
// The 95% interval comes from batch means: the samples are taken in
// consecutive batches, and the spread of the batches' estimates, in groups of
// consecutive batches, gives the interval. That holds where samples drift or come in runs, as
// timing samples do, which the spread of single samples would not. Batches spread over time also
// see the host's changing states, and their 10th and 90th percentiles show the levels it went
// through. Where the batches were taken on several processors in turn, batches on one processor
// are alike too (its neighbours on the host's core stay for minutes), and the interval is the
// wider of the groups' and the one from the spread of the processors' means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "latency/batch_levels.h"
#include "latency/interval_math.h"

namespace sumbench {

// The window around each median: at least this many counter steps, and at
// least this many median absolute deviations of the pilot, so that a call
// with a natural spread (a tail of cache misses, say) is not cut, while an
// interruption, hundreds of steps long, still is. On a coarse counter the
// deviation itself comes in steps (0 or 1 step, from run to run): a window
// of 16 steps is wider than either, so that every run keeps the same
// samples.
constexpr double WINDOW_STEPS = 16;
constexpr double WINDOW_DEVIATIONS = 16;
// The batches an estimate is made of by default, and the most it can take.
constexpr std::size_t DEFAULT_BATCHES = 20;
constexpr std::size_t MAX_BATCHES = 1000;
// The most placements a line's figure is taken over.
constexpr std::size_t MAX_PLACEMENTS = 64;
// The interval is taken over this many groups of consecutive batches (t for
// one fewer degrees of freedom): a host's state lasts for seconds, so that
// neighbouring batches are alike, and the spread of single batches would
// make too narrow an interval.
constexpr std::size_t INTERVAL_GROUPS = 10;

// Where batch b was taken: its processor's place in the run's rotation, one
// per batch, as the batches were taken; empty where one processor took them
// all.
using batch_processors = std::span<const std::size_t>;
// A line whose batches' 90th percentile is more than this factor above their
// 10th (and by more than UNSTABLE_MIN_SPREAD_TICKS) went through host states
// that differ by more than the run-to-run spread the view is meant to have
// (a factor of 1.5 is a line that moved by a fifth either side of its
// middle).
constexpr double UNSTABLE_FACTOR = 1.5;
constexpr double UNSTABLE_MIN_SPREAD_TICKS = 1;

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
  std::size_t batches;          // batches that count
  std::size_t skipped_batches;  // batches without a sample in a window
  std::int64_t min_empty;
  std::int64_t min_kernel;
  double empty_sum;
  double empty_count;
  double kernel_sum;
  double kernel_count;
  // One per batch taken, in order; NaN for a skipped batch, so that the
  // batches of two lines taken in turn stay paired.
  std::size_t taken;
  double batch_differences[MAX_BATCHES];
};

struct latency_estimate {
  bool valid;  // false with fewer than two batches that count
  std::size_t samples;
  std::size_t batches;
  std::size_t skipped_batches;
  std::int64_t min_difference_ticks;  // smallest kernel sample less smallest empty one
  double mean_difference_ticks;
  double ci95_low_ticks;
  double ci95_high_ticks;
  double batch_p10_ticks;
  double batch_p90_ticks;
  bool unstable;
  batch_levels levels;  // the levels the batches that count fall into
};

// The windows, from pilot samples: `empty` and `kernel` of equal length.
// `scratch` must hold as many values; where it holds fewer, only that many
// samples of each are used.
latency_windows windows_from_pilot(std::span<const std::int64_t> empty,
                                   std::span<const std::int64_t> kernel, double quantum_ticks,
                                   std::span<std::int64_t> scratch);

latency_accumulator start_accumulating(const latency_windows& windows);

// One batch: empty[i] was taken just before kernel[i]. At most MAX_BATCHES
// batches count; a batch with no sample in one of the windows is skipped
// (and counted as skipped).
void add_batch(latency_accumulator& sums, std::span<const std::int64_t> empty,
               std::span<const std::int64_t> kernel);

latency_estimate finish_estimate(const latency_accumulator& sums, batch_processors processors = {});

// A line in core cycles: each batch's estimate times the cycles per tick
// measured in its own round (`cycles_per_tick[b]` for batch b, 0 where none
// was measured), averaged, with a 95% interval from the same groups of
// batches (and processors). A host whose core clock moves during a run, or from one run to the
// next, moves the ticks a call takes and not its cycles.
struct cycles_estimate {
  bool valid;  // false with fewer than two batches that count and have a rate
  double mean_cycles;
  double ci95_low_cycles;
  double ci95_high_cycles;
};

cycles_estimate estimate_cycles(const latency_accumulator& sums,
                                std::span<const double> cycles_per_tick,
                                batch_processors processors = {});

// The mean of `values`.
double mean_of_values(std::span<const double> values);
// The standard error of the mean of independent `values` (at least two).
double standard_error_of_independent(std::span<const double> values);

// How much faster one line is than another, from their paired batches (taken
// in turn): the ratio of the slower line's mean batch estimate to the faster
// one's, with a 95% interval (the ratio estimator's linearised variance).
struct latency_comparison {
  bool valid;         // false without two paired batches, or a faster mean <= 0
  bool first_faster;  // which of the two lines is the faster
  double ratio;       // slower / faster, at least 1
  double ci95_low;
  double ci95_high;
};

// In ticks; or in core cycles, each pair of batches at the cycles per tick of
// its own round (`cycles_per_tick[b]`, as estimate_cycles takes them), where
// the rates are given: pairs without a rate are left out.
latency_comparison compare_lines(const latency_accumulator& first,
                                 const latency_accumulator& second,
                                 std::span<const double> cycles_per_tick = {},
                                 batch_processors processors = {});

// All in one, on samples held in full: windows from the samples themselves,
// then `batches` consecutive batches.
latency_estimate estimate_latency(std::span<const std::int64_t> empty,
                                  std::span<const std::int64_t> kernel, double quantum_ticks,
                                  std::span<std::int64_t> scratch,
                                  std::size_t batches = DEFAULT_BATCHES);

}  // namespace sumbench
