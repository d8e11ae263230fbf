// Whether the process that started this run is still there. A parent that
// ends while the run waits (a program that started it and exited without
// waiting) hands the terminal back to the shell behind it, which reads the
// terminal's mode as its own in the same moment: the wait must give the
// terminal back at once, before the shell looks.
#pragma once

namespace sumbench {

// Notes the parent, and on Linux asks for SIGCONT when it ends: the wait's
// handlers already take SIGCONT as a reason to look at the terminal again,
// and nothing else comes of it.
void watch_parent();
void stop_watching_parent();

// Whether the parent noted by watch_parent has ended since (the run has been
// handed to whoever reaps orphans).
bool parent_has_gone();

}  // namespace sumbench
