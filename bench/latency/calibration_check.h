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

// A chain's tolerance: the larger of CALIBRATION_TOLERANCE_CYCLES and
// CALIBRATION_INTERVAL_WIDTHS times half its own 95% interval. On the Zen 5
// guest of docs/measuring.md, 2027-01-04, the chain of 60 additions read
// half-intervals of 0.18 to 0.43 cycle in runs of 2 s: three times that let a
// chain one cycle off pass in 13 of 20 runs, twice in 1 of 20, and neither
// raised a false alarm in 60 runs of the true chains (1.5 times did, once).
constexpr double CALIBRATION_TOLERANCE_CYCLES = 0.5;
constexpr double CALIBRATION_INTERVAL_WIDTHS = 2;
// A chain of known cost against its cycles: right where it reads at least
// its own cycles, less its tolerance, and at most CALIBRATION_CALL_SHARE_CYCLES
// (what a call may add beyond its work; the fit's intercept, 0.0 to 0.2 cycle
// where measured) and its tolerance above.
constexpr double CALIBRATION_CALL_SHARE_CYCLES = 1;

double chain_tolerance_cycles(const cycles_estimate& measured);

// hidden: a chain shorter than a call's floor reads the floor, more than its
// work, and is right to: its work hides behind the call's own.
enum class chain_reading { as_expected, below, above, no_estimate, hidden };

// The reading as a word, for readers of the JSON: "as_expected", "below",
// "above", "hidden", "no_estimate".
const char* reading_word(chain_reading reading);

chain_reading read_against(double expected_cycles, const cycles_estimate& measured,
                           bool under_floor = false);

// Where the fit says the method is off: a slope more than this far from 1,
// or a chain further from the others' fit than its tolerance.
constexpr double FIT_SLOPE_TOLERANCE = 0.01;

struct chain_fit {
  bool valid;  // false with fewer than two chains of different costs
  double slope;
  double intercept_cycles;
  // Each chain's reading less the others' fit of it. The chain named is the
  // one without which the others fit best (its index among the chains
  // given); the fit's residual is its residual where the fit is off, and the
  // largest of them, either way, where every chain fits.
  double largest_residual_cycles;
  double named_residual_cycles;
  std::size_t named_chain;
  bool residual_off;  // some chain beyond its tolerance of the others' fit
};

chain_fit fit_chains(std::span<const double> expected_cycles,
                     std::span<const double> measured_cycles,
                     std::span<const double> tolerance_cycles);

bool fit_slope_off(const chain_fit& fit);
bool fit_residual_off(const chain_fit& fit);

}  // namespace sumbench
