/*
 * Judges measured chains in two independent ways: read_against classes one chain by its excess
 * over the expected cycles, and fit_chains draws a line through them all and then tests each
 * against the line of the rest. The two fit predicates only interpret a finished chain_fit, and
 * treat an invalid one as not off.
 */
#include "latency/calibration_check.h"

#include <algorithm>
#include <cmath>

namespace sumbench {

namespace {

struct line_fit {
  bool valid;
  double slope;
  double intercept;
};

// Least squares over the chains, leaving out chain `left_out` (none where it
// is the count of chains).
line_fit fit_line(std::span<const double> x, std::span<const double> y, std::size_t left_out) {
  double total = 0;
  double mean_x = 0;
  double mean_y = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i != left_out) {
      total += 1;
      mean_x += x[i];
      mean_y += y[i];
    }
  }
  if (total < 2) {
    return {};
  }
  mean_x /= total;
  mean_y /= total;
  double spread_xx = 0;
  double spread_xy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i != left_out) {
      spread_xx += (x[i] - mean_x) * (x[i] - mean_x);
      spread_xy += (x[i] - mean_x) * (y[i] - mean_y);
    }
  }
  // With every x equal the slope would divide by zero, so there is no line.
  if (spread_xx <= 0) {
    return {};
  }
  const double slope = spread_xy / spread_xx;
  return {true, slope, mean_y - slope * mean_x};
}

}  // namespace

chain_reading read_against(double expected_cycles, const cycles_estimate& measured,
                           bool under_floor) {
  if (!measured.valid) {
    return chain_reading::no_estimate;
  }
  const double excess = measured.mean_cycles - expected_cycles;
  if (excess < -CALIBRATION_BELOW_CYCLES) {
    return chain_reading::below;
  }
  // Comes before the test for above, which would otherwise claim a short chain that merely reads
  // the call's floor.
  if (under_floor && excess > CALIBRATION_BELOW_CYCLES) {
    return chain_reading::hidden;
  }
  // The fixed share governs up to 80 expected cycles and the fraction beyond: a chain of 200 may
  // read up to 220, one of 50 up to 58.
  if (excess >
      std::max(CALIBRATION_CALL_SHARE_CYCLES, CALIBRATION_ABOVE_FRACTION * expected_cycles)) {
    return chain_reading::above;
  }
  return chain_reading::as_expected;
}

chain_fit fit_chains(std::span<const double> expected_cycles,
                     std::span<const double> measured_cycles) {
  chain_fit fit{};
  const std::size_t total = expected_cycles.size();
  if (measured_cycles.size() != total) {
    return fit;
  }
  // An index equal to the count matches no chain, so none is left out.
  const line_fit all = fit_line(expected_cycles, measured_cycles, total);
  if (!all.valid) {
    return fit;
  }
  fit.valid = true;
  fit.slope = all.slope;
  fit.intercept_cycles = all.intercept;
  // Each chain against the fit of the others, so that a chain off the line
  // does not pull the line towards itself.
  for (std::size_t i = 0; i < total; ++i) {
    // Chains of 10, 20, 30 and 40 cycles that read 10, 20, 30 and 46 show the effect: the first
    // three predict 40 for the last, a residual of 6, where the line through all four would leave
    // only 1.8. With just two chains no line remains after leaving one out, and the residual stays
    // 0.
    const line_fit others = fit_line(expected_cycles, measured_cycles, i);
    if (!others.valid) {
      continue;
    }
    const double residual =
        measured_cycles[i] - (others.intercept + others.slope * expected_cycles[i]);
    if (std::fabs(residual) > std::fabs(fit.largest_residual_cycles)) {
      fit.largest_residual_cycles = residual;
      fit.furthest_chain = i;
    }
  }
  return fit;
}

bool fit_slope_off(const chain_fit& fit) {
  return fit.valid && std::fabs(fit.slope - 1) > FIT_SLOPE_TOLERANCE;
}

bool fit_residual_off(const chain_fit& fit) {
  return fit.valid && std::fabs(fit.largest_residual_cycles) > FIT_RESIDUAL_CYCLES;
}

}  // namespace sumbench
