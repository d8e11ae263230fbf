/*
 * Decides whether sorted values gather at one level or two, and gives each level's mean and share.
 * find_levels passes its values to split_levels, which cuts at the widest gap allowed and then
 * tests the two means against the scatter within the groups. Both rely on rising order, since gaps
 * are taken between neighbours.
 */
#include "latency/batch_levels.h"

#include <cmath>
#include <limits>

namespace sumbench {

namespace {

struct group_sums {
  double mean;
  double squares;  // sum of squared deviations from the mean
};

// Needs at least one value, as the mean divides by the count.
group_sums sums_of(std::span<const double> values) {
  double mean = 0;
  for (const double v : values) {
    mean += v;
  }
  mean /= static_cast<double>(values.size());
  double squares = 0;
  for (const double v : values) {
    squares += (v - mean) * (v - mean);
  }
  return {mean, squares};
}

}  // namespace

level_split split_levels(std::span<const double> sorted) {
  const std::size_t total = sorted.size();
  const auto least =
      static_cast<std::size_t>(std::ceil(LEVEL_MIN_SHARE * static_cast<double>(total)));
  // Five values give a least of 1 and never split; six give 2, with cuts tried from 2 to 4.
  if (least < 2 || total < 2 * least) {
    return {};
  }
  std::size_t cut = least;
  for (std::size_t i = least; i + least <= total; ++i) {
    if (sorted[i] - sorted[i - 1] > sorted[cut] - sorted[cut - 1]) {
      cut = i;
    }
  }
  const group_sums low = sums_of(sorted.first(cut));
  const group_sums high = sums_of(sorted.subspan(cut));
  const double pooled = std::sqrt((low.squares + high.squares) / static_cast<double>(total - 2));
  const double gap = high.mean - low.mean;
  // With all values equal both sides are 0, so the test must include equality to report one level.
  if (gap <= LEVEL_SEPARATION * pooled || gap <= LEVEL_MIN_GAP * std::fabs(low.mean)) {
    return {};
  }
  return {true, cut, pooled > 0 ? gap / pooled : std::numeric_limits<double>::infinity()};
}

batch_levels find_levels(std::span<const double> sorted) {
  batch_levels found{};
  const std::size_t total = sorted.size();
  if (total == 0) {
    return found;
  }
  found.count = 1;
  found.levels[0] = {sums_of(sorted).mean, 1};
  const level_split split = split_levels(sorted);
  if (!split.found) {
    return found;
  }
  const double share = static_cast<double>(split.cut) / static_cast<double>(total);
  found.count = 2;
  found.levels[0] = {sums_of(sorted.first(split.cut)).mean, share};
  found.levels[1] = {sums_of(sorted.subspan(split.cut)).mean, 1 - share};
  return found;
}

}  // namespace sumbench
