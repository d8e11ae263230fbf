/*
 * Writes a finished run_report to standard output as plain text. print_table sets the order: the
 * machine, the run's plan, the kernel table with its spreads, layouts and streams, then the
 * comparisons and the calibration. The kernel and chain sections walk the same array of lines and
 * pick theirs by kind, context or placement. A figure with its interval is first formatted into a
 * local buffer, so that printf can pad the finished text to a column. The report is read and not
 * changed, so merging and judging have to be done before.
 */
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kernels/kernel_table.h"
#include "latency/figure_digits.h"
#include "latency/latency_judge.h"
#include "latency/latency_render.h"
#include "machine_facts/compiler_name.h"

namespace sumbench {

namespace {

// Room for one formatted cell or header. The snprintf calls are given this size, so a longer text
// is cut short and does not run over.
constexpr std::size_t TEXT_CAPACITY = 64;
// An interval's half width is shown with one decimal, or with up to this
// many where one would show it as 0.0 ("+- 0.0" says no spread, which no
// interval of a timing has).
constexpr int INTERVAL_DECIMALS = 1;
// The cap ends the search for a tiny spread: a half width below 0.0005 still shows as 0.000.
constexpr int MAX_INTERVAL_DECIMALS = 3;
// A run this short is said to the tenth of a second.
constexpr double SPREAD_TENTHS_BELOW_S = 10.0;

// The decimals at which `half_width` does not round to zero.
int interval_decimals(double half_width) {
  int decimals = INTERVAL_DECIMALS;
  // The smallest half width that does not round to zero at the current decimals: half a unit of
  // the last digit, so 0.05 at one decimal.
  double shown = 0.5;
  for (int i = 0; i < INTERVAL_DECIMALS; ++i) {
    shown /= 10;
  }
  // A half width of 0.02 is under 0.05, so it gets two decimals, and the bound falls to 0.005,
  // which it passes: "0.02". One of 0.004 is under both bounds and gets three. A half width of
  // exactly 0 would never pass, so it is left at one decimal.
  while (decimals < MAX_INTERVAL_DECIMALS && half_width > 0 && half_width < shown) {
    ++decimals;
    shown /= 10;
  }
  return decimals;
}

// `value`, or 0 where printing it to `decimals` would show "-0.0".
double without_negative_zero(double value, int decimals) {
  double half_step = 0.5;
  for (int i = 0; i < decimals; ++i) {
    half_step /= 10;
  }
  // At one decimal half a step is 0.05: -0.04 becomes 0.0, while -0.06 is kept and prints as -0.1.
  return value < 0 && value > -half_step ? 0.0 : value;
}

// "mean +- half the interval", or "no estimate".
void format_interval(char* text, std::size_t capacity, bool valid, double mean, double low,
                     double high) {
  if (valid) {
    // The half width alone picks the decimals and the mean follows it, so both end at the same
    // digit: bounds of 9.98 and 10.02 around 10 give "10.00 +- 0.02". The text is right only for
    // an interval centred on its mean.
    const double half_width = (high - low) / 2;
    const int decimals = interval_decimals(half_width);
    std::snprintf(text, capacity, "%.*f +- %.*f", decimals, without_negative_zero(mean, decimals),
                  decimals, half_width);
  } else {
    std::snprintf(text, capacity, "no estimate");
  }
}

void format_cycles(char* text, std::size_t capacity, const cycles_estimate& c) {
  format_interval(text, capacity, c.valid, c.mean_cycles, c.ci95_low_cycles, c.ci95_high_cycles);
}

// The estimate has a valid flag of its own, apart from the one of the line's cycles, so either
// column can say "no estimate" without the other.
void format_ticks(char* text, std::size_t capacity, const latency_estimate& e) {
  format_interval(text, capacity, e.valid, e.mean_difference_ticks, e.ci95_low_ticks,
                  e.ci95_high_ticks);
}

// Where the rounds ran: "on CPU 2", "on CPUs 0-3,6 in turn", or where the
// system ran them.
void print_placement(const run_plan& plan) {
  if (plan.processor_total == 0) {
    std::printf("rounds wherever the system ran them\n");
    return;
  }
  std::printf("rounds on CPU%s ", plan.processor_total == 1 ? "" : "s");
  // Each pass prints one stretch of consecutive numbers and jumps past it. For 0,1,2,3,6 the inner
  // loop moves last to index 3, "0-3" is printed, and the next pass starts at index 4 with ",6".
  // Stretches are found only between neighbours, so the processors have to be in ascending order
  // to fold fully.
  for (std::size_t i = 0; i < plan.processor_total;) {
    std::size_t last = i;
    while (last + 1 < plan.processor_total &&
           plan.processors[last + 1] == plan.processors[last] + 1) {
      ++last;
    }
    std::printf("%s%u", i == 0 ? "" : ",", plan.processors[i]);
    if (last > i) {
      std::printf("-%u", plan.processors[last]);
    }
    i = last + 1;
  }
  std::printf("%s\n", plan.processor_total == 1 ? "" : " in turn");
}

// The kernel column: as wide as the longest name of the kernel table.
int kernel_column_width() {
  // The heading sets the least width, one more than its six letters, so short kernel names still
  // leave the column at 7.
  std::size_t width = std::strlen("kernel") + 1;
  for (const kernel_entry& kernel : KERNELS) {
    width = std::max(width, std::strlen(kernel.name));
  }
  // The "*" width of printf takes an int, not a size_t.
  return static_cast<int>(width);
}

// Where the kernels' copies lie apart: each kernel line is their mean.
void print_placement_spreads(const run_report& report) {
  std::printf(
      "\neach line is the mean over %zu copies of its kernel, the entry at every byte of "
      "a\n64-byte line; the copies' largest over smallest:",
      PLACEMENT_COUNT);
  // The name printed last, empty before the first. A name is written only when it changes, so a
  // kernel's lines have to be neighbours in the report, or its name comes up again.
  const char* kernel = "";
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.placed && line.context == call_context::isolated) {
      const bool same_kernel = std::strcmp(kernel, line.name) == 0;
      // The separator tells the three cases apart: a space before the first entry, ", " before
      // another count of the same kernel, "; " before a new kernel. The spread is a fraction, so
      // 0.034 prints as 3.4%.
      std::printf("%s%s%sn = %d %.1f%%", same_kernel ? ", " : (*kernel == 0 ? " " : "; "),
                  same_kernel ? "" : line.name, same_kernel ? "" : " ", line.n,
                  100 * line.placement_spread);
      kernel = line.name;
    }
  }
  std::printf("\n");
}

