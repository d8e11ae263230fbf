// The math every interval the view gives is made of: the confidence they
// hold at, Student's t quantile and a quantile of sorted values. The scripts
// have the same two functions, defined alike and checked against one table
// of cases (tests/interval-math-cases.txt); the confidence they read from the
// view's JSON ("rules": "confidence").
#pragma once

#include <cstddef>
#include <span>

namespace sumbench {

// Every interval the tools give holds at this confidence. A build for a test
// may set another (SUMBENCH_CONFIDENCE); nothing else does.
#ifndef SUMBENCH_CONFIDENCE
#define SUMBENCH_CONFIDENCE 0.95
#endif
constexpr double INTERVAL_CONFIDENCE = SUMBENCH_CONFIDENCE;

// The one-sided probability of a two-sided interval at `confidence`.
double two_sided(double confidence);

// The t value below which `probability` (0.5 to 1) of Student's t with
// `degrees_of_freedom` lies: the integral of its density by Simpson's rule,
// inverted by bisection; infinite for no degrees of freedom.
double t_quantile(double probability, std::size_t degrees_of_freedom);

// t for a two-sided interval at INTERVAL_CONFIDENCE.
double interval_t(std::size_t degrees_of_freedom);

// The `fraction` quantile of sorted values, interpolated between the
// neighbours it falls between (at fraction times one less than the count).
double quantile(std::span<const double> sorted, double fraction);

}  // namespace sumbench
