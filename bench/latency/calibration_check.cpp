#include "latency/calibration_check.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

// Each reading as a word, for readers of the JSON.
struct reading_text {
  chain_reading reading;
  const char* word;
};

constexpr reading_text READING_TEXTS[] = {
    {chain_reading::as_expected, "as_expected"},
    {chain_reading::below, "below"},
    {chain_reading::above, "above"},
    {chain_reading::hidden, "hidden"},
    {chain_reading::no_estimate, "no_estimate"},
};

const reading_text& text_of(chain_reading reading) {
  for (const reading_text& text : READING_TEXTS) {
    if (text.reading == reading) {
      return text;
    }
  }
  return READING_TEXTS[std::size(READING_TEXTS) - 1];
}

}  // namespace

const char* reading_word(chain_reading reading) {
  return text_of(reading).word;
}

double chain_tolerance_cycles(const cycles_estimate& measured) {
  const double half_interval = (measured.ci95_high_cycles - measured.ci95_low_cycles) / 2;
  return std::max(CALIBRATION_TOLERANCE_CYCLES, CALIBRATION_INTERVAL_WIDTHS * half_interval);
}

chain_reading read_against(double expected_cycles, const cycles_estimate& measured,
                           bool under_floor) {
  if (!measured.valid) {
    return chain_reading::no_estimate;
  }
  const double excess = measured.mean_cycles - expected_cycles;
  const double tolerance = chain_tolerance_cycles(measured);
  if (excess < -tolerance) {
    return chain_reading::below;
  }
  if (under_floor && excess > tolerance) {
    return chain_reading::hidden;
  }
  if (excess > CALIBRATION_CALL_SHARE_CYCLES + tolerance) {
    return chain_reading::above;
  }
  return chain_reading::as_expected;
}

chain_fit fit_chains(std::span<const double> expected_cycles,
                     std::span<const double> measured_cycles,
                     std::span<const double> tolerance_cycles) {
  chain_fit fit{};
  const std::size_t total = expected_cycles.size();
  if (measured_cycles.size() != total || tolerance_cycles.size() != total) {
    return fit;
  }
  const line_fit all = fit_line(expected_cycles, measured_cycles, total);
  if (!all.valid) {
    return fit;
  }
  fit.valid = true;
  fit.slope = all.slope;
  fit.intercept_cycles = all.intercept;
  // Each chain against the fit of the others, so that a chain off the line
  // does not pull the line towards itself. The chain named is the one
  // without which the others fit best: a long chain off the line tilts the
  // others' fit, and the longest of them then reads off it as far. The fit
  // is off where that chain lies beyond its tolerance of the others' fit, or
  // one of the others beyond its own of that fit.
  double named_share = 0;
  double best_rest = -1;
  double largest_either_way = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const line_fit others = fit_line(expected_cycles, measured_cycles, i);
    if (!others.valid) {
      continue;
    }
    double rest = 0;
    double share = 0;
    for (std::size_t j = 0; j < total; ++j) {
      const double residual =
          measured_cycles[j] - (others.intercept + others.slope * expected_cycles[j]);
      const double out = tolerance_cycles[j] > 0 ? std::fabs(residual) / tolerance_cycles[j] : 0;
      if (j == i) {
        share = out;
      } else {
        rest = std::max(rest, out);
      }
    }
    const double own = measured_cycles[i] - (others.intercept + others.slope * expected_cycles[i]);
    if (std::fabs(own) > std::fabs(largest_either_way)) {
      largest_either_way = own;
    }
    if (best_rest < 0 || rest < best_rest) {
      best_rest = rest;
      named_share = share;
      fit.named_residual_cycles = own;
      fit.named_chain = i;
    }
  }
  fit.residual_off = std::max(named_share, best_rest) > 1;
  // Where every chain fits, two of them may leave the others fitting about
  // as well, and which one is named turns on the last digit: the largest
  // residual does not.
  fit.largest_residual_cycles = fit.residual_off ? fit.named_residual_cycles : largest_either_way;
  return fit;
}

bool fit_slope_off(const chain_fit& fit) {
  return fit.valid && std::fabs(fit.slope - 1) > FIT_SLOPE_TOLERANCE;
}

bool fit_residual_off(const chain_fit& fit) {
  return fit.valid && fit.residual_off;
}

}  // namespace sumbench
