// Figures as text: the digits that tell a figure from its interval's bounds.
// The rule is interval_digits in scripts/sumbench/figures.py, which the
// report's pages follow; this is its one definition in C++, and a change to
// either is a change to both (tests/figures_tests.py and
// tests/report_format_tests.cpp hold the same cases).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace sumbench {

// Decimals a figure may gain to differ from its bounds: beyond them a bound
// is the figure itself, as far as a reader can tell.
constexpr int MAX_EXTRA_DIGITS = 4;

// `value` as "%.*f" prints it to `places` decimals, read back.
inline double shown_to(double value, int places) {
  // Room for any double in %f: 309 digits before the point.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return std::strtod(text, nullptr);
}

// The fewest decimals from `digits` up at which the value's text differs
// from each bound's that differs from it, and each bound's text lies on the
// same side of `reference` (1 for a ratio) as the bound; `digits` plus
// MAX_EXTRA_DIGITS where none does.
inline int interval_digits(double value, double low, double high, int digits,
                           std::optional<double> reference = std::nullopt) {
  for (int places = digits; places < digits + MAX_EXTRA_DIGITS; ++places) {
    bool apart = true;
    bool sided = true;
    for (const double bound : {low, high}) {
      const double shown = shown_to(bound, places);
      apart = apart && (bound == value || shown != shown_to(value, places));
      if (reference) {
        sided = sided && (shown > *reference) == (bound > *reference) &&
                (shown < *reference) == (bound < *reference);
      }
    }
    if (apart && sided) {
      return places;
    }
  }
  return digits + MAX_EXTRA_DIGITS;
}

}  // namespace sumbench
