// --levels: sets of values read from standard input, a line each, split by
// the levels rule (batch_levels.h), one JSON object a line on standard
// output. The A/B sitting cuts its two builds' runs with it, so that runs
// and batches are cut by the one rule, here.
#pragma once

namespace sumbench {

// The status to exit with: 1, after one line on standard error, where a
// line holds anything but numbers.
int print_level_splits();

}  // namespace sumbench
