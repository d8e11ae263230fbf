// The calibration's rules on readings of known result: how a chain of known
// cost reads, and the fit of the chains against their cost.
#include <gtest/gtest.h>

#include <iterator>
#include <span>

#include "latency/calibration_check.h"

namespace {

using namespace sumbench;

// A reading of `cycles` with a 95% interval of +- half_interval.
cycles_estimate read_as(double cycles, double half_interval) {
  return {true, cycles, cycles - half_interval, cycles + half_interval};
}

TEST(Calibration, AChainReadsRightWithinItsToleranceOfItsCyclesAndACallsShareAbove) {
  struct reading_case {
    double expected;
    double measured;
    double half_interval;
    chain_reading reading;
  };
  // The tolerance is half a cycle, or twice the half-interval where that is
  // wider; a call may add one cycle more above.
  const reading_case cases[] = {
      {15, 14.45, 0.05, chain_reading::below},       {15, 14.55, 0.05, chain_reading::as_expected},
      {15, 16.45, 0.05, chain_reading::as_expected}, {15, 16.55, 0.05, chain_reading::above},
      {300, 299.3, 0.4, chain_reading::as_expected}, {300, 299.1, 0.4, chain_reading::below},
      {300, 301.7, 0.4, chain_reading::as_expected}, {300, 301.9, 0.4, chain_reading::above},
      {60, 62.0, 0.1, chain_reading::above},
  };
  for (const reading_case& one : cases) {
    EXPECT_EQ(read_against(one.expected, read_as(one.measured, one.half_interval)), one.reading)
        << one.measured << " +- " << one.half_interval << " cycles for " << one.expected;
  }
  EXPECT_EQ(read_against(15, cycles_estimate{}), chain_reading::no_estimate);
  // A chain under the call's floor reads the floor: hidden, not wrong; read
  // below its work, it is wrong all the same.
  EXPECT_EQ(read_against(4, read_as(12.1, 0.2), true), chain_reading::hidden);
  EXPECT_EQ(read_against(4, read_as(12.1, 0.2), false), chain_reading::above);
  EXPECT_EQ(read_against(4, read_as(4.2, 0.1), true), chain_reading::as_expected);
  EXPECT_EQ(read_against(4, read_as(3.3, 0.1), true), chain_reading::below);
}

// The chains of the latency view, each read as its cost plus `offset` to
// +- 0.05, with one of them moved by `moved` cycles and read to
// +- moved_half_interval.
chain_fit fit_with(double offset, std::size_t chain, double moved,
                   double moved_half_interval = 0.05) {
  const double expected[] = {20, 60, 240, 15, 60, 300, 30, 120};
  double measured[std::size(expected)];
  double tolerance[std::size(expected)];
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    measured[i] = expected[i] + offset + (i == chain ? moved : 0);
    tolerance[i] =
        chain_tolerance_cycles(read_as(measured[i], i == chain ? moved_half_interval : 0.05));
  }
  return fit_chains(expected, measured, tolerance);
}

TEST(Calibration, TheFitCatchesAChainOneCycleOffOrASlopeOff) {
  // Every chain a cycle of work a cycle, and 0.5 more for the call: right.
  chain_fit fit = fit_with(0.5, 0, 0);
  ASSERT_TRUE(fit.valid);
  EXPECT_NEAR(fit.slope, 1, 1e-12);
  EXPECT_NEAR(fit.intercept_cycles, 0.5, 1e-12);
  EXPECT_NEAR(fit.largest_residual_cycles, 0, 1e-12);
  EXPECT_FALSE(fit_slope_off(fit) || fit_residual_off(fit));
  // One chain a cycle off a line the rest fall on, either way, whichever
  // chain: that chain, caught; 0.4 cycle off, within the tolerance.
  for (std::size_t chain = 0; chain < 8; ++chain) {
    for (const double moved : {1.0, -1.0}) {
      fit = fit_with(0, chain, moved);
      EXPECT_TRUE(fit_residual_off(fit)) << "chain " << chain << " moved by " << moved;
      EXPECT_EQ(fit.named_chain, chain);
      EXPECT_NEAR(fit.named_residual_cycles, moved, 0.3);
      EXPECT_NEAR(fit.largest_residual_cycles, moved, 0.3);
    }
    EXPECT_FALSE(fit_residual_off(fit_with(0, chain, 0.4))) << "chain " << chain;
  }
  // Where a chain's own interval is wide, its tolerance is twice it; the
  // others, read closely, are not blamed for the tilt it gives their fit.
  EXPECT_FALSE(fit_residual_off(fit_with(0, 5, 1.0, 0.6)));
  EXPECT_TRUE(fit_residual_off(fit_with(0, 5, 1.4, 0.6)));
  // Work that reads 1.5% long: the slope is off.
  const double expected[] = {20, 60, 240, 15, 60, 300, 30, 120};
  double measured[std::size(expected)];
  double tolerance[std::size(expected)];
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    measured[i] = 1.015 * expected[i];
    tolerance[i] = 10;
  }
  fit = fit_chains(expected, measured, tolerance);
  EXPECT_NEAR(fit.slope, 1.015, 1e-12);
  EXPECT_TRUE(fit_slope_off(fit));
  EXPECT_FALSE(fit_residual_off(fit));
  // No fit from one cost.
  const double same[] = {20, 20};
  EXPECT_FALSE(fit_chains(same, same, same).valid);
  EXPECT_FALSE(
      fit_chains(std::span(expected, 1), std::span(measured, 1), std::span(tolerance, 1)).valid);
}

TEST(Calibration, TheResidualOfChainsThatAllFitDoesNotTurnOnTheLastDigit) {
  // One run's readings (Zen 3 guest, under load), every chain within a tenth
  // of a cycle of the others' fit, two of them leaving the rest fitting about
  // as well: moved by a rounding's worth, the fit's residual moves as little.
  const double expected[] = {20, 60, 240, 15, 60, 300, 30, 120};
  const double read[] = {21.032, 61.028, 240.868, 15.95, 61.016, 300.96, 30.908, 120.941};
  const double half_interval[] = {0.064, 0.071, 0.088, 0.224, 0.076, 0.095, 0.131, 0.112};
  double first = 0;
  for (const double shift : {0.0, 0.0005, -0.0005}) {
    double measured[std::size(expected)];
    double tolerance[std::size(expected)];
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      measured[i] = read[i] + (i % 2 == 0 ? -shift : shift);
      tolerance[i] = chain_tolerance_cycles(read_as(measured[i], half_interval[i]));
    }
    const chain_fit fit = fit_chains(expected, measured, tolerance);
    EXPECT_FALSE(fit_residual_off(fit));
    if (shift == 0) {
      first = fit.largest_residual_cycles;
    }
    EXPECT_NEAR(fit.largest_residual_cycles, first, 0.005) << "moved by " << shift;
  }
}

}  // namespace
