#include "machine_facts/counter_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/optimiser_barrier.h"

namespace sumbench {

namespace {

constexpr std::size_t STEP_SAMPLES = 20000;
// Up to this many passes of a short loop between the two reads: a spread of
// gaps wider than a few steps, so that the reads meet every phase.
constexpr std::uint32_t STEP_WORK_KINDS = 256;
constexpr std::size_t MIN_CLUSTER_SAMPLES = 3;
constexpr std::size_t RARE_VALUE_FRACTION = 1000;
constexpr std::size_t MAX_CLUSTERS = 256;

}  // namespace

double counter_quantum(std::span<std::int64_t> differences) {
  std::sort(differences.begin(), differences.end());
  const auto first_positive = std::upper_bound(differences.begin(), differences.end(), 0);
  const std::span<const std::int64_t> positive(first_positive, differences.end());
  if (positive.empty()) {
    return 0;
  }
  // Values one tick apart belong to one step (a scaled counter's steps
  // alternate by one tick); rare values (interruptions) form no step.
  const std::size_t rare =
      std::max<std::size_t>(MIN_CLUSTER_SAMPLES, positive.size() / RARE_VALUE_FRACTION);
  double centres[MAX_CLUSTERS] = {};
  std::size_t clusters = 0;
  std::size_t distinct_in_largest = 0;
  std::size_t at = 0;
  while (at < positive.size() && clusters < MAX_CLUSTERS) {
    double sum = 0;
    std::size_t count = 0;
    std::size_t distinct = 0;
    std::int64_t previous = positive[at];
    while (at < positive.size() && positive[at] - previous <= 1) {
      if (positive[at] != previous || count == 0) {
        ++distinct;
      }
      previous = positive[at];
      sum += static_cast<double>(positive[at]);
      ++count;
      ++at;
    }
    if (count >= rare) {
      centres[clusters++] = sum / static_cast<double>(count);
      distinct_in_largest = std::max(distinct_in_largest, distinct);
    }
  }
  if (clusters < 2) {
    // One run of consecutive values: a counter that resolves single ticks.
    return distinct_in_largest > 2 ? 1 : 0;
  }
  double smallest_spacing = centres[1] - centres[0];
  for (std::size_t c = 2; c < clusters; ++c) {
    smallest_spacing = std::min(smallest_spacing, centres[c] - centres[c - 1]);
  }
  double sum_of_steps = 0;
  for (std::size_t c = 1; c < clusters; ++c) {
    const double spacing = centres[c] - centres[c - 1];
    sum_of_steps += spacing / std::max(1.0, std::round(spacing / smallest_spacing));
  }
  return sum_of_steps / static_cast<double>(clusters - 1);
}

double measure_counter_step_ticks() {
  std::vector<std::int64_t> differences(STEP_SAMPLES);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    const std::int64_t start = cpu_fenced_time_stamp();
    auto work = static_cast<std::uint32_t>(i % STEP_WORK_KINDS);
    while (work != 0) {
      forget_value(work);
      --work;
    }
    differences[i] = cpu_fenced_time_stamp() - start;
  }
  return counter_quantum(differences);
}

}  // namespace sumbench
