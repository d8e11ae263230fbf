// One process's run read back from the JSON it printed (--json), into the
// figures a finished run holds, so that several processes' runs can be
// judged together by the view's own judge. Everything is checked as it is
// read: a file that is not a run of this very build (its format, version,
// compiler, kernels, counts, copies and chains) is refused, naming the file
// and the field.
#pragma once

#include <string>

#include "latency/latency_run.h"

namespace sumbench {

// `report` is filled as take_run leaves it, the samples aside; false with
// `error` as "FILE: FIELD: what is wrong".
bool read_process_run(const char* path, run_report& report, std::string& error);

}  // namespace sumbench
