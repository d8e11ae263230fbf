// The levels a line's batches fall into: at n = 99 a batch runs with the
// remainder loop's branches predicted well or not, and the batches of one
// run gather at two levels rather than around one. One level, or two where
// the sorted batches split at their widest gap into two groups of at least
// LEVEL_MIN_SHARE each whose means lie further apart than LEVEL_SEPARATION
// times their pooled standard deviation, and further than LEVEL_MIN_GAP of
// the lower level apart (closer, the counter's step parts them, not the
// branches). The view publishes the rule in its JSON; the A/B sitting has
// the view split its two builds' runs by it (--levels).
#pragma once

#include <cstddef>
#include <span>

namespace sumbench {

constexpr double LEVEL_MIN_SHARE = 0.2;
constexpr double LEVEL_SEPARATION = 4.0;
constexpr double LEVEL_MIN_GAP = 0.02;

struct batch_level {
  double mean;
  double share;  // of the batches, 0 to 1
};

struct batch_levels {
  std::size_t count;  // 1, or 2 (then low first); 0 without batches
  batch_level levels[2];
};

// Where sorted values split into two groups by the rule: the index of the
// upper group's first value, and how far apart the groups lie (the gap
// between their means over their pooled standard deviation; infinite where
// that is 0). `found` false where they hold one level.
struct level_split {
  bool found;
  std::size_t cut;
  double separation;
};
level_split split_levels(std::span<const double> sorted);

// `sorted`: the batches' values, in rising order.
batch_levels find_levels(std::span<const double> sorted);

}  // namespace sumbench
