// The latency view's judgement of one build's figures, for a run of its own
// or for several processes' runs read together: what each chain of known
// cost reads against its cycles, what puts the calibration out of bounds, and
// which of two routines compared is faster. Each returns words and numbers;
// the renderings say them.
#pragma once

#include "latency/latency_run.h"

namespace sumbench {

// Each chain's reading, the fit of the chains above the floor and the
// problems, from the chains' cycles as the JSON gives them, so that a run
// judged again from its JSON (the report's processes, one or several) is
// judged alike to the last digit.
void judge_calibration(run_report& report);

bool calibration_off(const run_report& report);

// The routine of the lower mean, or nullptr without a comparison.
const char* lower_routine(const comparison_line& compared);
// The faster routine: the lower one where the interval of the ratio of their
// cycles lies wholly above 1; nullptr where it holds 1 (neither is faster)
// or there is no comparison.
const char* faster_routine(const comparison_line& compared);

}  // namespace sumbench
