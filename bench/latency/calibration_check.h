// The chains of known cost against what they cost: each chain's reading
// against its own cycles, and all of them fitted by least squares, the
// cycles they read against the cycles of their work. A slope of 1 means
// every cycle of work reads as one; the intercept is what a call adds beyond
// its work. A slope off 1, or a chain far from the fit, shows that the method
// misreads work of some size by about that much. Each chain is held against
// the fit of the others, so that one chain off the line cannot hide by
// pulling the line towards itself.
#pragma once

#include <cstddef>
#include <span>

#include "latency/latency_statistics.h"

namespace sumbench {

// A chain of known cost against its cycles: right where it reads at least
// its own cycles, less CALIBRATION_BELOW_CYCLES, and at most the larger of
// CALIBRATION_CALL_SHARE_CYCLES (a call's own share) and
// CALIBRATION_ABOVE_FRACTION of them above.
constexpr double CALIBRATION_BELOW_CYCLES = 1;
constexpr double CALIBRATION_CALL_SHARE_CYCLES = 8;
constexpr double CALIBRATION_ABOVE_FRACTION = 0.10;

// hidden: a chain shorter than a call's floor reads the floor, more than its
// work, and is right to: its work hides behind the call's own.
enum class chain_reading { as_expected, below, above, no_estimate, hidden };

chain_reading read_against(double expected_cycles, const cycles_estimate& measured,
                           bool under_floor = false);

// Where the fit says the method is off: a slope more than this far from 1,
// or a chain more than this many cycles from the fitted line.
constexpr double FIT_SLOPE_TOLERANCE = 0.01;
constexpr double FIT_RESIDUAL_CYCLES = 2;

struct chain_fit {
  bool valid;  // false with fewer than two chains of different costs
  double slope;
  double intercept_cycles;
  // Read less fitted by the other chains, the one furthest from 0.
  double largest_residual_cycles;
  std::size_t furthest_chain;  // its index among the chains given
};

chain_fit fit_chains(std::span<const double> expected_cycles,
                     std::span<const double> measured_cycles);

bool fit_slope_off(const chain_fit& fit);
bool fit_residual_off(const chain_fit& fit);

}  // namespace sumbench
