// The key wait's signal handlers, installed for the wait and removed after.
//
// Every catchable signal whose default action ends the process restores the
// terminal's mode, then the process dies of the signal as it would have.
// SIGTSTP gives the terminal back, then stops the process; when the kernel
// discards the stop (an orphaned group) it returns at once. SIGCONT is noted,
// so that the wait looks at the terminal again. None of them restarts an
// interrupted wait. Signals ignored at start (nohup) stay ignored.
#pragma once

namespace sumbench {

void install_wait_handlers();
void restore_previous_handlers();

// Whether SIGCONT came since the last call.
bool continued_since_last_look();

}  // namespace sumbench
