/*
 * Merges the saved runs of several processes into one report. merge_process_runs reads the files,
 * checks that they match, copies the first run as a base and then replaces its measured figures by
 * figures over all runs. Each process counts as one value, and over_processes turns these values
 * into a mean and a Student interval. The machine's rates are merged before the lines, as the
 * lines' levels are converted at the merged rate, and the calibration is judged last, on the
 * merged figures.
 */
#include "latency/process_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "latency/latency_judge.h"
#include "latency/placement_statistics.h"
#include "latency/process_reading.h"

namespace sumbench {

namespace {

// The mean of `values` over the processes, with Student's interval over
// them; invalid where a process has none.
cycles_estimate over_processes(std::span<const double> values, std::span<const bool> valid) {
  // One process without a figure makes the whole result invalid, instead of a mean over fewer
  // processes. A single value has no spread, so two are the least.
  if (std::find(valid.begin(), valid.end(), false) != valid.end() || values.size() < 2) {
    return {};
  }
  const double mean = mean_of_values(values);
  // The interval's width comes only from how far the processes lie apart; their own intervals are
  // not used.
  const double half = interval_t(values.size() - 1) * standard_error_of_independent(values);
  return {true, mean, mean - half, mean + half};
}

// One figure (`figure` of each run) over the runs: the runs' own where there
// is one run.
template <typename Figure>
cycles_estimate merged_figure(std::span<const run_report> runs, Figure figure) {
  if (runs.size() == 1) {
    return figure(runs[0]);
  }
  // The arrays hold MAX_PROCESSES entries and are not checked here: merge_process_runs turns away
  // longer lists first.
  double values[MAX_PROCESSES];
  bool valid[MAX_PROCESSES];
  for (std::size_t p = 0; p < runs.size(); ++p) {
    const cycles_estimate one = figure(runs[p]);
    values[p] = one.mean_cycles;
    valid[p] = one.valid;
  }
  return over_processes(std::span(values, runs.size()), std::span(valid, runs.size()));
}

// Runs of one build on one processor type: figures of two machines are not
// one sitting's.
bool same_processor(const run_report& a, const run_report& b) {
  const processor_signature& x = a.facts.signature;
  const processor_signature& y = b.facts.signature;
  return std::strcmp(a.facts.processor, b.facts.processor) == 0 &&
         std::strcmp(x.vendor, y.vendor) == 0 && x.family == y.family && x.model == y.model &&
         x.stepping == y.stepping;
}

// The merge takes the same index from each run, so line i has to be the same kind, context, count
// and name in all of them, with as many layouts.
bool same_shape(const run_report& a, const run_report& b) {
  if (a.line_total != b.line_total || a.comparison_total != b.comparison_total) {
    return false;
  }
  for (std::size_t i = 0; i < a.line_total; ++i) {
    const timed_line& x = a.lines[i];
    const timed_line& y = b.lines[i];
    if (x.kind != y.kind || x.context != y.context || x.n != y.n ||
        std::strcmp(x.name, y.name) != 0 || x.layout_total != y.layout_total) {
      return false;
    }
  }
  return true;
}

// The ticks of a line over the processes, and the levels among them.
void merge_ticks(std::span<const run_report> runs, std::size_t i, run_report& merged) {
  latency_estimate& e = merged.lines[i].estimate;
  double ticks[MAX_PROCESSES];
  bool valid[MAX_PROCESSES];
  double cycles[MAX_PROCESSES];
  // The merged line began as a copy of the first run's. Without this reset the sums below would
  // count that run twice.
  e = {};
  e.valid = true;
  for (std::size_t p = 0; p < runs.size(); ++p) {
    const latency_estimate& one = runs[p].lines[i].estimate;
    e.samples += one.samples;
    e.batches += one.batches;
    e.skipped_batches += one.skipped_batches;
    e.min_difference_ticks = p == 0 ? one.min_difference_ticks
                                    : std::min(e.min_difference_ticks, one.min_difference_ticks);
    // Percentiles are averaged by adding each run's share: 40 and 44 ticks from two runs give 20 +
    // 22 = 42.
    e.batch_p10_ticks += one.batch_p10_ticks / static_cast<double>(runs.size());
    e.batch_p90_ticks += one.batch_p90_ticks / static_cast<double>(runs.size());
    e.unstable = e.unstable || one.unstable;
    e.valid = e.valid && one.valid;
    ticks[p] = one.mean_difference_ticks;
    valid[p] = one.valid;
    cycles[p] = runs[p].lines[i].cycles.mean_cycles;
  }
  const cycles_estimate over =
      over_processes(std::span(ticks, runs.size()), std::span(valid, runs.size()));
  e.valid = e.valid && over.valid;
  // over_processes does not care for units: it was given ticks, so its fields named for cycles
  // hold ticks here.
  e.mean_difference_ticks = over.mean_cycles;
  e.ci95_low_ticks = over.ci95_low_cycles;
  e.ci95_high_ticks = over.ci95_high_cycles;
  // Levels among the processes, each at one; where they hold one level, the
  // levels of any process's batches are not the sitting's. Found in cycles,
  // given in ticks at the merged rate, as a run's batches' are.
  std::sort(cycles, cycles + runs.size());
  e.levels = find_levels(std::span(cycles, runs.size()));
  // This needs the rate already averaged by merge_machine. A rate of zero gives a mean of 0
  // instead of a division by zero.
  const double rate = merged.facts.cycles_per_tick;
  for (std::size_t l = 0; l < e.levels.count; ++l) {
    e.levels.levels[l].mean = rate > 0 ? e.levels.levels[l].mean / rate : 0;
  }
  // A single level is no finding, so it is stored as none.
  if (e.levels.count < 2) {
    e.levels.count = 0;
  }
}

void merge_line(std::span<const run_report> runs, std::size_t i, run_report& merged) {
  timed_line& line = merged.lines[i];
  line.cycles = merged_figure(runs, [i](const run_report& r) { return r.lines[i].cycles; });
  for (std::size_t p = 0; p < runs.size(); ++p) {
    line.process_cycles[p] = runs[p].lines[i].cycles.mean_cycles;
    line.process_ticks[p] = runs[p].lines[i].estimate.mean_difference_ticks;
  }
  if (line.context == call_context::isolated) {
    merge_ticks(runs, i, merged);
  }
  if (!line.placed) {
    return;
  }
  const std::span<cycles_estimate> placed(&merged.placed_cycles[i * PLACEMENT_COUNT],
                                          PLACEMENT_COUNT);
  for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
    placed[p] = merged_figure(
        runs, [i, p](const run_report& r) { return r.placed_cycles[i * PLACEMENT_COUNT + p]; });
  }
  // Taken from the merged placements, so it has to follow the loop above. It is not a mean of the
  // runs' own spreads.
  line.placement_spread = placement_spread(placed);
  for (std::size_t g = 0; g < line.layout_total; ++g) {
    line.layouts[g].cycles =
        merged_figure(runs, [i, g](const run_report& r) { return r.lines[i].layouts[g].cycles; });
  }
}

// Which kernel is faster at a count: the geometric mean over the processes
// of the higher over the lower, signed by which is lower, with Student's
// interval over their logs.
latency_comparison merge_comparison(std::span<const run_report> runs, std::size_t c) {
  double logs[MAX_PROCESSES];
  bool valid[MAX_PROCESSES];
  for (std::size_t p = 0; p < runs.size(); ++p) {
    const latency_comparison& one = runs[p].comparisons[c].result;
    // The logarithm needs a ratio above zero. A run that fails this gets a log of 0 as a filler,
    // and its false flag makes the whole comparison invalid.
    valid[p] = one.valid && one.ratio > 0;
    // The sign keeps the direction: 1.25 gives +0.223 if the first is faster and -0.223 if the
    // second is, so two runs that disagree cancel out to a ratio of 1.
    logs[p] = valid[p] ? (one.first_faster ? 1 : -1) * std::log(one.ratio) : 0;
  }
  const cycles_estimate over =
      over_processes(std::span(logs, runs.size()), std::span(valid, runs.size()));
  if (!over.valid) {
    return {};
  }
  const bool first_faster = over.mean_cycles >= 0;
  const double sign = first_faster ? 1 : -1;
  // With a negative mean the sign flips the interval, so the bounds change places. Logs of -0.30
  // to -0.10 around -0.20 give a ratio of 1.22 with bounds 1.11 and 1.35. A lower bound under 1
  // means the interval reaches over to the other routine.
  const double low = std::exp(sign * (first_faster ? over.ci95_low_cycles : over.ci95_high_cycles));
  const double high =
      std::exp(sign * (first_faster ? over.ci95_high_cycles : over.ci95_low_cycles));
  return {true, first_faster, std::exp(sign * over.mean_cycles), low, high};
}

// Averages the rates, adds up rounds and durations, and joins the processor lists. These fields
// are cleared first because merged starts as a copy of the first run; facts not touched here stay
// that run's.
void merge_machine(std::span<const run_report> runs, run_report& merged) {
  const auto count = static_cast<double>(runs.size());
  merged.facts.cycles_per_tick = 0;
  for (double& rate : merged.facts.chain_cycles_per_tick) {
    rate = 0;
  }
  merged.plan.rounds = 0;
  merged.spread_s = 0;
  merged.plan.processor_total = 0;
  for (const run_report& run : runs) {
    merged.facts.cycles_per_tick += run.facts.cycles_per_tick / count;
    for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
      merged.facts.chain_cycles_per_tick[chain] += run.facts.chain_cycles_per_tick[chain] / count;
    }
    // This one is not cleared: it starts with the first run's value and stays true only if each
    // run has it.
    merged.facts.priority_raised = merged.facts.priority_raised && run.facts.priority_raised;
    merged.plan.rounds += run.plan.rounds;
    merged.spread_s += run.spread_s;
    for (std::size_t i = 0; i < run.plan.processor_total; ++i) {
      run_plan& plan = merged.plan;
      unsigned* end = plan.processors + plan.processor_total;
      // A processor used by several runs is listed once, and the list stops growing when its array
      // is full.
      if (std::find(plan.processors, end, run.plan.processors[i]) == end &&
          plan.processor_total < std::size(plan.processors)) {
        plan.processors[plan.processor_total++] = run.plan.processors[i];
      }
    }
  }
  // Ascending order lets the table fold neighbours into ranges: runs on 2, 0 and 1 read "0-2".
  std::sort(merged.plan.processors, merged.plan.processors + merged.plan.processor_total);
}

}  // namespace

