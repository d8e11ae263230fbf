// The latency view's two renderings of one run: the table for people, the
// JSON for the report and other programs. Both read the run; neither times
// anything.
#pragma once

#include "latency/latency_run.h"

namespace sumbench {

void print_table(const run_report& report);
void print_json(const run_report& report);

}  // namespace sumbench
