/*
 * Turns paired empty and kernel samples into a figure with a 95% interval. windows_from_pilot
 * fixes the two windows, start_accumulating puts them in a latency_accumulator, and add_batch then
 * reduces each batch to one slot of batch_differences. finish_estimate, estimate_cycles and
 * compare_lines read that accumulator without changing it: each gathers the usable slots in time
 * order through collect_batches and gets its interval from half_interval. Slot b, processors[b]
 * and cycles_per_tick[b] must mean the same batch, which is why a skipped batch still fills its
 * slot, with NaN.
 */
#include "latency/latency_statistics.h"

#include "latency/interval_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sumbench {

// Each value is divided before it is added, so the running sum stays on the scale of the mean. No
// values give 0.
double mean_of_values(std::span<const double> values) {
  double mean = 0;
  for (const double value : values) {
    mean += value / static_cast<double>(values.size());
  }
  return mean;
}

// The sample variance (over count - 1) divided by count, then the root: for 1 and 3 the mean is 2,
// the squares sum to 2, and the result is sqrt(2 / 1 / 2) = 1. A single value would divide 0 by 0
// and give NaN, hence the callers' checks for two.
double standard_error_of_independent(std::span<const double> values) {
  const auto count = static_cast<double>(values.size());
  const double mean = mean_of_values(values);
  double squares = 0;
  for (const double value : values) {
    squares += (value - mean) * (value - mean);
  }
  return std::sqrt(squares / (count - 1) / count);
}

namespace {

// Marks both a median of nothing and a skipped batch. NaN is unequal even to itself, so it has to
// be tested with std::isnan.
constexpr double NOT_A_BATCH = std::numeric_limits<double>::quiet_NaN();
constexpr double P10 = 0.10;
constexpr double P90 = 0.90;

// The median of `values`, which it reorders; NaN when there are none.
double median_in_place(std::span<std::int64_t> values) {
  if (values.empty()) {
    return NOT_A_BATCH;
  }
  // For an even count this is the upper of the two middle values, not their average: of 1, 2, 3, 4
  // it picks 3. The median is thus one of the samples, a whole number of ticks.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return static_cast<double>(*middle);
}

// Median ± the larger of WINDOW_STEPS counter steps and WINDOW_DEVIATIONS
// median absolute deviations, of as many samples as `scratch` holds.
sample_window around_median(std::span<const std::int64_t> samples, double quantum_ticks,
                            std::span<std::int64_t> scratch) {
  const std::size_t count = std::min(samples.size(), scratch.size());
  const auto work = scratch.first(count);
  // The median search reorders its input, so it works on a copy; `samples` is needed again below
  // for the deviations.
  std::copy_n(samples.begin(), count, work.begin());
  const double median = median_in_place(work);
  // A window with NaN bounds holds no sample, since each comparison with NaN is false: add_batch
  // then skips every batch given to it.
  if (std::isnan(median)) {
    return {NOT_A_BATCH, NOT_A_BATCH};
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Overwrites the copy, whose values are no longer needed, so one scratch buffer serves both
    // medians.
    work[i] = static_cast<std::int64_t>(
        std::llround(std::fabs(static_cast<double>(samples[i]) - median)));
  }
  const double deviation = median_in_place(work);
  // A quantum below one tick counts as one. With quantum 1 and deviation 0 the half width is 16,
  // so a median of 100 gives 84 to 116; with deviation 3 it is 48, giving 52 to 148.
  const double half_width =
      std::max(WINDOW_STEPS * std::max(quantum_ticks, 1.0), WINDOW_DEVIATIONS * deviation);
  return {median - half_width, median + half_width};
}

struct windowed_sum {
  double sum;
  double count;
};

windowed_sum sum_within(std::span<const std::int64_t> samples, const sample_window& within) {
  windowed_sum total{0, 0};
  for (const std::int64_t sample : samples) {
    const auto value = static_cast<double>(sample);
    // Both bounds belong to the window.
    if (value >= within.low && value <= within.high) {
      total.sum += value;
      total.count += 1;
    }
  }
  return total;
}

// Needs a count above 0: add_batch returns before this for a batch without one, and
// finish_estimate calls it only after two batches have counted.
double mean_of(const windowed_sum& total) {
  return total.sum / total.count;
}

// How many groups of consecutive batches the interval is taken over.
std::size_t interval_groups(std::size_t batches) {
  return std::min(batches, INTERVAL_GROUPS);
}

// The means of `values` in interval_groups consecutive groups, as equal in
// size as they can be, into `groups`.
std::span<double> group_means(std::span<const double> values, std::span<double> groups) {
  const std::size_t count = interval_groups(values.size());
  for (std::size_t g = 0; g < count; ++g) {
    // Multiplying before dividing spreads the remainder over the groups, and each group starts
    // where the one before ended. With 25 values in 10 groups the bounds run 0, 2, 5, 7, 10 and so
    // on, for sizes of 2 and 3. As there are never more groups than values, no group is empty;
    // below INTERVAL_GROUPS values, each is its own group.
    const std::size_t first = g * values.size() / count;
    const std::size_t last = (g + 1) * values.size() / count;
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) {
      sum += values[i];
    }
    groups[g] = sum / static_cast<double>(last - first);
  }
  return groups.first(count);
}

