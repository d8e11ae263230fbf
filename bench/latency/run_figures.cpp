#include "latency/run_figures.h"

#include <algorithm>

#include "latency/latency_judge.h"
#include "latency/placement_statistics.h"

namespace sumbench {

namespace {

// The line's figure over the copies of each loop alignment, in the order the
// alignments first come among the placements.
void note_layouts(timed_line& line, const cycles_estimate& pooled,
                  std::span<const cycles_estimate> placed) {
  line.layout_total = 0;
  for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
    const std::size_t alignment = placements()[p].loop_alignment;
    bool known = false;
    for (std::size_t g = 0; g < line.layout_total; ++g) {
      known = known || line.layouts[g].loop_alignment == alignment;
    }
    if (known || line.layout_total == MAX_LAYOUT_GROUPS) {
      continue;
    }
    cycles_estimate grouped[PLACEMENT_COUNT];
    std::size_t total = 0;
    for (std::size_t q = p; q < PLACEMENT_COUNT; ++q) {
      if (placements()[q].loop_alignment == alignment) {
        grouped[total++] = placed[q];
      }
    }
    // The group's own interval joins the line's (of every batch) and the
    // spread of its copies, as the line's does over them all.
    line.layouts[line.layout_total++] = {alignment, total,
                                         over_placements(pooled, std::span(grouped, total))};
  }
}

cycles_estimate divided(const cycles_estimate& e, double by) {
  return {e.valid, e.mean_cycles / by, e.ci95_low_cycles / by, e.ci95_high_cycles / by};
}

// A stream line's samples hold STREAM_CALLS calls each: its figures per call.
void per_call(timed_line& line, std::span<cycles_estimate> placed) {
  const double calls = STREAM_CALLS;
  line.cycles = divided(line.cycles, calls);
  for (cycles_estimate& one : placed) {
    one = divided(one, calls);
  }
  for (std::size_t g = 0; g < line.layout_total; ++g) {
    line.layouts[g].cycles = divided(line.layouts[g].cycles, calls);
  }
}

}  // namespace

void finish_report(run_report& report, std::size_t counts) {
  const std::span<const double> rates(report.round_cycles_per_tick, report.plan.rounds);
  const batch_processors processors(report.round_processor,
                                    report.plan.processor_total > 1 ? report.plan.rounds : 0);
  for (std::size_t i = 0; i < report.line_total; ++i) {
    timed_line& line = report.lines[i];
    line.estimate = finish_estimate(line.sums, processors);
    line.cycles = estimate_cycles(line.sums, rates, processors);
    if (line.placed) {
      const std::span<cycles_estimate> placed(&report.placed_cycles[i * PLACEMENT_COUNT],
                                              PLACEMENT_COUNT);
      for (std::size_t p = 0; p < PLACEMENT_COUNT; ++p) {
        placed[p] = estimate_cycles(report.placed_sums[i * PLACEMENT_COUNT + p], rates, processors);
      }
      const cycles_estimate pooled = line.cycles;
      line.cycles = over_placements(pooled, placed);
      line.placement_spread = placement_spread(placed);
      note_layouts(line, pooled, placed);
      if (line.context == call_context::stream) {
        per_call(line, placed);
      }
    }
  }
  report.process_total = 1;
  judge_calibration(report);
  // Every kernel against the first of the table, at each count, in cycles.
  for (std::size_t k = 1; k < KERNEL_COUNT; ++k) {
    for (std::size_t c = 0; c < counts; ++c) {
      comparison_line& compared = report.comparisons[report.comparison_total++];
      compared = comparison_of(report, k, c, counts);
      compared.result =
          compare_lines(report.lines[c].sums, report.lines[k * counts + c].sums, rates, processors);
    }
  }
}

}  // namespace sumbench