// Zero is a marker and not a size, so it is tested first. An alignment of 1 reads "none", since
// every address is a multiple of one byte.
void print_alignment(std::size_t alignment) {
  if (alignment == COMPILER_LOOP_ALIGNMENT) {
    std::printf("the compiler's own");
  } else if (alignment == 1) {
    std::printf("none");
  } else {
    std::printf("%zu bytes", alignment);
  }
}

// Each kernel line by the alignment of its copies' loops, the compiler's own
// being the program's layout.
void print_layouts(const run_report& report) {
  std::printf("\nby the alignment of the copies' loops (isolated calls), in cycles:\n");
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    // Stream lines are passed over even when they have copies, as the heading promises isolated
    // calls.
    if (!line.placed || line.context != call_context::isolated) {
      continue;
    }
    std::printf("  %s n = %d:", line.name, line.n);
    for (std::size_t g = 0; g < line.layout_total; ++g) {
      const layout_figure& layout = line.layouts[g];
      char cycles[TEXT_CAPACITY];
      format_cycles(cycles, sizeof cycles, layout.cycles);
      // Groups are parted by ";" and each starts with a space, so a line reads "name n = 8: none
      // 12.3 +- 0.1; 32 bytes 12.1 +- 0.1".
      std::printf("%s ", g == 0 ? "" : ";");
      print_alignment(layout.loop_alignment);
      std::printf(" %s", cycles);
    }
    std::printf("\n");
  }
}