// The standard error of the mean of `values` (at least two), from the spread
// of their group means: groups of consecutive batches are further apart in
// time than single batches, and so closer to independent where the host's
// state lasts for seconds.
double standard_error_of_mean(std::span<const double> values) {
  double storage[INTERVAL_GROUPS] = {};
  return standard_error_of_independent(group_means(values, storage));
}

// The means of `values` on each processor, `places[i]` being value i's
// processor, into `means` (as many as MAX_BATCHES); how many processors.
std::size_t processor_means(std::span<const double> values, std::span<const std::size_t> places,
                            std::span<double, MAX_BATCHES> means) {
  double counts[MAX_BATCHES] = {};
  std::fill(means.begin(), means.end(), 0.0);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t place = places[i];
    // MAX_BATCHES is the place collect_batches gives a batch whose processor is not known.
    // Skipping it also keeps the index inside both arrays.
    if (place >= MAX_BATCHES) {
      continue;
    }
    means[place] += values[i];
    counts[place] += 1;
    seen = std::max(seen, place + 1);
  }
  std::size_t processors = 0;
  for (std::size_t place = 0; place < seen; ++place) {
    if (counts[place] > 0) {
      // Packs the means to the front in place. `processors` never exceeds `place`, so no sum is
      // overwritten before it is read: with values on places 0 and 2 only, the results land in 0
      // and 1.
      means[processors++] = means[place] / counts[place];
    }
  }
  return processors;
}

// Half the 95% interval of the mean of `values` (at least two): from their
// groups of consecutive batches, or, where `places` (one per value) puts them
// on two processors or more, the wider of that and the one from the spread of
// the processors' means, for batches on one processor are alike however far
// apart in time.
double half_interval(std::span<const double> values, std::span<const std::size_t> places) {
  // The t factor takes one degree of freedom fewer than the groups, so 9 from ten batches up and 1
  // for just two.
  const double over_time =
      interval_t(interval_groups(values.size()) - 1) * standard_error_of_mean(values);
  // kept_places hands over an empty span when the run had no rotation, and the sizes then differ.
  if (places.size() != values.size()) {
    return over_time;
  }
  double storage[MAX_BATCHES] = {};
  const std::size_t processors = processor_means(values, places, storage);
  // One processor's mean has no spread to take an error from.
  if (processors < 2) {
    return over_time;
  }
  const double over_processors =
      interval_t(processors - 1) *
      standard_error_of_independent(std::span<const double>(storage, processors));
  return std::max(over_time, over_processors);
}

// The places of `count` values kept, where the run had places at all.
std::span<const std::size_t> kept_places(batch_processors processors, const std::size_t* places,
                                         std::size_t count) {
  return {places, processors.empty() ? 0 : count};
}

// The batches below `batches` that count (counted(b)), in order: each one's
// value(b) into `values` and its processor (MAX_BATCHES for none known) into
// `places`; how many.
template <typename Counted, typename Value>
std::size_t collect_batches(std::size_t batches, batch_processors processors, Counted counted,
                            Value value, double* values, std::size_t* places) {
  std::size_t kept = 0;
  for (std::size_t b = 0; b < batches; ++b) {
    if (counted(b)) {
      // `places` and `values` share the index `kept`, so they stay aligned however many batches
      // are left out. value(b) is called only for batches that passed counted(b).
      places[kept] = b < processors.size() ? processors[b] : MAX_BATCHES;
      values[kept++] = value(b);
    }
  }
  return kept;
}

}  // namespace

latency_windows windows_from_pilot(std::span<const std::int64_t> empty,
                                   std::span<const std::int64_t> kernel, double quantum_ticks,
                                   std::span<std::int64_t> scratch) {
  // Both calls may use the same scratch, as the first window is already plain numbers when the
  // second call overwrites it.
  return {around_median(empty, quantum_ticks, scratch),
          around_median(kernel, quantum_ticks, scratch)};
}

latency_accumulator start_accumulating(const latency_windows& windows) {
  latency_accumulator sums{};
  sums.windows = windows;
  // The largest value, so that the first batch's minimum replaces it.
  sums.min_empty = INT64_MAX;
  sums.min_kernel = INT64_MAX;
  return sums;
}

