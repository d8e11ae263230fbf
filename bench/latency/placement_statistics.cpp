#include "latency/placement_statistics.h"

#include <algorithm>
#include <cmath>

namespace sumbench {

cycles_estimate over_placements(const cycles_estimate& pooled,
                                std::span<const cycles_estimate> placed) {
  double cycles[MAX_PLACEMENTS] = {};
  std::size_t total = 0;
  for (const cycles_estimate& one : placed) {
    if (one.valid && total < MAX_PLACEMENTS) {
      cycles[total++] = one.mean_cycles;
    }
  }
  if (!pooled.valid || total < 2) {
    return {};
  }
  const std::span<const double> values(cycles, total);
  // Every placement is measured, each on its own: Student's over them, as
  // the A/B sitting takes it over the placements' ratios, not over groups of
  // neighbouring ones (whose few means would give t far fewer degrees of
  // freedom than it is read at).
  const double over_them = interval_t(total - 1) * standard_error_of_independent(values);
  const double own = (pooled.ci95_high_cycles - pooled.ci95_low_cycles) / 2;
  const double half = std::sqrt(own * own + over_them * over_them);
  const double mean = mean_of_values(values);
  return {true, mean, mean - half, mean + half};
}

double placement_spread(std::span<const cycles_estimate> placed) {
  double lowest = 0;
  double highest = 0;
  std::size_t total = 0;
  for (const cycles_estimate& one : placed) {
    if (!one.valid || one.mean_cycles <= 0) {
      continue;
    }
    lowest = total == 0 ? one.mean_cycles : std::min(lowest, one.mean_cycles);
    highest = std::max(highest, one.mean_cycles);
    ++total;
  }
  return total < 2 ? 0 : highest / lowest - 1;
}

}  // namespace sumbench
