// A run's figures from its batches once its rounds are over: each line's
// estimate in ticks and cycles, over its copies and each layout of them, a
// stream's per call, then the view's judgement of them (the chains, the
// comparisons of the routines).
#pragma once

#include <cstddef>

#include "latency/latency_run.h"

namespace sumbench {

// `counts`: how many counts each kernel was timed at.
void finish_report(run_report& report, std::size_t counts);

}  // namespace sumbench
