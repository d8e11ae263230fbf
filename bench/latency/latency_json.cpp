#include <cstddef>
#include <cstdio>

#include "json_output/json_writer.h"
#include "json_output/kernel_table_json.h"
#include "latency/batch_levels.h"
#include "latency/calibration_check.h"
#include "latency/latency_json_parts.h"
#include "latency/latency_judge.h"
#include "latency/latency_render.h"
#include "machine_facts/compiler_name.h"

namespace sumbench {

namespace {

// The shape of this JSON, which its readers check before they read it.
constexpr int LATENCY_JSON_FORMAT = 2;

}  // namespace

// Each process's figures, where the line is of several processes' runs.
void write_process_figures(json_writer& json, const run_report& report, const timed_line& line) {
  if (report.process_total < 2) {
    return;
  }
  json_key(json, "process_cycles");
  json_begin_array(json);
  for (std::size_t p = 0; p < report.process_total; ++p) {
    json_number(json, line.process_cycles[p], FIGURE_DECIMALS);
  }
  json_end_array(json);
  json_key(json, "process_ticks");
  json_begin_array(json);
  for (std::size_t p = 0; p < report.process_total; ++p) {
    json_number(json, line.process_ticks[p], FIGURE_DECIMALS);
  }
  json_end_array(json);
}

namespace {

// A line's figures: cycles first, then ticks and the batches' spread.
// The levels of the batches, each in ticks and at the run's cycles per tick.
void write_levels(json_writer& json, const timed_line& line, double cycles_per_tick) {
  json_key(json, "levels");
  json_begin_array(json);
  for (std::size_t i = 0; i < line.estimate.levels.count; ++i) {
    const batch_level& level = line.estimate.levels.levels[i];
    json_begin_object(json);
    json_key(json, "ticks");
    json_number(json, level.mean, FIGURE_DECIMALS);
    // In cycles as a reader makes them of the ticks and rate printed here
    // (the view itself, merging one process's run), to the last digit.
    json_key(json, "cycles");
    json_number(json,
                json_number_as_read(level.mean, FIGURE_DECIMALS) *
                    json_number_as_read(cycles_per_tick, RATE_DECIMALS),
                FIGURE_DECIMALS, cycles_per_tick > 0);
    json_key(json, "share");
    json_number(json, level.share, FIGURE_DECIMALS);
    json_end_object(json);
  }
  json_end_array(json);
}

}  // namespace

// Cycles and ticks carry separate valid flags, so one set may be null while the other holds
// numbers. The counts of samples, batches and skipped batches are written either way, which lets a
// reader see how much data lay behind a null.
void write_figures(json_writer& json, const timed_line& line) {
  const latency_estimate& e = line.estimate;
  const cycles_estimate& c = line.cycles;
  json_key(json, "cycles");
  json_number(json, c.mean_cycles, FIGURE_DECIMALS, c.valid);
  json_key(json, "ci95_cycles");
  json_interval(json, c.valid, c.ci95_low_cycles, c.ci95_high_cycles, FIGURE_DECIMALS);
  json_key(json, "samples");
  json_size(json, e.samples);
  json_key(json, "batches");
  json_size(json, e.batches);
  json_key(json, "skipped_batches");
  json_size(json, e.skipped_batches);
  json_key(json, "min_difference_ticks");
  // json_integer has no valid parameter as json_number has, so the null is chosen by hand.
  if (e.valid) {
    json_integer(json, e.min_difference_ticks);
  } else {
    json_null(json);
  }
  json_key(json, "mean_difference_ticks");
  json_number(json, e.mean_difference_ticks, FIGURE_DECIMALS, e.valid);
  json_key(json, "ci95_ticks");
  json_interval(json, e.valid, e.ci95_low_ticks, e.ci95_high_ticks, FIGURE_DECIMALS);
  json_key(json, "batch_p10_ticks");
  json_number(json, e.batch_p10_ticks, FIGURE_DECIMALS, e.valid);
  json_key(json, "batch_p90_ticks");
  json_number(json, e.batch_p90_ticks, FIGURE_DECIMALS, e.valid);
  json_key(json, "unstable");
  // False also where there is no valid estimate, so a reader must look at the tick figures for
  // null before taking false to mean steady.
  json_bool(json, e.valid && e.unstable);
}

namespace {

void write_loop_alignment(json_writer& json, std::size_t alignment) {
  json_key(json, "loop_alignment");
  if (alignment == COMPILER_LOOP_ALIGNMENT) {
    json_string(json, "default");
  } else {
    json_size(json, alignment);
  }
}

void write_cycles(json_writer& json, const cycles_estimate& c) {
  json_key(json, "cycles");
  json_number(json, c.mean_cycles, FIGURE_DECIMALS, c.valid);
  json_key(json, "ci95_cycles");
  json_interval(json, c.valid, c.ci95_low_cycles, c.ci95_high_cycles, FIGURE_DECIMALS);
}

// Each copy's cycles, by the offset of its entry and its loops' alignment;
// each alignment's figure, the compiler's own (the program's layout) named;
// and how far apart the copies lie.
void write_placements(json_writer& json, const run_report& report, std::size_t index) {
  const timed_line& line = report.lines[index];
  json_key(json, "placements");
  json_begin_array(json);
  for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
    json_begin_object(json);
    json_key(json, "offset");
    json_size(json, placements()[p].offset);
    write_loop_alignment(json, placements()[p].loop_alignment);
    write_cycles(json, report.placed_cycles[index * PLACEMENT_COUNT + p]);
    json_end_object(json);
  }
  json_end_array(json);
  json_key(json, "layouts");
  json_begin_array(json);
  for (std::size_t g = 0; g < line.layout_total; ++g) {
    const layout_figure& layout = line.layouts[g];
    json_begin_object(json);
    write_loop_alignment(json, layout.loop_alignment);
    json_key(json, "placements");
    json_size(json, layout.placements);
    write_cycles(json, layout.cycles);
    json_key(json, "program");
    json_bool(json, layout.loop_alignment == COMPILER_LOOP_ALIGNMENT);
    json_end_object(json);
  }
  json_end_array(json);
  json_key(json, "placement_spread");
  json_number(json, line.placement_spread, 4);
}

// The line's figure in each way of calling it: the isolated call, which the
// line's own figures are of, and calls in a stream, per call, with their
// copies and layouts.
void write_contexts(json_writer& json, const run_report& report, const timed_line& line) {
  json_key(json, "contexts");
  json_begin_array(json);
  json_begin_object(json);
  json_key(json, "context");
  json_string(json, context_word(call_context::isolated));
  write_cycles(json, line.cycles);
  json_end_object(json);
  const timed_line* stream = twin_in(report, line, call_context::stream);
  if (stream != nullptr) {
    json_begin_object(json);
    json_key(json, "context");
    json_string(json, context_word(call_context::stream));
    json_key(json, "calls");
    json_integer(json, STREAM_CALLS);
    write_cycles(json, stream->cycles);
    write_placements(json, report, static_cast<std::size_t>(stream - report.lines));
    json_end_object(json);
  }
  json_end_array(json);
}

void write_lines(json_writer& json, const run_report& report) {
  json_key(json, "lines");
  json_begin_array(json);
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::kernel || line.context != call_context::isolated) {
      continue;
    }
    json_begin_object(json);
    json_key(json, "kernel");
    json_string(json, line.name);
    json_key(json, "label");
    json_string(json, line.label);
    json_key(json, "n");
    json_integer(json, line.n);
    write_figures(json, line);
    write_levels(json, line, report.facts.cycles_per_tick);
    write_placements(json, report, i);
    write_contexts(json, report, line);
    write_process_figures(json, report, line);
    json_end_object(json);
  }
  json_end_array(json);
}

