/*
 * Reads the chains of known cost against their cycles and names the faster of two routines
 * compared. judge_calibration rounds each chain's cycles as the JSON prints them, fits the chains
 * above the floor and lists in the report whatever is out of bounds. calibration_off looks only at
 * that list, so it tells something only after a judgement.
 */
#include "latency/latency_judge.h"

#include "json_output/json_writer.h"

namespace sumbench {

namespace {

// As the JSON gives it, read back.
double as_published(double value) {
  return json_number_as_read(value, FIGURE_DECIMALS);
}

cycles_estimate published(const cycles_estimate& c) {
  return {c.valid, as_published(c.mean_cycles), as_published(c.ci95_low_cycles),
          as_published(c.ci95_high_cycles)};
}

// Problems past the array's capacity are dropped, which keeps the write in bounds; the count is
// not lowered, so calibration_off still answers yes.
void add_problem(run_report& report, const calibration_problem& problem) {
  if (report.problem_total < MAX_CALIBRATION_PROBLEMS) {
    report.problems[report.problem_total++] = problem;
  }
}

}  // namespace

void judge_calibration(run_report& report) {
  // Cleared first, so that judging a report again does not add to its old problems.
  report.problem_total = 0;
  double expected[CALIBRATION_COUNT];
  double measured[CALIBRATION_COUNT];
  double tolerance[CALIBRATION_COUNT];
  std::size_t fitted[CALIBRATION_COUNT];
  std::size_t total = 0;
  for (std::size_t i = 0; i < report.line_total; ++i) {
    timed_line& line = report.lines[i];
    if (line.kind != line_kind::calibration) {
      continue;
    }
    const cycles_estimate read = published(line.cycles);
    line.reading = read_against(expected_cycles(line), read, line.under_floor);
    if (line.reading != chain_reading::as_expected && line.reading != chain_reading::hidden) {
      add_problem(report, {calibration_problem_kind::reading, i, 0, 0});
    }
    if (!line.under_floor && read.valid && total < CALIBRATION_COUNT) {
      expected[total] = expected_cycles(line);
      measured[total] = read.mean_cycles;
      tolerance[total] = chain_tolerance_cycles(read);
      fitted[total++] = i;
    }
  }
  report.fit = fit_chains(std::span(expected, total), std::span(measured, total),
                          std::span(tolerance, total));
  if (fit_slope_off(report.fit)) {
    add_problem(report, {calibration_problem_kind::slope, 0, 0, FIT_SLOPE_TOLERANCE});
  }
  if (fit_residual_off(report.fit)) {
    // named_chain is a place in the packed arrays, not a line of the report; fitted turns it into
    // one.
    const std::size_t named = report.fit.named_chain;
    add_problem(report, {calibration_problem_kind::residual, fitted[named],
                         report.fit.named_residual_cycles, tolerance[named]});
  }
}

bool calibration_off(const run_report& report) {
  return report.problem_total > 0;
}

const char* lower_routine(const comparison_line& compared) {
  if (!compared.result.valid) {
    return nullptr;
  }
  return compared.result.first_faster ? compared.reference : compared.other;
}

const char* faster_routine(const comparison_line& compared) {
  return compared.result.valid && compared.result.ci95_low > 1 ? lower_routine(compared) : nullptr;
}

}  // namespace sumbench
