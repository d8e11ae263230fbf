// When a line's batches fall into two levels, on values of known result.
#include <gtest/gtest.h>

#include <iterator>
#include <span>

#include "latency/batch_levels.h"

namespace {

using namespace sumbench;

TEST(BatchLevels, TwoGroupsFarApartAreTwoLevelsAndAnythingElseOne) {
  const double two[] = {39.9, 40.0, 40.0, 40.1, 40.2, 45.8, 46.0, 46.1};
  const batch_levels found = find_levels(two);
  ASSERT_EQ(found.count, 2U);
  EXPECT_NEAR(found.levels[0].mean, 40.04, 1e-9);
  EXPECT_NEAR(found.levels[0].share, 0.625, 1e-12);
  EXPECT_NEAR(found.levels[1].mean, 137.9 / 3, 1e-9);
  // Close groups, groups apart by their spread but within LEVEL_MIN_GAP of
  // each other (the counter's step), a group under a fifth, an even spread:
  // one level.
  const double close[] = {39.9, 40.0, 40.0, 40.1, 40.2, 40.3, 40.4, 40.5};
  const double a_step_apart[] = {40.0, 40.0, 40.0, 40.0, 40.7, 40.7, 40.7, 40.7};
  const double lone[] = {39.9, 40.0, 40.0, 40.1, 40.1, 40.2, 40.2, 46.0};
  double even[20];
  for (std::size_t i = 0; i < std::size(even); ++i) {
    even[i] = 30.0 + static_cast<double>(i);
  }
  for (const std::span<const double> values :
       {std::span<const double>(close), std::span<const double>(a_step_apart),
        std::span<const double>(lone), std::span<const double>(even)}) {
    const batch_levels one = find_levels(values);
    EXPECT_EQ(one.count, 1U);
    EXPECT_EQ(one.levels[0].share, 1.0);
  }
  EXPECT_EQ(find_levels({}).count, 0U);
}

}  // namespace
