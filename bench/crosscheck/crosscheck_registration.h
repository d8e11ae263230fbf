// The cross-check's benchmarks: every kernel of the table at the program's
// counts, at the growing counts the description gives, and each kernel of
// constant cost at every remainder.
#pragma once

#include <string>

#include "kernels/kernel_table.h"

namespace sumbench {

// A kernel's benchmarks are named after its function, without its namespace
// or parameters: BM_ and the function's own name.
std::string benchmark_name(const kernel_entry& kernel);

void register_kernels();

}  // namespace sumbench
