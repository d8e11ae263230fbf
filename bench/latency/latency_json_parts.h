// The latency view's JSON, in two files: the run and its lines
// (latency_json.cpp), and the chains of known cost, their fit, the problems
// and the rules the figures were judged by (calibration_json.cpp). What both
// write through.
#pragma once

#include "json_output/json_writer.h"
#include "latency/latency_run.h"

namespace sumbench {

constexpr int RATE_DECIMALS = 4;

// A line's figures: cycles first, then ticks and the batches' spread.
void write_figures(json_writer& json, const timed_line& line);

// Each process's figures, where the line is of several processes' runs.
void write_process_figures(json_writer& json, const run_report& report, const timed_line& line);

// The chains, their fit, the rules and whether the calibration is out of
// bounds, and why.
void write_calibration(json_writer& json, const run_report& report);

}  // namespace sumbench
