// A kernel line's figure over its placements, on readings of known result.
#include <gtest/gtest.h>

#include <cmath>

#include "latency/placement_statistics.h"

namespace {

using namespace sumbench;

TEST(LatencyPlacements, TheFigureIsTheirMeanAndTheIntervalCountsTheirSpread) {
  // Four placements at 10, 11, 12 and 13 cycles, each read to +- 0.1, and
  // their pooled batches to +- 0.2.
  const cycles_estimate placed[] = {{true, 10, 9.9, 10.1},
                                    {true, 11, 10.9, 11.1},
                                    {true, 12, 11.9, 12.1},
                                    {true, 13, 12.9, 13.1}};
  const cycles_estimate pooled{true, 11.4, 11.2, 11.6};
  const cycles_estimate over = over_placements(pooled, placed);
  ASSERT_TRUE(over.valid);
  EXPECT_DOUBLE_EQ(over.mean_cycles, 11.5);
  // Student's half-width over them (t at 3 degrees of freedom 3.182, the
  // standard error 0.6455) joined to the pooled one.
  const double over_them = 3.182446 * std::sqrt(5.0 / 3.0) / 2;
  EXPECT_NEAR((over.ci95_high_cycles - over.ci95_low_cycles) / 2,
              std::sqrt(0.2 * 0.2 + over_them * over_them), 1e-4);
  EXPECT_DOUBLE_EQ(placement_spread(placed), 0.3);
  // Placements that read nothing are left out; one alone gives no figure.
  const cycles_estimate one_reads[] = {{true, 10, 9.9, 10.1}, {}, {}};
  EXPECT_FALSE(over_placements(pooled, one_reads).valid);
  EXPECT_DOUBLE_EQ(placement_spread(one_reads), 0);
  const cycles_estimate alike[] = {{true, 10, 9.9, 10.1}, {true, 10, 9.8, 10.2}};
  EXPECT_NEAR((over_placements(pooled, alike).ci95_high_cycles - 10), 0.2, 1e-12);
  EXPECT_FALSE(over_placements(cycles_estimate{}, placed).valid);
}

TEST(LatencyPlacements, EveryPlacementCountsOnItsOwnNotInGroupsOfNeighbours) {
  // 64 placements alternating 10 and 12 cycles: any group of neighbours
  // averages about 11, but the placements spread by a cycle either way.
  cycles_estimate placed[64];
  for (std::size_t p = 0; p < 64; ++p) {
    const double cycles = p % 2 == 0 ? 10 : 12;
    placed[p] = {true, cycles, cycles - 0.01, cycles + 0.01};
  }
  const cycles_estimate over = over_placements({true, 11, 10.99, 11.01}, placed);
  ASSERT_TRUE(over.valid);
  // t at 63 degrees of freedom 1.9983, the standard deviation 1.0079.
  const double over_them = 1.99834 * 1.00791 / 8;
  EXPECT_NEAR((over.ci95_high_cycles - over.ci95_low_cycles) / 2,
              std::sqrt(0.01 * 0.01 + over_them * over_them), 1e-4);
}

}  // namespace