// Returns false with a reason in error if a file cannot be read or does not match the first.
// merged is written only after all files have passed, so a failure leaves it as it was.
bool merge_process_runs(std::span<char* const> paths, run_report& merged, std::string& error) {
  if (paths.empty() || paths.size() > MAX_PROCESSES) {
    error = "no runs to merge";
    return false;
  }
  std::vector<run_report> runs(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (!read_process_run(paths[p], runs[p], error)) {
      return false;
    }
    if (!same_shape(runs[0], runs[p])) {
      error = std::string(paths[p]) + ": lines: not the lines, chains and layouts of " + paths[0];
      return false;
    }
    if (!same_processor(runs[0], runs[p])) {
      error = std::string(paths[p]) + ": processor: not the processor of " + paths[0];
      return false;
    }
  }
  merged = runs[0];
  merged.process_total = runs.size();
  // A single run keeps its own figures and intervals, which come from its batches, as there is
  // nothing to take a spread over.
  if (runs.size() > 1) {
    merge_machine(runs, merged);
    for (std::size_t i = 0; i < merged.line_total; ++i) {
      merge_line(runs, i, merged);
    }
    for (std::size_t c = 0; c < merged.comparison_total; ++c) {
      merged.comparisons[c].result = merge_comparison(runs, c);
    }
  }
  // Judged again for a single run too, and after the merge, so that the verdict belongs to the
  // figures that are shown.
  judge_calibration(merged);
  return true;
}

}  // namespace sumbench
