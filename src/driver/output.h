// Standard output of the program: its buffering, and whether everything
// printed reached its destination.
#pragma once

namespace sumbench {

// Gives standard output a static buffer: line by line on a terminal, full
// 4096-byte blocks to a file or pipe.
void configure_standard_output();

// Takes what one printf to standard output returned; the first failure is
// remembered with its error number.
void record_print_result(int printed);

// Writes out whatever is buffered. When any write has failed, prints
// "sumbench: write error: <reason>" on standard error and returns false.
bool flush_standard_output();

}  // namespace sumbench
