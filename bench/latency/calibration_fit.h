// The chains of known cost fitted against what they cost: by least squares,
// the cycles they read against the cycles of their work. A slope of 1 means
// every cycle of work reads as one; the intercept is what a call adds beyond
// its work. A slope off 1, or a chain far from the fit, shows that the method
// misreads work of some size by about that much. Each chain is held against
// the fit of the others, so that one chain off the line cannot hide by
// pulling the line towards itself.
#pragma once

#include <cstddef>
#include <span>

namespace sumbench {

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
