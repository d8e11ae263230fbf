// The calibration's rules on readings of known result: how a chain of known
// cost reads, and the fit of the chains against their cost.
#include <gtest/gtest.h>

#include <iterator>
#include <span>

#include "latency/calibration_check.h"

namespace {

using namespace sumbench;

TEST(Calibration, AChainReadsRightFromItsCyclesLessOneToItsCallsShareOrATenthAbove) {
  struct reading_case {
    double expected;
    double measured;
    chain_reading reading;
  };
  const reading_case cases[] = {
      {15, 13.9, chain_reading::below},       {15, 14.1, chain_reading::as_expected},
      {15, 22.9, chain_reading::as_expected}, {15, 23.1, chain_reading::above},
      {300, 298.9, chain_reading::below},     {300, 329.9, chain_reading::as_expected},
      {300, 330.1, chain_reading::above},     {240, 241.0, chain_reading::as_expected},
  };
  for (const reading_case& one : cases) {
    const cycles_estimate measured{true, one.measured, one.measured - 1, one.measured + 1};
    EXPECT_EQ(read_against(one.expected, measured), one.reading)
        << one.measured << " cycles for " << one.expected;
  }
  EXPECT_EQ(read_against(15, cycles_estimate{}), chain_reading::no_estimate);
  // A chain under the call's floor reads the floor: hidden, not wrong; read
  // below its work, it is wrong all the same.
  const cycles_estimate floor{true, 12.1, 11.9, 12.3};
  EXPECT_EQ(read_against(4, floor, true), chain_reading::hidden);
  EXPECT_EQ(read_against(4, floor, false), chain_reading::above);
  EXPECT_EQ(read_against(4, cycles_estimate{true, 4.2, 4.0, 4.4}, true),
            chain_reading::as_expected);
  EXPECT_EQ(read_against(4, cycles_estimate{true, 2.5, 2.3, 2.7}, true), chain_reading::below);
}

TEST(Calibration, TheChainsFitTheirCostAndAChainOrASlopeOffIsCaught) {
  const double expected[] = {20, 60, 240, 15, 60, 300, 30, 120};
  // Every chain a cycle of work a cycle, and 0.5 more for the call: right.
  double measured[std::size(expected)];
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    measured[i] = expected[i] + 0.5;
  }
  chain_fit fit = fit_chains(expected, measured);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.slope, 1, 1e-12);
  EXPECT_NEAR(fit.intercept_cycles, 0.5, 1e-12);
  EXPECT_NEAR(fit.largest_residual_cycles, 0, 1e-12);
  EXPECT_FALSE(fit_slope_off(fit) || fit_residual_off(fit));
  // Work that reads 1.5% long: the slope is off, though every chain but the
  // longest reads within the old bounds.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    measured[i] = 1.015 * expected[i];
  }
  fit = fit_chains(expected, measured);
  EXPECT_NEAR(fit.slope, 1.015, 1e-12);
  EXPECT_TRUE(fit_slope_off(fit));
  EXPECT_FALSE(fit_residual_off(fit));
  // One chain 2.5 cycles off a line the rest fall on: that chain, caught.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    measured[i] = expected[i];
  }
  measured[0] += 2.5;
  fit = fit_chains(expected, measured);
  EXPECT_TRUE(fit_residual_off(fit));
  EXPECT_EQ(fit.furthest_chain, 0U);
  EXPECT_GT(fit.largest_residual_cycles, FIT_RESIDUAL_CYCLES);
  EXPECT_FALSE(fit_slope_off(fit));
  // No fit from one cost.
  const double same[] = {20, 20};
  EXPECT_FALSE(fit_chains(same, same).valid);
  EXPECT_FALSE(fit_chains(std::span(expected, 1), std::span(measured, 1)).valid);
}

}  // namespace