// The kernel lines as calls in a stream, per call.
void print_streams(const run_report& report) {
  // The cycles are printed as they stand, with no division by STREAM_CALLS here, so a stream
  // line's figure has to be per call already.
  std::printf(
      "\nin a stream, %d calls of one copy back to back as a caller's loop makes them, "
      "per call:\n",
      STREAM_CALLS);
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::kernel || line.context != call_context::stream) {
      continue;
    }
    char cycles[TEXT_CAPACITY];
    format_cycles(cycles, sizeof cycles, line.cycles);
    std::printf("  %s n = %d: %s cycles\n", line.name, line.n, cycles);
  }
}

// "cycles (95% interval)", at the confidence every interval holds at.
void interval_headers(char* cycles, char* ticks, std::size_t capacity) {
  // The confidence is a fraction, hence the factor of 100. One capacity serves for both buffers,
  // so neither may be smaller than it.
  std::snprintf(cycles, capacity, "cycles (%.0f%% interval)", 100 * INTERVAL_CONFIDENCE);
  std::snprintf(ticks, capacity, "ticks (%.0f%% interval)", 100 * INTERVAL_CONFIDENCE);
}

// Prints the table of isolated kernel calls in a first pass and the notes on batch levels in a
// second, then hands over to the printers for spreads, layouts and streams.
void print_kernel_lines(const run_report& report) {
  const machine& facts = report.facts;
  const int width = kernel_column_width();
  char cycles_header[TEXT_CAPACITY];
  char ticks_header[TEXT_CAPACITY];
  interval_headers(cycles_header, ticks_header, sizeof cycles_header);
  // The widths here are repeated in the row format below. Change both together, or the headings no
  // longer stand over their columns.
  std::printf("\n%-*s %10s  %-22s %-20s %-20s %s\n", width, "kernel", "n", cycles_header,
              ticks_header, "batches p10..p90", "min difference");
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind != line_kind::kernel || line.context != call_context::isolated) {
      continue;
    }
    const latency_estimate& e = line.estimate;
    char cycles[TEXT_CAPACITY];
    format_cycles(cycles, sizeof cycles, line.cycles);
    char ticks[TEXT_CAPACITY];
    format_ticks(ticks, sizeof ticks, e);
    char levels[TEXT_CAPACITY];
    std::snprintf(levels, sizeof levels, "%.1f..%.1f%s", e.batch_p10_ticks, e.batch_p90_ticks,
                  e.unstable ? " unstable" : "");
    char minimum[TEXT_CAPACITY];
    // The smallest difference is also given in steps of the counter: 84 ticks at a step of 2 reads
    // "84 (42.0 steps)". A step of zero gives 0.0 instead of a division by zero.
    std::snprintf(minimum, sizeof minimum, "%lld (%.1f steps)",
                  static_cast<long long>(e.min_difference_ticks),
                  facts.quantum_ticks > 0
                      ? static_cast<double>(e.min_difference_ticks) / facts.quantum_ticks
                      : 0.0);
    // A line without a valid estimate keeps its row, but its last two cells are blank, as their
    // numbers would mean nothing.
    std::printf("%-*s %10d  %-22s %-20s %-20s %s\n", width, line.name, line.n, cycles, ticks,
                e.valid ? levels : "", e.valid ? minimum : "");
  }
  // Below the table, a paragraph of its own: the lines whose batches fell
  // into two levels.
  bool first_level = true;
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    if (line.kind == line_kind::kernel && line.context == call_context::isolated &&
        line.estimate.levels.count == 2) {
      // Level means are kept in ticks and turned into cycles here: 30 ticks at 1.5 cycles per tick
      // print as 45.0. The shares are fractions, printed as percentages.
      const batch_level* level = line.estimate.levels.levels;
      std::printf("%sbatches at two levels: %s at %d, %.1f cycles (%.0f%%) and %.1f (%.0f%%)\n",
                  first_level ? "\n" : "", line.name, line.n, level[0].mean * facts.cycles_per_tick,
                  100 * level[0].share, level[1].mean * facts.cycles_per_tick,
                  100 * level[1].share);
      first_level = false;
    }
  }
  print_placement_spreads(report);
  print_layouts(report);
  print_streams(report);
}

