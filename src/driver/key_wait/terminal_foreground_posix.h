// Whether the key wait's run has the terminal's foreground, and the wait for
// it: a run started in the background stops (SIGTTOU) before it looks at the
// terminal's mode; where nothing can stop it, it sleeps and looks again,
// until it is in the foreground or no shell can ever bring it there (an
// orphaned group).
#pragma once

namespace sumbench {

enum class foreground_state { foreground, background, gone };

// Whether this run's process group is the foreground group of the terminal
// open at fd; gone when the terminal cannot say (hung up).
foreground_state foreground_of(int fd);

enum class foreground_wait { reached, interrupted, never };

// Returns once the process is in the terminal's foreground group, or when a
// signal came, or never can be. Signals are delivered meanwhile: the caller's
// mask is in force.
foreground_wait wait_until_foreground(int fd);

}  // namespace sumbench
