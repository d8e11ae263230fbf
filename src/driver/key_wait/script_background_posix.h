// Whether this run is a command that a script started in its background
// (`sh -c 'sumbench & sleep 6'`).
//
// Such a run shares the terminal's foreground with its script, and with the
// interactive shell that waits for the script: when the script ends, that
// shell takes the foreground back and reads the terminal's mode in the same
// moment, as its own. Had the run taken the terminal, the shell would keep
// single-key mode for good (no echo, no Ctrl+C). Such a run therefore does
// not take the terminal at all: its wait ends at once.
#pragma once

namespace sumbench {

// A shell without job control starts its background commands with SIGINT
// and SIGQUIT ignored and standard input from /dev/null; this run started
// with all three.
bool started_in_a_scripts_background();

}  // namespace sumbench