void add_batch(latency_accumulator& sums, std::span<const std::int64_t> empty,
               std::span<const std::int64_t> kernel) {
  // Nothing in `sums` changes here: such a batch takes no slot and is not counted as skipped.
  if (sums.taken == MAX_BATCHES || empty.empty() || kernel.empty()) {
    return;
  }
  sums.samples += std::min(empty.size(), kernel.size());
  // The minima are taken over all samples, in the window or not, and include batches that are
  // skipped below.
  sums.min_empty = std::min(sums.min_empty, *std::min_element(empty.begin(), empty.end()));
  sums.min_kernel = std::min(sums.min_kernel, *std::min_element(kernel.begin(), kernel.end()));
  const windowed_sum empty_total = sum_within(empty, sums.windows.empty);
  const windowed_sum kernel_total = sum_within(kernel, sums.windows.kernel);
  if (empty_total.count == 0 || kernel_total.count == 0) {
    // The slot is used up so that later batches keep their index. Neither side's sums are added
    // to, so the pooled means always cover the same batches for both.
    sums.batch_differences[sums.taken++] = NOT_A_BATCH;
    ++sums.skipped_batches;
    return;
  }
  sums.empty_sum += empty_total.sum;
  sums.empty_count += empty_total.count;
  sums.kernel_sum += kernel_total.sum;
  sums.kernel_count += kernel_total.count;
  sums.batch_differences[sums.taken++] = mean_of(kernel_total) - mean_of(empty_total);
  ++sums.batches;
}

latency_estimate finish_estimate(const latency_accumulator& sums, batch_processors processors) {
  latency_estimate estimate{};
  estimate.samples = sums.samples;
  estimate.batches = sums.batches;
  estimate.skipped_batches = sums.skipped_batches;
  // One batch has no spread to make an interval from. The counts set above are still returned,
  // with valid false.
  if (sums.batches < 2) {
    return estimate;
  }
  estimate.valid = true;
  estimate.min_difference_ticks = sums.min_kernel - sums.min_empty;
  // Pooled over samples, so a batch with more samples in its windows weighs more. The half width
  // placed around it below comes from the batch differences, where each batch is one value.
  estimate.mean_difference_ticks =
      mean_of({sums.kernel_sum, sums.kernel_count}) - mean_of({sums.empty_sum, sums.empty_count});
  double counted[MAX_BATCHES] = {};
  std::size_t places[MAX_BATCHES] = {};
  const std::size_t batches = collect_batches(
      sums.taken, processors, [&](std::size_t b) { return !std::isnan(sums.batch_differences[b]); },
      [&](std::size_t b) { return sums.batch_differences[b]; }, counted, places);
  const double half = half_interval(std::span<const double>(counted, batches),
                                    kept_places(processors, places, batches));
  estimate.ci95_low_ticks = estimate.mean_difference_ticks - half;
  estimate.ci95_high_ticks = estimate.mean_difference_ticks + half;
  const std::span<double> sorted(counted, batches);
  // Has to come after half_interval: sorting in place destroys the time order its groups depend on
  // and the match with `places`.
  std::sort(sorted.begin(), sorted.end());
  estimate.batch_p10_ticks = quantile(sorted, P10);
  estimate.batch_p90_ticks = quantile(sorted, P90);
  estimate.levels = find_levels(sorted);
  const double spread = estimate.batch_p90_ticks - estimate.batch_p10_ticks;
  // With percentiles 10 and 16 the line is unstable (6 > 1 and 16 > 15), with 10 and 14 it is not.
  // At 1 and 1.9 the factor is exceeded but the spread is under a tick, so it passes. A 10th
  // percentile at or below 0 makes a factor meaningless, and the spread alone decides.
  estimate.unstable = spread > UNSTABLE_MIN_SPREAD_TICKS &&
                      (estimate.batch_p10_ticks <= 0 ||
                       estimate.batch_p90_ticks > UNSTABLE_FACTOR * estimate.batch_p10_ticks);
  return estimate;
}

cycles_estimate estimate_cycles(const latency_accumulator& sums,
                                std::span<const double> cycles_per_tick,
                                batch_processors processors) {
  cycles_estimate estimate{};
  double cycles[MAX_BATCHES] = {};
  std::size_t places[MAX_BATCHES] = {};
  const std::size_t batches = collect_batches(
      std::min(sums.taken, cycles_per_tick.size()), processors,
      [&](std::size_t b) {
        // A rate of 0 means none was measured; such a batch is left out, not averaged in as 0
        // cycles.
        return !std::isnan(sums.batch_differences[b]) && cycles_per_tick[b] > 0;
      },
      [&](std::size_t b) { return sums.batch_differences[b] * cycles_per_tick[b]; }, cycles,
      places);
  if (batches < 2) {
    return estimate;
  }
  const std::span<const double> values(cycles, batches);
  const double half = half_interval(values, kept_places(processors, places, batches));
  estimate.valid = true;
  // Each batch weighs the same here, unlike the pooled mean in finish_estimate, so this need not
  // equal mean_difference_ticks times an average rate.
  estimate.mean_cycles = mean_of_values(values);
  estimate.ci95_low_cycles = estimate.mean_cycles - half;
  estimate.ci95_high_cycles = estimate.mean_cycles + half;
  return estimate;
}

