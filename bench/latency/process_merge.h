// Several processes' runs of this build judged together. Each process gets
// its code, stack and heap at addresses of its own, and at n = 99 a process
// lands a line at a level of its own (the branches it predicts well or not):
// one process would let one layout decide a sitting's figures. Each figure
// is the mean over the processes, its interval Student's over them (one
// process keeps its own); the levels are among the processes; the chains
// and the comparisons are judged again from the merged figures, by the same
// judge as one run's.
#pragma once

#include <span>
#include <string>

#include "latency/latency_run.h"

namespace sumbench {

// The runs in `paths` (each one process's --json output) into `merged`;
// false with `error` naming the file and the field that could not be read.
bool merge_process_runs(std::span<char* const> paths, run_report& merged, std::string& error);

}  // namespace sumbench