// What the figures are of (warm, after how many dropped samples), and the
// schedule of the run, which a state of repeated calls does not depend on
// but a reader may want beside it.
void write_state(json_writer& json, const run_plan& plan) {
  json_key(json, "state");
  json_begin_object(json);
  json_key(json, "name");
  json_string(json, FIGURE_STATE);
  json_key(json, "warm_samples");
  json_size(json, WARM_SAMPLES);
  json_key(json, "duration_s");
  json_number(json, plan.duration_s, 3);
  json_key(json, "samples");
  if (plan.samples_chosen) {
    json_size(json, plan.batch_samples * plan.rounds);
  } else {
    json_null(json);
  }
  json_end_object(json);
}

void write_comparisons(json_writer& json, const run_report& report) {
  json_key(json, "comparisons");
  json_begin_array(json);
  for (std::size_t i = 0; i < report.comparison_total; ++i) {
    const comparison_line& c = report.comparisons[i];
    json_begin_object(json);
    json_key(json, "n");
    json_integer(json, c.n);
    json_key(json, "kernels");
    json_begin_array(json);
    json_string(json, c.reference);
    json_string(json, c.other);
    json_end_array(json);
    json_key(json, "in");
    json_string(json, "cycles");
    // The ratio is of the higher mean over the lower; the faster is the
    // lower only where its interval lies above 1.
    const char* lower = lower_routine(c);
    const char* faster = faster_routine(c);
    json_key(json, "lower");
    if (lower != nullptr) {
      json_string(json, lower);
    } else {
      json_null(json);
    }
    json_key(json, "faster");
    if (faster != nullptr) {
      json_string(json, faster);
    } else {
      json_null(json);
    }
    json_key(json, "ratio");
    json_number(json, c.result.ratio, RATE_DECIMALS, c.result.valid);
    json_key(json, "ci95");
    json_interval(json, c.result.valid, c.result.ci95_low, c.result.ci95_high, RATE_DECIMALS);
    json_end_object(json);
  }
  json_end_array(json);
}

}  // namespace