latency_comparison compare_lines(const latency_accumulator& first,
                                 const latency_accumulator& second,
                                 std::span<const double> cycles_per_tick,
                                 batch_processors processors) {
  latency_comparison comparison{};
  double first_values[MAX_BATCHES] = {};
  double second_values[MAX_BATCHES] = {};
  std::size_t places[MAX_BATCHES] = {};
  const bool in_cycles = !cycles_per_tick.empty();
  std::size_t batches = std::min(first.taken, second.taken);
  if (in_cycles) {
    batches = std::min(batches, cycles_per_tick.size());
  }
  // In ticks each pair gets the rate 1, which leaves the differences as they are and passes the
  // test in `paired`.
  const auto rate = [&](std::size_t b) { return in_cycles ? cycles_per_tick[b] : 1.0; };
  const auto paired = [&](std::size_t b) {
    return !std::isnan(first.batch_differences[b]) && !std::isnan(second.batch_differences[b]) &&
           rate(b) > 0;
  };
  const std::size_t pairs = collect_batches(
      batches, processors, paired,
      [&](std::size_t b) { return first.batch_differences[b] * rate(b); }, first_values, places);
  // The same filter over the same range keeps the same batches, so second_values[i] pairs with
  // first_values[i] and `places` is refilled with what it already held.
  collect_batches(
      batches, processors, paired,
      [&](std::size_t b) { return second.batch_differences[b] * rate(b); }, second_values, places);
  if (pairs < 2) {
    return comparison;
  }
  const double first_mean = mean_of_values(std::span<const double>(first_values, pairs));
  const double second_mean = mean_of_values(std::span<const double>(second_values, pairs));
  // Equal means count the second line as the faster, with a ratio of 1.
  comparison.first_faster = first_mean < second_mean;
  const double* faster = comparison.first_faster ? first_values : second_values;
  const double* slower = comparison.first_faster ? second_values : first_values;
  const double faster_mean = std::min(first_mean, second_mean);
  if (faster_mean <= 0) {
    return comparison;
  }
  const double ratio = std::max(first_mean, second_mean) / faster_mean;
  // Each pair's residual from the ratio: the interval of their mean, over
  // the faster mean, is the ratio's.
  double residuals[MAX_BATCHES] = {};
  for (std::size_t b = 0; b < pairs; ++b) {
    // The residuals average to 0, as the ratio is that of the means: faster 10 and 20 with slower
    // 25 and 35 give ratio 2 and residuals 5 and -5. A host state that scales both lines of a pair
    // alike cancels: 20 against 40 leaves 0, just as 10 against 20 does.
    residuals[b] = slower[b] - ratio * faster[b];
  }
  const double half = half_interval(std::span<const double>(residuals, pairs),
                                    kept_places(processors, places, pairs)) /
                      faster_mean;
  comparison.valid = true;
  comparison.ratio = ratio;
  comparison.ci95_low = ratio - half;
  comparison.ci95_high = ratio + half;
  return comparison;
}

latency_estimate estimate_latency(std::span<const std::int64_t> empty,
                                  std::span<const std::int64_t> kernel, double quantum_ticks,
                                  std::span<std::int64_t> scratch, std::size_t batches) {
  batches = std::min(batches, MAX_BATCHES);
  const std::size_t count = std::min({empty.size(), kernel.size(), scratch.size()});
  // Ensures at least one sample per batch and no division by zero below; the result is all zeros,
  // with valid false.
  if (batches == 0 || count < batches) {
    return {};
  }
  empty = empty.first(count);
  kernel = kernel.first(count);
  latency_accumulator sums =
      start_accumulating(windows_from_pilot(empty, kernel, quantum_ticks, scratch));
  // Rounds down: 1005 samples in 20 batches make 50 each, and the last 5 shape the windows but
  // enter no batch.
  const std::size_t batch = count / batches;
  for (std::size_t b = 0; b < batches; ++b) {
    add_batch(sums, empty.subspan(b * batch, batch), kernel.subspan(b * batch, batch));
  }
  return finish_estimate(sums);
}

}  // namespace sumbench
