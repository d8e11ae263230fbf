// The key wait that ends a run.
#pragma once

namespace sumbench {

// Reads one key press from the terminal itself (not from standard input), with
// no echo and without waiting for Enter, and restores the terminal's mode on
// every way out. Returns at once when there is no terminal or reading fails.
void read_one_key_from_terminal();

}  // namespace sumbench
