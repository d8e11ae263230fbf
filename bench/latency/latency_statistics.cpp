#include "latency/latency_statistics.h"

#include <algorithm>
#include <cmath>

namespace {

sample_window around_median(std::span<const std::int64_t> samples, double half_width,
                            std::span<std::int64_t> scratch) {
  const auto copy = scratch.first(samples.size());
  std::copy(samples.begin(), samples.end(), copy.begin());
  const auto middle = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
  std::nth_element(copy.begin(), middle, copy.end());
  const auto median = static_cast<double>(*middle);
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
    if (value >= within.low && value <= within.high) {
      total.sum += value;
      total.count += 1;
    }
  }
  return total;
}

double mean_of(const windowed_sum& total) {
  return total.count == 0 ? 0 : total.sum / total.count;
}

}  // namespace

latency_windows windows_from_pilot(std::span<const std::int64_t> empty,
                                   std::span<const std::int64_t> kernel, double quantum_ticks,
                                   std::span<std::int64_t> scratch) {
  // A counter that resolves single ticks still gets a window of a few ticks.
  const double half_width = WINDOW_STEPS * std::max(quantum_ticks, 1.0);
  return {around_median(empty, half_width, scratch), around_median(kernel, half_width, scratch)};
}

latency_accumulator start_accumulating(const latency_windows& windows) {
  latency_accumulator sums{};
  sums.windows = windows;
  sums.min_empty = INT64_MAX;
  sums.min_kernel = INT64_MAX;
  return sums;
}

void add_batch(latency_accumulator& sums, std::span<const std::int64_t> empty,
               std::span<const std::int64_t> kernel) {
  if (sums.batches == INTERVAL_BATCHES || empty.empty() || kernel.empty()) {
    return;
  }
  sums.samples += std::min(empty.size(), kernel.size());
  sums.min_empty = std::min(sums.min_empty, *std::min_element(empty.begin(), empty.end()));
  sums.min_kernel = std::min(sums.min_kernel, *std::min_element(kernel.begin(), kernel.end()));
  const windowed_sum empty_total = sum_within(empty, sums.windows.empty);
  const windowed_sum kernel_total = sum_within(kernel, sums.windows.kernel);
  sums.empty_sum += empty_total.sum;
  sums.empty_count += empty_total.count;
  sums.kernel_sum += kernel_total.sum;
  sums.kernel_count += kernel_total.count;
  sums.batch_differences[sums.batches++] = mean_of(kernel_total) - mean_of(empty_total);
}

latency_estimate finish_estimate(const latency_accumulator& sums) {
  latency_estimate estimate{};
  estimate.samples = sums.samples;
  if (sums.batches < 2) {
    return estimate;
  }
  estimate.min_difference_ticks = sums.min_kernel - sums.min_empty;
  estimate.mean_difference_ticks =
      mean_of({sums.kernel_sum, sums.kernel_count}) - mean_of({sums.empty_sum, sums.empty_count});
  const auto batches = static_cast<double>(sums.batches);
  double mean = 0;
  for (std::size_t b = 0; b < sums.batches; ++b) {
    mean += sums.batch_differences[b] / batches;
  }
  double squares = 0;
  for (std::size_t b = 0; b < sums.batches; ++b) {
    squares += (sums.batch_differences[b] - mean) * (sums.batch_differences[b] - mean);
  }
  const double half_interval = T_95_BATCHES * std::sqrt(squares / (batches - 1) / batches);
  estimate.ci95_low_ticks = estimate.mean_difference_ticks - half_interval;
  estimate.ci95_high_ticks = estimate.mean_difference_ticks + half_interval;
  return estimate;
}

latency_estimate estimate_latency(std::span<const std::int64_t> empty,
                                  std::span<const std::int64_t> kernel, double quantum_ticks,
                                  std::span<std::int64_t> scratch) {
  const std::size_t count = std::min({empty.size(), kernel.size(), scratch.size()});
  if (count < INTERVAL_BATCHES) {
    return {};
  }
  empty = empty.first(count);
  kernel = kernel.first(count);
  latency_accumulator sums =
      start_accumulating(windows_from_pilot(empty, kernel, quantum_ticks, scratch));
  const std::size_t batch = count / INTERVAL_BATCHES;
  for (std::size_t b = 0; b < INTERVAL_BATCHES; ++b) {
    add_batch(sums, empty.subspan(b * batch, batch), kernel.subspan(b * batch, batch));
  }
  return finish_estimate(sums);
}