// Prints one sentence for each comparison: no result, a faster routine, or neither. The ratio is
// of the higher cycles over the lower in both worded results.
void print_comparisons(const run_report& report) {
  // Two decimals, or as many more as tell the ratio from its bounds and keep
  // each bound on its side of 1, as the report's pages give them.
  constexpr int RATIO_DIGITS = 2;
  std::printf("\n");
  for (std::size_t i = 0; i < report.comparison_total; ++i) {
    const comparison_line& c = report.comparisons[i];
    if (!c.result.valid) {
      std::printf("%s and %s at n = %d: no comparison\n", c.reference, c.other, c.n);
      continue;
    }
    // One number of decimals serves the ratio and both bounds, so that a reader can compare them
    // digit by digit.
    const int places =
        interval_digits(c.result.ratio, c.result.ci95_low, c.result.ci95_high, RATIO_DIGITS, 1.0);
    const char* lower = lower_routine(c);
    // This compares pointers and not text: it needs lower_routine to return the comparison's own
    // pointer, or both names would come out the same.
    const char* higher = lower == c.reference ? c.other : c.reference;
    // A null here means no routine may be called faster, though one mean is still lower. The
    // second wording then gives the ratio without claiming a winner.
    if (faster_routine(c) != nullptr) {
      std::printf("%s is %.*fx faster than %s at n = %d in cycles (%.0f%% interval %.*f-%.*f)\n",
                  lower, places, c.result.ratio, higher, c.n, 100 * INTERVAL_CONFIDENCE, places,
                  c.result.ci95_low, places, c.result.ci95_high);
    } else {
      std::printf(
          "neither %s nor %s is faster at n = %d in cycles: %s takes %.*fx %s's "
          "(%.0f%% interval %.*f-%.*f)\n",
          c.reference, c.other, c.n, higher, places, c.result.ratio, lower,
          100 * INTERVAL_CONFIDENCE, places, c.result.ci95_low, places, c.result.ci95_high);
    }
  }
}

// A chain's reading as the table says it ("hidden under the call's floor").
const char* reading_sentence(chain_reading reading) {
  // With no default case, a compiler that checks switches over enums can point out a reading added
  // later without its text. The return after the switch covers a value outside the enum.
  switch (reading) {
    case chain_reading::as_expected:
      return "as expected";
    case chain_reading::below:
      return "below its cycles";
    case chain_reading::above:
      return "well above its cycles";
    case chain_reading::hidden:
      return "hidden under the call's floor";
    case chain_reading::no_estimate:
      return "no estimate";
  }
  return "no estimate";
}

// "imul x5 read 13.4 cycles for 15 (below its cycles)", and the fit's.
void print_problem(const run_report& report, const calibration_problem& problem,
                   const char* before) {
  // The line is looked up before the kind is known, so problem.line has to be a valid index for a
  // slope problem too, although that text names no chain.
  const timed_line& chain = report.lines[problem.line];
  switch (problem.kind) {
    case calibration_problem_kind::reading:
      // Without an estimate the mean is no measurement, so the text leaves the number out.
      if (chain.reading == chain_reading::no_estimate) {
        std::printf("%s%s x%d gave no estimate", before, chain.name, chain.n);
      } else {
        std::printf("%s%s x%d read %.1f cycles for %.0f (%s)", before, chain.name, chain.n,
                    chain.cycles.mean_cycles, expected_cycles(chain),
                    reading_sentence(chain.reading));
      }
      return;
    case calibration_problem_kind::slope:
      // The tolerance's unit goes with the kind: here a fraction of the slope, printed as a
      // percentage, and for a residual a number of cycles.
      std::printf("%sthe chains' fit has a slope of %.3f, more than %.0f%% from 1", before,
                  report.fit.slope, 100 * problem.tolerance);
      return;
    case calibration_problem_kind::residual:
      std::printf("%s%s x%d read %+.2f cycles from the chains' fit (tolerance %.2f)", before,
                  chain.name, chain.n, problem.residual_cycles, problem.tolerance);
      return;
  }
}

