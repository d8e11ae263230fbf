// Synthetic samples for the statistics' tests: a known duration read
// through a counter that moves in steps, from start phases spread over many
// steps, with the interruptions a real machine adds.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace synthetic {

constexpr std::size_t SAMPLES = 100000;
constexpr double STEP = 25;
constexpr double EMPTY_TICKS = 61.3;  // the stamps alone
// Every so often a sample is interrupted, and thousands of ticks longer.
constexpr double INTERRUPTED_FRACTION = 0.004;
constexpr double INTERRUPTION_TICKS = 4000;
// Samples start anywhere in this many steps of the counter.
constexpr double PHASE_STEPS = 1000;

// A counter that moves in steps of `step` ticks (a whole number of ticks each
// time, so a scaled step such as 24.45 moves by 24 and 25 in turn).
inline std::int64_t counter_at(double ticks, double step) {
  return static_cast<std::int64_t>(std::floor(std::floor(ticks / step) * step));
}

enum class interrupted { both, kernel_only, none };

struct synthetic_line {
  double call_ticks;
  double step = STEP;
  interrupted interruptions = interrupted::both;
  // The mean of an exponential tail the call itself has (cache misses,
  // say), on top of call_ticks: its true mean is call_ticks + tail_ticks.
  double tail_ticks = 0;
};

struct synthetic_run {
  std::vector<std::int64_t> empty;
  std::vector<std::int64_t> kernel;
};

class sample_source {
 public:
  explicit sample_source(std::uint64_t seed) : random_(seed) {}

  // One sample lasting `ticks` (plus an interruption now and then), read at
  // its two ends.
  std::int64_t sample(double ticks, double step, bool may_be_interrupted) {
    const double start = phase_(random_) * step;
    const bool hit = may_be_interrupted && interrupted_(random_);
    const double stop = start + ticks + (hit ? INTERRUPTION_TICKS : 0);
    return counter_at(stop, step) - counter_at(start, step);
  }

  synthetic_run run(const synthetic_line& line, std::size_t samples = SAMPLES) {
    // The stamps' own cost varies a little from sample to sample.
    std::normal_distribution<double> jitter(0, 3);
    std::exponential_distribution<double> tail(line.tail_ticks > 0 ? 1 / line.tail_ticks : 1);
    synthetic_run out{std::vector<std::int64_t>(samples), std::vector<std::int64_t>(samples)};
    for (std::size_t i = 0; i < samples; ++i) {
      out.empty[i] =
          sample(EMPTY_TICKS + jitter(random_), line.step, line.interruptions == interrupted::both);
      const double call = line.call_ticks + (line.tail_ticks > 0 ? tail(random_) : 0);
      out.kernel[i] = sample(EMPTY_TICKS + call + jitter(random_), line.step,
                             line.interruptions != interrupted::none);
    }
    return out;
  }

 private:
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> phase_{0, PHASE_STEPS};
  std::bernoulli_distribution interrupted_{INTERRUPTED_FRACTION};
};

}  // namespace synthetic
