// The latency view's statistics on synthetic samples: a known duration read
// through a counter that moves in steps, from random start phases, with the
// interruptions a real machine adds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/machine_facts.h"
#include "latency/latency_statistics.h"

namespace {

constexpr std::size_t SAMPLES = 100000;
constexpr double STEP = 25;
constexpr double EMPTY_TICKS = 61.3;  // the stamps alone
// Every so often a sample is interrupted, and thousands of ticks longer.
constexpr double INTERRUPTED_FRACTION = 0.004;
constexpr double INTERRUPTION_TICKS = 4000;

struct synthetic_run {
  std::vector<std::int64_t> empty;
  std::vector<std::int64_t> kernel;
};

// A counter that reads floor(t / step) * step: a sample lasting `ticks` from
// a random phase reads a whole number of steps, on average `ticks`.
std::int64_t quantised(double ticks, std::mt19937_64& random, double step) {
  std::uniform_real_distribution<double> phase(0, step);
  std::bernoulli_distribution interrupted(INTERRUPTED_FRACTION);
  const double start = phase(random);
  const double stop = start + ticks + (interrupted(random) ? INTERRUPTION_TICKS : 0);
  return static_cast<std::int64_t>(std::floor(stop / step) * step);
}

synthetic_run make_run(double call_ticks, std::uint64_t seed, double step = STEP) {
  std::mt19937_64 random(seed);
  // The stamps' own cost varies a little from sample to sample.
  std::normal_distribution<double> jitter(0, 3);
  synthetic_run run{std::vector<std::int64_t>(SAMPLES), std::vector<std::int64_t>(SAMPLES)};
  for (std::size_t i = 0; i < SAMPLES; ++i) {
    run.empty[i] = quantised(EMPTY_TICKS + jitter(random), random, step);
    run.kernel[i] = quantised(EMPTY_TICKS + call_ticks + jitter(random), random, step);
  }
  return run;
}

latency_estimate estimate_of(const synthetic_run& run, double step = STEP) {
  std::vector<std::int64_t> scratch(SAMPLES);
  return estimate_latency(run.empty, run.kernel, step, scratch);
}

TEST(LatencyEstimate, ResolvesDurationsBelowTheCounterStep) {
  for (const double call_ticks : {0.0, 4.0, 11.4, 24.0, 57.5}) {
    const latency_estimate estimate = estimate_of(make_run(call_ticks, 7));
    EXPECT_NEAR(estimate.mean_difference_ticks, call_ticks, 0.6) << call_ticks;
    EXPECT_EQ(estimate.samples, SAMPLES);
    // The minimum sees whole steps only.
    EXPECT_EQ(estimate.min_difference_ticks % static_cast<std::int64_t>(STEP), 0) << call_ticks;
    EXPECT_LE(estimate.ci95_low_ticks, estimate.mean_difference_ticks);
    EXPECT_GE(estimate.ci95_high_ticks, estimate.mean_difference_ticks);
  }
}

TEST(LatencyEstimate, IntervalCoversTheTrueDurationInMostTrials) {
  constexpr std::uint64_t TRIALS = 40;
  constexpr double CALL_TICKS = 11.4;
  int covered = 0;
  for (std::uint64_t trial = 0; trial < TRIALS; ++trial) {
    const latency_estimate estimate = estimate_of(make_run(CALL_TICKS, 1000 + trial));
    if (estimate.ci95_low_ticks <= CALL_TICKS && CALL_TICKS <= estimate.ci95_high_ticks) {
      ++covered;
    }
  }
  // A 95% interval: 38 of 40 expected; fewer than 34 would be a fault.
  EXPECT_GE(covered, 34) << covered << " of " << TRIALS;
}

TEST(LatencyEstimate, BatchesTakenInTurnGiveTheSameAsAllAtOnce) {
  const synthetic_run run = make_run(30, 3);
  std::vector<std::int64_t> scratch(SAMPLES);
  latency_accumulator sums =
      start_accumulating(windows_from_pilot(run.empty, run.kernel, STEP, scratch));
  const std::size_t batch = SAMPLES / INTERVAL_BATCHES;
  for (std::size_t b = 0; b < INTERVAL_BATCHES + 2; ++b) {  // the extra two do not count
    const std::size_t at = (b % INTERVAL_BATCHES) * batch;
    add_batch(sums, std::span(run.empty).subspan(at, batch),
              std::span(run.kernel).subspan(at, batch));
  }
  const latency_estimate streamed = finish_estimate(sums);
  const latency_estimate whole = estimate_of(run);
  EXPECT_EQ(streamed.samples, whole.samples);
  EXPECT_DOUBLE_EQ(streamed.mean_difference_ticks, whole.mean_difference_ticks);
  EXPECT_DOUBLE_EQ(streamed.ci95_high_ticks, whole.ci95_high_ticks);
}

TEST(LatencyEstimate, TooFewSamplesGiveNoEstimate) {
  const std::vector<std::int64_t> few(INTERVAL_BATCHES - 1, 50);
  std::vector<std::int64_t> scratch(few.size());
  const latency_estimate estimate = estimate_latency(few, few, STEP, scratch);
  EXPECT_EQ(estimate.mean_difference_ticks, 0);
  EXPECT_EQ(estimate.ci95_low_ticks, estimate.ci95_high_ticks);
}

// Differences of two reads around varying work, as the view takes them: a
// read costs `read_ticks`, the work 0 to 80 ticks more.
std::vector<std::int64_t> read_differences(double step, double read_ticks, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::int64_t> differences(20000);
  for (std::size_t i = 0; i < differences.size(); ++i) {
    const double work = static_cast<double>(i % 64) * 1.3;
    differences[i] = quantised(read_ticks + work, random, step);
  }
  return differences;
}

TEST(CounterQuantum, IsTheSpacingOfTheValuesNotTheSmallestDifference) {
  struct quantum_case {
    const char* name;
    double step;
    double read_ticks;
    double expected;
  };
  const quantum_case cases[] = {
      {"coarse step, read cheaper than a step", 26, 10, 26},
      {"coarse step, read dearer than a step", 26, 40, 26},
      {"scaled counter: steps of 24 and 25", 24.45, 40, 24.45},
      {"single ticks", 1, 40, 1},
  };
  for (const quantum_case& one : cases) {
    std::vector<std::int64_t> differences = read_differences(one.step, one.read_ticks, 11);
    EXPECT_NEAR(counter_quantum(differences), one.expected, 0.05 * one.expected) << one.name;
  }
  std::vector<std::int64_t> zeros(100, 0);
  EXPECT_EQ(counter_quantum(zeros), 0);
}

}  // namespace