// Prints the chains' table, then the fit if there is one, then the problems if the calibration is
// off.
void print_calibration(const run_report& report) {
  std::printf("\ncalibration: chains of dependent instructions, called like a kernel\n");
  char cycles_header[TEXT_CAPACITY];
  char ticks_header[TEXT_CAPACITY];
  interval_headers(cycles_header, ticks_header, sizeof cycles_header);
  std::printf("%-7s %6s %9s  %-22s %-20s %s\n", "chain", "count", "expected", cycles_header,
              ticks_header, "reads");
  for (std::size_t i = 0; i < report.line_total; ++i) {
    const timed_line& line = report.lines[i];
    // Chains share the array with the kernel lines, so those are skipped here.
    if (line.kind != line_kind::calibration) {
      continue;
    }
    char cycles[TEXT_CAPACITY];
    format_cycles(cycles, sizeof cycles, line.cycles);
    char ticks[TEXT_CAPACITY];
    format_ticks(ticks, sizeof ticks, line.estimate);
    std::printf("%-7s %6d %9.0f  %-22s %-20s %s\n", line.name, line.n, expected_cycles(line),
                cycles, ticks, reading_sentence(line.reading));
  }
  if (report.fit.valid) {
    // The decimals given to without_negative_zero have to match the format's, 1 and 2. An
    // intercept of -0.03 then reads "+0.0" and not "-0.0".
    std::printf(
        "fit of the chains above the floor: slope %.3f, intercept %+.1f cycles, "
        "furthest chain %+.2f cycles (off beyond %.0f%%, or a chain beyond the larger of "
        "%.1f cycles and %.0f times half its interval)\n",
        report.fit.slope, without_negative_zero(report.fit.intercept_cycles, 1),
        without_negative_zero(report.fit.largest_residual_cycles, 2), 100 * FIT_SLOPE_TOLERANCE,
        CALIBRATION_TOLERANCE_CYCLES, CALIBRATION_INTERVAL_WIDTHS);
  }
  // calibration_off decides whether the list is shown, and the report's problems only fill it,
  // joined by "; " on one line.
  if (calibration_off(report)) {
    std::printf("calibration off: ");
    for (std::size_t i = 0; i < report.problem_total; ++i) {
      print_problem(report, report.problems[i], i == 0 ? "" : "; ");
    }
    std::printf("\n");
  }
}

}  // namespace

void print_table(const run_report& report) {
  const machine& facts = report.facts;
  std::printf("%s %s: %s, %s%s\n", NAME, SUMBENCH_VERSION, facts.processor, compiler_name(),
              facts.hypervisor ? ", under a hypervisor" : "");
  std::printf("counter step %.2f ticks; %.3f core cycles per tick (the higher of",
              facts.quantum_ticks, facts.cycles_per_tick);
  // Finishes the bracket opened above with each rate chain's own figure, so that the reader sees
  // what the rate in use was chosen from.
  for (std::size_t chain = 0; chain < RATE_CHAIN_COUNT; ++chain) {
    std::printf("%s %s %.3f", chain == 0 ? "" : ",", rate_chain_instruction(chain),
                facts.chain_cycles_per_tick[chain]);
  }
  std::printf(")\n");
  // Rounds and batches are the same number here: 20 samples a batch over 500 rounds give 10000
  // samples in 500 batches. A spread of 9.94 s prints as 9.9, one of 42.3 s as 42.
  std::printf("%zu samples per line in %zu batches, spread over %.*f s\n",
              report.plan.batch_samples * report.plan.rounds, report.plan.rounds,
              report.spread_s < SPREAD_TENTHS_BELOW_S ? 1 : 0, report.spread_s);
  // Only a merged report has more than one process. Its intervals come from the spread between
  // processes, so the reader is told.
  if (report.process_total > 1) {
    std::printf(
        "the runs of %zu processes judged together: each figure their mean, its "
        "interval Student's over them\n",
        report.process_total);
  }
  std::printf("figures %s: each sample after %zu more of the same routine at its count, dropped\n",
              FIGURE_STATE, WARM_SAMPLES);
  print_placement(report.plan);
  if (report.spread_s < SHORT_DURATION_S) {
    std::printf("a short run: each interval covers only these %.1f s of the host\n",
                report.spread_s);
  }
  print_kernel_lines(report);
  print_comparisons(report);
  print_calibration(report);
}

}  // namespace sumbench
