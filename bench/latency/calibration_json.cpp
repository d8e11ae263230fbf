/*
 * Writes the calibration part of a run's JSON: the chains, the line fitted through them, the rules
 * they were judged by and the problems found. The figures and readings come from the report;
 * little is worked out here beyond the expected ticks. write_calibration goes through the report's
 * lines for the chains and ends by calling write_problems, which looks up each problem's chain
 * among those same lines.
 */
#include <cstddef>

#include "json_output/json_writer.h"
#include "latency/batch_levels.h"
#include "latency/calibration_check.h"
#include "latency/latency_json_parts.h"
#include "latency/latency_judge.h"

namespace sumbench {

namespace {

const char* problem_word(calibration_problem_kind kind) {
  switch (kind) {
    case calibration_problem_kind::reading:
      return "reading";
    case calibration_problem_kind::slope:
      return "slope";
    case calibration_problem_kind::residual:
      return "residual";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a kind is added without its word.
  return "reading";
}

// The members of each entry depend on its kind, so a reader must look at "kind" first. A slope
// belongs to the fit as a whole and names no chain; a reading or a residual gives its chain's
// instruction and count.
void write_problems(json_writer& json, const run_report& report) {
  json_key(json, "calibration_off");
  json_bool(json, calibration_off(report));
  json_key(json, "calibration_problems");
  json_begin_array(json);
  for (std::size_t i = 0; i < report.problem_total; ++i) {
    const calibration_problem& problem = report.problems[i];
    // Looked up before the kind is known, so the index must be within the report's lines for a
    // slope problem too.
    const timed_line& chain = report.lines[problem.line];
    json_begin_object(json);
    json_key(json, "kind");
    json_string(json, problem_word(problem.kind));
    if (problem.kind == calibration_problem_kind::slope) {
      json_key(json, "slope");
      json_number(json, report.fit.slope, RATE_DECIMALS);
      json_key(json, "tolerance");
      json_number(json, problem.tolerance, 2);
    } else {
      json_key(json, "instruction");
      json_string(json, chain.name);
      json_key(json, "count");
      json_integer(json, chain.n);
    }
    if (problem.kind == calibration_problem_kind::reading) {
      json_key(json, "reads");
      json_string(json, reading_word(chain.reading));
      json_key(json, "cycles");
      // An estimate that is not valid is written as null, so the key is there either way.
      json_number(json, chain.cycles.mean_cycles, FIGURE_DECIMALS, chain.cycles.valid);
      json_key(json, "expected_cycles");
      json_number(json, expected_cycles(chain), 1);
    }
    if (problem.kind == calibration_problem_kind::residual) {
      json_key(json, "residual_cycles");
      json_number(json, problem.residual_cycles, FIGURE_DECIMALS);
      json_key(json, "tolerance_cycles");
      json_number(json, problem.tolerance, FIGURE_DECIMALS);
    }
    json_end_object(json);
  }
  json_end_array(json);
}

}  // namespace

// Expects the writer to stand inside an open object, adds its keys there and leaves that object
// open for the caller to close.
void write_calibration(json_writer& json, const run_report& report) {
  json_key(json, "calibration");
  // Opened before the lines are filtered, so a run with no chains gives an empty array and not a
  // missing key.
  json_begin_array(json);
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::calibration) {
      continue;
    }
    json_begin_object(json);
    json_key(json, "instruction");
    json_string(json, line.name);
    json_key(json, "count");
    json_integer(json, line.n);
    json_key(json, "expected_cycles");
    json_number(json, expected_cycles(line), 1);
    json_key(json, "reads");
    json_string(json, reading_word(line.reading));
    json_key(json, "under_floor");
    json_bool(json, line.under_floor);
    json_key(json, "expected_ticks");
    // The rate as the JSON gives it, so that a reader's division is this one.
    const double rate = json_number_as_read(report.facts.cycles_per_tick, RATE_DECIMALS);
    // A chain of 60 cycles at 1.5 cycles per tick is expected to take 40 ticks. The test comes
    // after the rounding, which can itself bring a very small rate to 0; 0 ticks are written then.
    json_number(json, rate > 0 ? expected_cycles(line) / rate : 0, FIGURE_DECIMALS);
    write_figures(json, line);
    write_process_figures(json, report, line);
    json_end_object(json);
  }
  json_end_array(json);
  json_key(json, "calibration_fit");
  if (report.fit.valid) {
    json_begin_object(json);
    json_key(json, "slope");
    json_number(json, report.fit.slope, RATE_DECIMALS);
    json_key(json, "intercept_cycles");
    json_number(json, report.fit.intercept_cycles, FIGURE_DECIMALS);
    json_key(json, "largest_residual_cycles");
    json_number(json, report.fit.largest_residual_cycles, FIGURE_DECIMALS);
    json_key(json, "off");
    // Speaks of the fit alone: a chain that reads above or below its own cycles shows in its
    // "reads", not here.
    json_bool(json, fit_slope_off(report.fit) || fit_residual_off(report.fit));
    json_end_object(json);
  } else {
    // The key is already out and after_key is set, so a value must follow; without one, the next
    // key would be printed as this key's value.
    json_null(json);
  }
  // The rules the figures were judged by, so that a reader merging several
  // runs (the report's processes, the A/B sitting's runs) judges them by the
  // same: the intervals' confidence, when batches fall into two levels, and
  // the bounds the chains are read against.
  json_key(json, "rules");
  // Each constant needs enough decimals to be printed whole: LEVEL_MIN_GAP, 0.02, would reach a
  // reader as 0.0 with one decimal. Changing a constant to a finer value means raising its
  // decimals here as well.
  json_begin_object(json);
  json_key(json, "confidence");
  json_number(json, INTERVAL_CONFIDENCE, 2);
  json_key(json, "levels");
  json_begin_object(json);
  json_key(json, "min_share");
  json_number(json, LEVEL_MIN_SHARE, 2);
  json_key(json, "separation");
  json_number(json, LEVEL_SEPARATION, 1);
  json_key(json, "min_gap");
  json_number(json, LEVEL_MIN_GAP, 2);
  json_end_object(json);
  // Nested in "rules", so it does not clash with the array of chains, which has the same key one
  // level up.
  json_key(json, "calibration");
  json_begin_object(json);
  json_key(json, "tolerance_cycles");
  json_number(json, CALIBRATION_TOLERANCE_CYCLES, 2);
  json_key(json, "interval_widths");
  json_number(json, CALIBRATION_INTERVAL_WIDTHS, 1);
  json_key(json, "call_share_cycles");
  json_number(json, CALIBRATION_CALL_SHARE_CYCLES, 1);
  json_key(json, "fit_slope");
  json_number(json, FIT_SLOPE_TOLERANCE, 2);
  json_end_object(json);
  json_end_object(json);
  write_problems(json, report);
}

}  // namespace sumbench