void print_json(const run_report& report) {
  const machine& facts = report.facts;
  json_writer json = json_on(stdout);
  json_begin_object(json);
  json_key(json, "format");
  json_integer(json, LATENCY_JSON_FORMAT);
  json_key(json, "processes");
  json_size(json, report.process_total);
  json_key(json, "quantum_ticks");
  json_number(json, facts.quantum_ticks, RATE_DECIMALS);
  json_key(json, "cycles_per_tick");
  json_number(json, facts.cycles_per_tick, RATE_DECIMALS);
  json_key(json, "cycles_per_tick_by_chain");
  json_begin_object(json);
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    json_key(json, rate_chain_instruction(chain));
    json_number(json, facts.chain_cycles_per_tick[chain], RATE_DECIMALS);
  }
  json_end_object(json);
  json_key(json, "hypervisor");
  json_bool(json, facts.hypervisor);
  json_key(json, "processor");
  json_string(json, facts.processor);
  json_key(json, "vendor");
  json_string(json, facts.signature.vendor);
  json_key(json, "family");
  json_integer(json, facts.signature.family);
  json_key(json, "model");
  json_integer(json, facts.signature.model);
  json_key(json, "stepping");
  json_integer(json, facts.signature.stepping);
  json_key(json, "priority_raised");
  json_bool(json, facts.priority_raised);
  json_key(json, "compiler");
  json_string(json, compiler_name());
  json_key(json, "version");
  json_string(json, SUMBENCH_VERSION);
  // Every process's run, each as long as the state says.
  json_key(json, "duration_s");
  json_number(json, report.plan.duration_s * static_cast<double>(report.process_total), 1);
  json_key(json, "spread_s");
  json_number(json, report.spread_s, 1);
  json_key(json, "batches");
  json_size(json, report.plan.rounds);
  json_key(json, "batch_samples");
  json_size(json, report.plan.batch_samples);
  write_state(json, report.plan);
  json_key(json, "processors");
  json_begin_array(json);
  for (std::size_t i = 0; i < report.plan.processor_total; ++i) {
    json_size(json, report.plan.processors[i]);
  }
  json_end_array(json);
  write_kernel_table(json);
  write_lines(json, report);
  write_calibration(json, report);
  write_comparisons(json, report);
  json_end_object(json);
  json_end_document(json);
}

}  // namespace sumbench
