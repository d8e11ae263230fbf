#include "latency/interval_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sumbench {

namespace {

// Steps of the integral of the t density: the quantiles agree with the
// tables to four decimals.
constexpr int DENSITY_STEPS = 4000;
constexpr int QUANTILE_BISECTIONS = 60;
constexpr double QUANTILE_CEILING = 1000.0;

// P(0 <= T <= x) for Student's t with `df` degrees of freedom (x >= 0).
double t_cdf_above_zero(double x, double df) {
  const double log_scale =
      std::lgamma((df + 1) / 2) - std::lgamma(df / 2) - 0.5 * std::log(df * std::numbers::pi);
  const auto density = [&](double t) {
    return std::exp(log_scale - (df + 1) / 2 * std::log1p(t * t / df));
  };
  const double step = x / DENSITY_STEPS;
  double total = density(0) + density(x);
  for (int i = 1; i < DENSITY_STEPS; ++i) {
    total += (i % 2 != 0 ? 4 : 2) * density(i * step);
  }
  return total * step / 3;
}

double computed_t(double probability, std::size_t degrees_of_freedom) {
  const double wanted = probability - 0.5;
  const auto df = static_cast<double>(degrees_of_freedom);
  double low = 0;
  double high = QUANTILE_CEILING;
  for (int i = 0; i < QUANTILE_BISECTIONS; ++i) {
    const double middle = (low + high) / 2;
    if (t_cdf_above_zero(middle, df) < wanted) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return (low + high) / 2;
}

// The intervals ask for the same few quantiles over and over (one for each
// line, at a few degrees of freedom): each is computed once.
constexpr std::size_t REMEMBERED_DEGREES = 1024;

}  // namespace

double two_sided(double confidence) {
  return 1 - (1 - confidence) / 2;
}

double t_quantile(double probability, std::size_t degrees_of_freedom) {
  if (degrees_of_freedom == 0 || !(probability >= 0.5 && probability < 1)) {
    return std::numeric_limits<double>::infinity();
  }
  return computed_t(probability, degrees_of_freedom);
}

double interval_t(std::size_t degrees_of_freedom) {
  static double remembered[REMEMBERED_DEGREES] = {};
  if (degrees_of_freedom == 0 || degrees_of_freedom >= REMEMBERED_DEGREES) {
    return t_quantile(two_sided(INTERVAL_CONFIDENCE), degrees_of_freedom);
  }
  double& t = remembered[degrees_of_freedom];
  if (t == 0) {
    t = t_quantile(two_sided(INTERVAL_CONFIDENCE), degrees_of_freedom);
  }
  return t;
}

double quantile(std::span<const double> sorted, double fraction) {
  if (sorted.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double at = fraction * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

}  // namespace sumbench
