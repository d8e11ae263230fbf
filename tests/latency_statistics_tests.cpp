// The latency view's statistics on synthetic samples: a known duration read
// through a counter that moves in steps, from start phases spread over many
// steps, with the interruptions a real machine adds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <vector>

#include "latency/latency_statistics.h"
#include "synthetic_samples.h"

namespace {

using namespace sumbench;
using namespace synthetic;

latency_estimate estimate_of(const synthetic_run& run, double step = STEP) {
  std::vector<std::int64_t> scratch(run.empty.size());
  return estimate_latency(run.empty, run.kernel, step, scratch);
}

TEST(LatencyEstimate, ResolvesDurationsBelowTheCounterStep) {
  struct duration_case {
    const char* name;
    synthetic_line line;
  };
  const duration_case cases[] = {
      {"free", {0.0}},
      {"a few ticks", {4.0}},
      {"below a step", {11.4}},
      {"about a step", {24.0}},
      {"several steps", {57.5}},
      // Its window is many steps wide; one of many deviations would take in
      // the interruptions, were the deviations taken from anything but the
      // median.
      {"a long call", {300.0}},
      {"interruptions in the kernel samples only", {11.4, STEP, interrupted::kernel_only}},
      {"a scaled counter", {11.4, 24.45}},
      // A natural spread wider than a few counter steps: a window of a few
      // ticks around the median would cut its tail.
      {"single ticks, a tail of mean 6", {20, 1, interrupted::both, 6}},
  };
  sample_source source(7);
  for (const duration_case& one : cases) {
    const latency_estimate estimate = estimate_of(source.run(one.line), one.line.step);
    const double truth = one.line.call_ticks + one.line.tail_ticks;
    ASSERT_TRUE(estimate.valid) << one.name;
    EXPECT_NEAR(estimate.mean_difference_ticks, truth, 0.6) << one.name;
    EXPECT_EQ(estimate.samples, SAMPLES) << one.name;
    EXPECT_LE(estimate.ci95_low_ticks, estimate.mean_difference_ticks) << one.name;
    EXPECT_GE(estimate.ci95_high_ticks, estimate.mean_difference_ticks) << one.name;
    if (one.line.step == STEP) {
      // The minimum sees whole steps only.
      EXPECT_EQ(estimate.min_difference_ticks % static_cast<std::int64_t>(STEP), 0) << one.name;
    }
  }
}

TEST(LatencyEstimate, IntervalCoversTheTrueDurationAndIsAsWideAsTheEstimatesSpread) {
  constexpr std::uint64_t TRIALS = 40;
  constexpr synthetic_line LINE{11.4};
  int covered = 0;
  std::vector<double> estimates;
  double half_widths = 0;
  for (std::uint64_t trial = 0; trial < TRIALS; ++trial) {
    sample_source source(1000 + trial);
    const latency_estimate estimate = estimate_of(source.run(LINE));
    if (estimate.ci95_low_ticks <= LINE.call_ticks && LINE.call_ticks <= estimate.ci95_high_ticks) {
      ++covered;
    }
    estimates.push_back(estimate.mean_difference_ticks);
    half_widths += (estimate.ci95_high_ticks - estimate.ci95_low_ticks) / 2 / TRIALS;
  }
  // A 95% interval: 38 of 40 expected; fewer than 34 would be a fault.
  EXPECT_GE(covered, 34) << covered << " of " << TRIALS;
  // An interval as wide as it should be: its half-width about 1.96 standard
  // deviations of the estimates themselves (t for the 9 degrees of freedom of
  // 10 groups of batches makes it 15% more). Over 40 trials the spread's own standard error is
  // about 11%: 0.6 to 1.7 is more than four of those either side, and a fault of the interval (no
  // division by the root of the batch count, a wrong t, deviations from 0) is a factor of 4 and
  // more.
  double mean = 0;
  for (const double e : estimates) {
    mean += e / TRIALS;
  }
  double squares = 0;
  for (const double e : estimates) {
    squares += (e - mean) * (e - mean);
  }
  const double spread = std::sqrt(squares / (TRIALS - 1));
  const double ratio = half_widths / (1.96 * spread);
  EXPECT_GT(ratio, 0.6) << "half-width " << half_widths << ", spread " << spread;
  EXPECT_LT(ratio, 1.7) << "half-width " << half_widths << ", spread " << spread;
}

TEST(LatencyEstimate, BatchesTakenInTurnGiveTheSameAsAllAtOnce) {
  sample_source source(3);
  const synthetic_run run = source.run({30});
  std::vector<std::int64_t> scratch(SAMPLES);
  latency_accumulator sums =
      start_accumulating(windows_from_pilot(run.empty, run.kernel, STEP, scratch));
  const std::size_t batch = SAMPLES / DEFAULT_BATCHES;
  for (std::size_t b = 0; b < DEFAULT_BATCHES; ++b) {
    add_batch(sums, std::span(run.empty).subspan(b * batch, batch),
              std::span(run.kernel).subspan(b * batch, batch));
  }
  const latency_estimate streamed = finish_estimate(sums);
  const latency_estimate whole = estimate_of(run);
  EXPECT_EQ(streamed.samples, whole.samples);
  EXPECT_EQ(streamed.batches, DEFAULT_BATCHES);
  EXPECT_DOUBLE_EQ(streamed.mean_difference_ticks, whole.mean_difference_ticks);
  EXPECT_DOUBLE_EQ(streamed.ci95_high_ticks, whole.ci95_high_ticks);
}

TEST(LatencyEstimate, BatchesWithNoSampleInAWindowAreSkippedAndTooFewGiveNoEstimate) {
  sample_source source(5);
  const synthetic_run run = source.run({30});
  std::vector<std::int64_t> scratch(SAMPLES);
  const latency_windows windows = windows_from_pilot(run.empty, run.kernel, STEP, scratch);
  const std::vector<std::int64_t> interrupted_only(1000, 5000);
  const std::size_t batch = SAMPLES / DEFAULT_BATCHES;
  latency_accumulator with_gap = start_accumulating(windows);
  latency_accumulator without_gap = start_accumulating(windows);
  for (std::size_t b = 0; b < DEFAULT_BATCHES; ++b) {
    const auto empty = std::span(run.empty).subspan(b * batch, batch);
    const auto kernel = std::span(run.kernel).subspan(b * batch, batch);
    add_batch(with_gap, empty, kernel);
    add_batch(without_gap, empty, kernel);
    if (b == 3) {
      add_batch(with_gap, empty, interrupted_only);
    }
  }
  const latency_estimate skipped = finish_estimate(with_gap);
  const latency_estimate clean = finish_estimate(without_gap);
  EXPECT_EQ(skipped.skipped_batches, 1U);
  EXPECT_EQ(skipped.batches, DEFAULT_BATCHES);
  EXPECT_DOUBLE_EQ(skipped.ci95_low_ticks, clean.ci95_low_ticks);
  EXPECT_DOUBLE_EQ(skipped.batch_p10_ticks, clean.batch_p10_ticks);

  latency_accumulator one_good = start_accumulating(windows);
  add_batch(one_good, run.empty, run.kernel);
  add_batch(one_good, run.empty, interrupted_only);
  EXPECT_FALSE(finish_estimate(one_good).valid);

  const std::vector<std::int64_t> few(DEFAULT_BATCHES - 1, 50);
  std::vector<std::int64_t> small_scratch(few.size());
  EXPECT_FALSE(estimate_latency(few, few, STEP, small_scratch).valid);
}

// Twenty batches whose estimates are known exactly: batches 2g and 2g + 1 read
// g + 1 ticks, so that the ten groups' means are 1 to 10.
latency_accumulator batches_of_known_estimates() {
  latency_accumulator sums = start_accumulating({{-1e6, 1e6}, {-1e6, 1e6}});
  constexpr std::int64_t EMPTY = 40;
  const std::int64_t empty[] = {EMPTY};
  for (std::int64_t b = 0; b < 20; ++b) {
    const std::int64_t kernel[] = {EMPTY + 1 + b / 2};
    add_batch(sums, empty, kernel);
  }
  return sums;
}

TEST(LatencyEstimate, IntervalIsTForTheGroupsTimesTheStandardErrorOfTheirMean) {
  const latency_estimate estimate = finish_estimate(batches_of_known_estimates());
  ASSERT_TRUE(estimate.valid);
  EXPECT_DOUBLE_EQ(estimate.mean_difference_ticks, 5.5);
  EXPECT_EQ(estimate.min_difference_ticks, 1);
  // Groups 1 to 10: squares about their mean 82.5, so the standard error is
  // sqrt(82.5 / 9 / 10); t for 9 degrees of freedom is 2.262157.
  const double half_width = 2.262157 * std::sqrt(82.5 / 9 / 10);
  EXPECT_NEAR((estimate.ci95_high_ticks - estimate.ci95_low_ticks) / 2, half_width, 1e-4);
  EXPECT_NEAR(estimate.ci95_low_ticks, 5.5 - half_width, 1e-4);
}

// Rounds that take four processors in turn, each processor's neighbours
// adding their own cycles (0, 1, 2, 3) to every batch on it: each group of
// eight consecutive batches holds two of each, so that the groups agree
// exactly, while another run's processors would add another mix.
TEST(LatencyEstimate, BatchesOnOneProcessorAreAlikeAndWidenTheInterval) {
  constexpr std::size_t PROCESSORS = 4;
  constexpr std::size_t BATCHES = 80;
  constexpr std::int64_t EMPTY = 40;
  constexpr std::int64_t CALL = 10;
  latency_accumulator sums = start_accumulating({{-1e6, 1e6}, {-1e6, 1e6}});
  std::vector<std::size_t> places;
  const std::int64_t empty[] = {EMPTY};
  for (std::size_t b = 0; b < BATCHES; ++b) {
    places.push_back(b % PROCESSORS);
    const std::int64_t kernel[] = {EMPTY + CALL + static_cast<std::int64_t>(places.back())};
    add_batch(sums, empty, kernel);
  }
  const std::vector<double> rates(BATCHES, 2.0);
  // The processors' means 10 to 13 ticks: squares 5 about their mean, a
  // standard error of sqrt(5 / 3 / 4), t for 3 degrees of freedom 3.1824.
  const double half_width = 3.1824 * std::sqrt(5.0 / 3 / 4);
  const latency_estimate over_time = finish_estimate(sums);
  const latency_estimate over_processors = finish_estimate(sums, places);
  ASSERT_TRUE(over_time.valid && over_processors.valid);
  EXPECT_NEAR(over_time.ci95_high_ticks - over_time.ci95_low_ticks, 0, 1e-9);
  EXPECT_NEAR(over_processors.mean_difference_ticks, 11.5, 1e-9);
  EXPECT_NEAR((over_processors.ci95_high_ticks - over_processors.ci95_low_ticks) / 2, half_width,
              1e-4);
  const cycles_estimate cycles = estimate_cycles(sums, rates, places);
  ASSERT_TRUE(cycles.valid);
  EXPECT_NEAR((cycles.ci95_high_cycles - cycles.ci95_low_cycles) / 2, 2 * half_width, 1e-4);
  // A line of twice the cycles on the same processors: the ratio's
  // interval is widened by them too.
  latency_accumulator doubled = start_accumulating({{-1e6, 1e6}, {-1e6, 1e6}});
  for (std::size_t b = 0; b < BATCHES; ++b) {
    const std::int64_t kernel[] = {EMPTY + 2 * CALL + static_cast<std::int64_t>(places[b])};
    add_batch(doubled, empty, kernel);
  }
  const latency_comparison paired = compare_lines(sums, doubled, rates);
  const latency_comparison by_processor = compare_lines(sums, doubled, rates, places);
  ASSERT_TRUE(paired.valid && by_processor.valid);
  EXPECT_NEAR(paired.ratio, by_processor.ratio, 1e-12);
  EXPECT_NEAR(paired.ci95_high - paired.ci95_low, 0, 1e-9);
  EXPECT_GT(by_processor.ci95_high - by_processor.ci95_low, 0.1);
  // One processor for every batch: the groups alone.
  const std::vector<std::size_t> one_place(BATCHES, 0);
  EXPECT_NEAR(finish_estimate(sums, one_place).ci95_high_ticks, over_time.ci95_high_ticks, 1e-12);
}

// Batches from a host whose speed steps between levels, and from a steady one.
latency_accumulator batches_at_levels(std::initializer_list<double> levels, std::size_t rounds) {
  sample_source source(17);
  constexpr std::size_t BATCH = 5000;
  const synthetic_run pilot = source.run({*levels.begin()}, BATCH);
  std::vector<std::int64_t> scratch(BATCH);
  latency_accumulator sums =
      start_accumulating(windows_from_pilot(pilot.empty, pilot.kernel, STEP, scratch));
  for (std::size_t round = 0; round < rounds; ++round) {
    for (const double level : levels) {
      const synthetic_run batch = source.run({level}, BATCH);
      add_batch(sums, batch.empty, batch.kernel);
    }
  }
  return sums;
}

TEST(LatencyEstimate, PercentilesShowTheHostsLevelsAndMarkAnUnstableLine) {
  const latency_estimate steady = finish_estimate(batches_at_levels({30}, 40));
  EXPECT_FALSE(steady.unstable);
  EXPECT_NEAR(steady.batch_p10_ticks, 30, 3);
  EXPECT_NEAR(steady.batch_p90_ticks, 30, 3);
  const latency_estimate stepping = finish_estimate(batches_at_levels({30, 50}, 20));
  EXPECT_TRUE(stepping.unstable);
  EXPECT_NEAR(stepping.batch_p10_ticks, 30, 3);
  EXPECT_NEAR(stepping.batch_p90_ticks, 50, 3);
}

// A host whose core clock steps between two speeds: a call of fixed cycles
// takes fewer ticks while the core runs fast. Each batch read in its own
// round's cycles per tick gives the cycles back; the run's mean rate would
// not (here 4% high).
TEST(LatencyCycles, EachBatchInItsOwnRoundsRateGivesTheCallsCycles) {
  constexpr double CALL_CYCLES = 60;
  constexpr std::size_t BATCHES = 80;
  latency_accumulator sums{};
  std::vector<double> cycles_per_tick(BATCHES);
  std::mt19937_64 random(3);
  std::normal_distribution<double> noise(0, 0.3);
  for (std::size_t b = 0; b < BATCHES; ++b) {
    cycles_per_tick[b] = (b / 8) % 2 == 0 ? 1.0 : 1.5;  // for 8 rounds at a time
    sums.batch_differences[sums.taken++] = CALL_CYCLES / cycles_per_tick[b] + noise(random);
    ++sums.batches;
  }
  // A skipped batch, and a round whose rate was not measured, count for nothing.
  sums.batch_differences[3] = std::nan("");
  cycles_per_tick[5] = 0;
  const cycles_estimate cycles = estimate_cycles(sums, cycles_per_tick);
  ASSERT_TRUE(cycles.valid);
  EXPECT_NEAR(cycles.mean_cycles, CALL_CYCLES, 0.3);
  EXPECT_LE(cycles.ci95_low_cycles, CALL_CYCLES);
  EXPECT_GE(cycles.ci95_high_cycles, CALL_CYCLES);
  EXPECT_LT(cycles.ci95_high_cycles - cycles.ci95_low_cycles, 1.0);

  EXPECT_FALSE(estimate_cycles(sums, std::span<const double>(cycles_per_tick).first(1)).valid);
}

TEST(LatencyComparison, InCyclesEachPairIsReadAtItsOwnRoundsRate) {
  // A host whose clock steps between 1.0 and 1.5 cycles per tick: one line
  // takes 20 ticks in every round (20 and 30 cycles), the other 30 cycles
  // (30 and 20 ticks). In ticks the second is 1.25 times the first; in
  // cycles, 600 over 500.
  latency_accumulator first = start_accumulating({{-1e6, 1e6}, {-1e6, 1e6}});
  latency_accumulator second = first;
  std::vector<double> rates;
  const std::int64_t empty[] = {100};
  for (int round = 0; round < 20; ++round) {
    const bool fast_clock = round % 2 == 1;
    rates.push_back(fast_clock ? 1.5 : 1.0);
    const std::int64_t by_ticks[] = {120};
    const std::int64_t by_cycles[] = {fast_clock ? 120 : 130};
    add_batch(first, empty, by_ticks);
    add_batch(second, empty, by_cycles);
  }
  const latency_comparison in_ticks = compare_lines(first, second);
  const latency_comparison in_cycles = compare_lines(first, second, rates);
  ASSERT_TRUE(in_ticks.valid && in_cycles.valid);
  EXPECT_TRUE(in_cycles.first_faster);
  EXPECT_NEAR(in_ticks.ratio, 1.25, 1e-9);
  EXPECT_NEAR(in_cycles.ratio, 1.2, 1e-9);
}

TEST(LatencyComparison, RatioOfPairedBatchesWithAnIntervalAroundIt) {
  const latency_accumulator slower = batches_at_levels({36}, 40);
  const latency_accumulator faster = batches_at_levels({24}, 40);
  const latency_comparison comparison = compare_lines(slower, faster);
  ASSERT_TRUE(comparison.valid);
  EXPECT_FALSE(comparison.first_faster);
  EXPECT_NEAR(comparison.ratio, 1.5, 0.05);
  EXPECT_LT(comparison.ci95_low, comparison.ratio);
  EXPECT_GT(comparison.ci95_high, comparison.ratio);
  EXPECT_LT(comparison.ci95_high - comparison.ci95_low, 0.2);
  EXPECT_TRUE(compare_lines(faster, slower).first_faster);
}

}  // namespace
