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

// A shell without job control starts every background command with SIGINT
// and SIGQUIT ignored (and its input from /dev/null, unless the command
// redirects it: `sumbench </dev/tty &` is such a command too); this run
// started with both ignored. An interactive shell's job (`sumbench &` at a
// prompt) has neither ignored.
bool started_in_a_scripts_background();

}  // namespace sumbench
